/*
 * Checks which desktop entry is reported for each edition by laying out real files under a
 * temporary home and pointing the XDG variables at it. Each row writes its entries, compares the
 * answers with the expected folders, and then compares those same expectations with GLib's own
 * look-up where that can be run. The environment must be set before a look-up, and the folders are
 * emptied between rows because they share one temporary directory. Further tests cover the default
 * data folder and the store address.
 */
#include "Helper/Shared/HelperMainAppRequirement.hpp"

#include "Helper/HelperEnvironment.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Helper::HelperMainAppRequirement;
using Path = std::filesystem::path;

constexpr const char* standardID = "com.norvel.norvel-sign.desktop";
constexpr const char* enterpriseID = "com.norvel.norvel-sign.enterprise.desktop";

// `Exec` names the ordinary `true` command, so this entry counts as usable as long as that program
// is on the PATH. Other texts are built by appending lines to it, which keeps them in the same
// group.
const std::string application = "[Desktop Entry]\nType=Application\nName=Norvel Sign\nExec=true\n";

// A desktop file placed in one of the row's data folders.
struct Placed {
    const char* folder; // "home", "first" or "second"
    const char* id;
    std::string text;
};

struct Row {
    const char* name;
    std::vector<Placed> files;
    // These hold folder names rather than paths, since the temporary root is known only at run
    // time; `expected` below turns them into full paths.
    std::optional<std::string> standard; // folder of the expected entry, absent: none
    std::optional<std::string> enterprise;
};

void write(const Path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // look-up that follows reads the whole text.
    std::ofstream(path) << text;
}

// What GLib's application look-up finds for each edition under the current environment
// ("-" for nothing), from a system python that has the GObject bindings. The binding raises
// TypeError where GLib returns no application.
std::optional<std::string> glibLookup()
{
    if (!std::filesystem::exists("/usr/bin/python3")) return std::nullopt;
    const auto result = TestSupport::runCommand(
        "/usr/bin/python3 -c \"import gi; gi.require_version('Gio', '2.0')\n"
        "from gi.repository import Gio\n"
        "for i in ('com.norvel.norvel-sign.desktop', "
        "'com.norvel.norvel-sign.enterprise.desktop'):\n"
        "  try: a = Gio.DesktopAppInfo.new(i)\n"
        "  except TypeError: a = None\n"
        "  print(a.get_filename() if a else '-')\" 2>/dev/null");
    // An absent result means GLib could not be asked, which differs from "-", its answer that no
    // application exists. The output is two lines, standard edition first.
    if (result.exitCode != 0) return std::nullopt;
    return result.output;
}

class HelperMainAppRequirementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        environment_.set("HOME", root().string());
        environment_.set("XDG_DATA_HOME", folder("home").string());
        // A relative entry is ignored, as the XDG rules say.
        environment_.set("XDG_DATA_DIRS",
                         folder("first").string() + ":relative/share:" + folder("second").string());
    }

    [[nodiscard]] const Path& root() const { return directory_.path(); }
    [[nodiscard]] Path folder(const std::string& name) const { return root() / name; }
    [[nodiscard]] Path entryPath(const std::string& folderName, const char* id) const
    {
        return folder(folderName) / "applications" / id;
    }

    // Declared before `environment_`, so it is created earlier and destroyed later than the object
    // that holds paths into it.
    TestSupport::TemporaryDirectory directory_;
    ScopedEnvironment environment_;
};

TEST_F(HelperMainAppRequirementTest, FindsEachEditionAsGLibDoes)
{
    // Both the folder and the file name contain a space, so the quoted `Exec` line works only if
    // the quotes are honoured; splitting at spaces would look for a program ending in "/my".
    const Path tool = root() / "my tools" / "norvel sign";
    write(tool, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    // `Hidden=true` ends the search and masks entries in later folders. The link, the missing
    // programs and the malformed text below only disqualify their own file, and the search goes
    // on.
    const std::string hidden = application + "Hidden=true\n";
    const std::string link = "[Desktop Entry]\nType=Link\nName=N\nURL=https://x.invalid\n";
    const std::string missingTryExec = application + "TryExec=/nonexistent/norvel\n";
    const std::string missingExec =
        "[Desktop Entry]\nType=Application\nName=N\nExec=norvel-none %f\n";
    const std::string quotedExec = "[Desktop Entry]\nType=Application\nName=N\nExec=\"" +
                                   tool.string() + "\" %U\nTryExec=" + tool.string() + "\n";
    const std::string malformed = "[Desktop Entry]\nType=Application\nthis is no key\n";

    const Row rows[] = {
        {"none", {}, std::nullopt, std::nullopt},
        {"home wins",
         {{"home", standardID, application}, {"first", standardID, application}},
         "home",
         std::nullopt},
        {"system only", {{"second", standardID, application}}, "second", std::nullopt},
        {"hidden masks a system entry",
         {{"home", standardID, hidden}, {"first", standardID, application}},
         std::nullopt,
         std::nullopt},
        {"link falls through",
         {{"home", standardID, link}, {"second", standardID, application}},
         "second",
         std::nullopt},
        {"missing TryExec falls through",
         {{"home", standardID, missingTryExec}, {"first", standardID, application}},
         "first",
         std::nullopt},
        {"missing Exec program falls through",
         {{"first", standardID, missingExec}, {"second", standardID, application}},
         "second",
         std::nullopt},
        {"malformed falls through",
         {{"home", standardID, malformed}, {"first", standardID, application}},
         "first",
         std::nullopt},
        {"quoted program path", {{"first", standardID, quotedExec}}, "first", std::nullopt},
        {"enterprise only", {{"second", enterpriseID, application}}, std::nullopt, "second"},
        {"both editions",
         {{"second", standardID, application}, {"home", enterpriseID, application}},
         "second",
         "home"},
    };

    const auto expected = [&](const std::optional<std::string>& folderName, const char* id) {
        return folderName ? std::optional<Path>(entryPath(*folderName, id)) : std::nullopt;
    };
    bool glibAvailable = true;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A file left by an earlier row could answer for this one: the home entry of "home wins"
        // would hide the entry that "system only" expects in "second".
        std::filesystem::remove_all(folder("home"));
        std::filesystem::remove_all(folder("first"));
        std::filesystem::remove_all(folder("second"));
        for (const auto& file : row.files)
            write(entryPath(file.folder, file.id), file.text);

        const auto standard = expected(row.standard, standardID);
        const auto enterprise = expected(row.enterprise, enterpriseID);
        EXPECT_EQ(HelperMainAppRequirement::applicationURL("com.norvel.norvel-sign"), standard);
        EXPECT_EQ(HelperMainAppRequirement::applicationURL("com.norvel.norvel-sign.enterprise"),
                  enterprise);
        // The edition counts before the folder. In "both editions" the standard entry in "second"
        // is chosen although the enterprise entry lies in the home folder, which is searched
        // earlier.
        EXPECT_EQ(HelperMainAppRequirement::installedAppURL(), standard ? standard : enterprise);

        // After one failed look-up Python is not started again, but the remaining rows still run
        // their own checks above.
        if (!glibAvailable) continue;
        const auto glib = glibLookup();
        if (!glib) {
            glibAvailable = false;
            continue;
        }
        // For "enterprise only" the expected output is "-", a line break, the path of the
        // enterprise entry under "second", and a final line break.
        EXPECT_EQ(*glib, (standard ? standard->string() : "-") + "\n" +
                             (enterprise ? enterprise->string() : "-") + "\n");
    }
    if (!glibAvailable) ZE_REFERENCE_MISSING("/usr/bin/python3 with python3-gi");
}

TEST_F(HelperMainAppRequirementTest, FallsBackToTheHomeDataFolder)
{
    environment_.set("XDG_DATA_HOME", std::nullopt);
    const auto path = root() / ".local/share/applications" / enterpriseID;
    write(path, application);
    EXPECT_EQ(HelperMainAppRequirement::installedAppURL(), path);
    // A relative value is treated like a missing one: the entry under HOME's .local/share is still
    // found, and nothing is looked up against the working directory.
    environment_.set("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(HelperMainAppRequirement::installedAppURL(), path);
}

TEST(HelperMainAppRequirement, StorePageIsTheBuildSetting)
{
    EXPECT_EQ(HelperMainAppRequirement::appStoreURL, "appstream://com.norvel.norvel-sign");
}

} // namespace
