/*
 * Checks how the folders to watch are found, from the text of user-dirs.dirs to the final list of
 * roots. The parser is tested alone on a text of good and bad lines. The other tests build a
 * temporary home, create folders, links or a settings file in it, and compare the default roots
 * with canonical paths in a fixed order.
 */
#include "Helper/HostApp/HelperFolderWatcher.hpp"
#include "Platform/DesktopUserDirs.hpp"

#include "Helper/HelperEnvironment.hpp"
#include "Support/SharedData.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Helper::HelperFolderWatcher;
using Path = std::filesystem::path;

TEST(DesktopUserDirs, ReadsTheFolderLinesAsXdgUserDirsWritesThem)
{
    const Path home = "/home/anna";
    const auto folders =
        Platform::DesktopUserDirs::parse("# written by xdg-user-dirs-update\n"
                                         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                         "  XDG_DOCUMENTS_DIR = \"$HOME/Eigene \\\"Dateien\\\"\"\n"
                                         "XDG_DOWNLOAD_DIR=\"/srv/downloads/\"\n"
                                         "XDG_MUSIC_DIR=\"$HOME\"\n"
                                         "XDG_PICTURES_DIR=\"$HOMEWORK/Bilder\"\n"
                                         "XDG_VIDEOS_DIR=\"Videos\"\n"
                                         "XDG_TEMPLATES_DIR=$HOME/Vorlagen\n"
                                         "XDG_PUBLICSHARE_DIR=\"$HOME/a\"\n"
                                         "XDG_PUBLICSHARE_DIR=\"$HOME/b\"\n"
                                         "XDG__DIR=\"/x\"\n"
                                         "XDG_DESKTOP=\"/x\"\n",
                                         home);
    // The four dropped kinds of line are a variable that merely begins with $HOME, a relative
    // path, a value without quotes and a key without a name or its _DIR ending. For a repeated key
    // the last line wins, so PUBLICSHARE is b.
    const std::map<std::string, Path, std::less<>> expected = {
        {"DESKTOP", "/home/anna/Schreibtisch"}, {"DOCUMENTS", "/home/anna/Eigene \"Dateien\""},
        {"DOWNLOAD", "/srv/downloads/"},        {"MUSIC", "/home/anna"},
        {"PUBLICSHARE", "/home/anna/b"},
    };
    EXPECT_EQ(folders, expected);
}

class HelperWatchRootsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        environment_.set("HOME", home().string());
        environment_.set("XDG_CONFIG_HOME", (home() / ".config").string());
        // The settings file is written through a stream, which does not create folders, so this
        // one must exist first.
        std::filesystem::create_directories(home() / ".config");
    }

    [[nodiscard]] Path home() const { return directory_.path() / "home"; }
    void userDirs(const std::string& text) const
    {
        std::ofstream(home() / ".config" / "user-dirs.dirs") << text;
    }
    [[nodiscard]] std::vector<std::string> roots() const
    {
        return HelperFolderWatcher::defaultWatchRoots(home().string());
    }
    [[nodiscard]] std::string real(const std::string& name) const
    {
        // The path must exist, as canonical() throws otherwise. It also resolves links in the
        // temporary folder's own path, which would make a plain comparison fail.
        return std::filesystem::canonical(home() / name).string();
    }

    // Declared before the environment, so it is destroyed after it: the variables are put back
    // while the folder they name still exists.
    TestSupport::TemporaryDirectory directory_;
    ScopedEnvironment environment_;
};

TEST_F(HelperWatchRootsTest, TakesTheThreeFoldersThatExistInOrder)
{
    // Created in the opposite order to the expected result, which shows that the order does not
    // follow creation.
    std::filesystem::create_directories(home() / "Downloads");
    std::filesystem::create_directories(home() / "Desktop");
    EXPECT_EQ(roots(), (std::vector{real("Desktop"), real("Downloads")}));
    std::filesystem::create_directories(home() / "Documents");
    EXPECT_EQ(roots(), (std::vector{real("Desktop"), real("Documents"), real("Downloads")}));
}

TEST_F(HelperWatchRootsTest, TakesTheLocalisedNamesAndDropsADisabledFolder)
{
    for (const char* name : {"Schreibtisch", "Dokumente", "Desktop", "Downloads"})
        std::filesystem::create_directories(home() / name);
    // A folder set to the home itself counts as disabled, so the existing Downloads is not used
    // instead. Desktop exists too, but the configured name replaces it.
    userDirs("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
             "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
    EXPECT_EQ(roots(), (std::vector{real("Schreibtisch"), real("Dokumente")}));
}

TEST_F(HelperWatchRootsTest, AFolderReachedTwiceCountsOnceAndAPlainFileNotAtAll)
{
    std::filesystem::create_directories(home() / "Documents");
    // The relative target is resolved from the link's own folder, so Desktop leads to Documents
    // and both give the same canonical path.
    std::filesystem::create_directory_symlink("Documents", home() / "Desktop");
    std::ofstream(home() / "Downloads") << "not a folder";
    EXPECT_EQ(roots(), std::vector{real("Documents")});
}

TEST_F(HelperWatchRootsTest, NoFolderGivesNoRoot)
{
    std::filesystem::create_directories(home());
    EXPECT_TRUE(roots().empty());
}

} // namespace
