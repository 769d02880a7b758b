/*
 * Runs the build's real install step below a temporary prefix and checks what lands there, then
 * checks which renderer the helper chooses. The install test moves from the exit code to the
 * programs, the icons and the menu entry, and ends with the login entry generated for the
 * installed helper. A failed install stops it at once, since the later checks read the installed
 * files.
 */
#include "Helper/HostApp/HelperLoginItem.hpp"
#include "Helper/Shared/HelperDocumentIconRendererDetail.hpp"

#include "Support/References.hpp"
#include "Support/SharedData.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using Path = std::filesystem::path;

std::string textOf(const Path& path)
{
    // A file that cannot be opened gives an empty string, so the searches for expected lines fail
    // without a separate check.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// desktop-file-validate's complaints about the entry; empty when it finds none.
std::string validationOf(const Path& entry)
{
    const auto run =
        TestSupport::runCommand("desktop-file-validate " + TestSupport::quoted(entry) + " 2>&1");
    // Output with exit code 0 is returned as well, so a caller that compares with "" rejects mere
    // warnings too. The prefix keeps a failure visible even if the tool printed nothing.
    return run.exitCode == 0 ? run.output
                             : "exit " + std::to_string(run.exitCode) + ": " + run.output;
}

// Installs this build below a prefix of the test's own, as a user without root installs into
// ~/.local.
TEST(HelperInstall, PutsTheHelperItsRendererEntryAndIconInTheUsualPlaces)
{
    if (!TestSupport::haveProgram("desktop-file-validate"))
        ZE_REFERENCE_MISSING("desktop-file-validate (desktop-file-utils) is not installed");
    const TestSupport::TemporaryDirectory folder;
    // The space in the folder name puts the quoting to the test, both in the install command and
    // in the entry's Exec line.
    const Path prefix = folder.path() / "home user" / ".local";
    const auto install = TestSupport::runCommand(
        TestSupport::quoted(ZE_CMAKE_COMMAND) + " --install " + TestSupport::quoted(ZE_BUILD_DIR) +
        " --prefix " + TestSupport::quoted(prefix) + " 2>&1");
    ASSERT_EQ(install.exitCode, 0) << install.output;

    const Path helper = prefix / ZE_INSTALL_BINDIR / "norvel-sign-helper";
    const Path renderer = prefix / ZE_RENDERER_INSTALL_DIR / "norvel-sign-icon-renderer";
    for (const Path& program : {helper, renderer}) {
        struct stat status {};
        ASSERT_EQ(::stat(program.c_str(), &status), 0) << program;
        EXPECT_NE(status.st_mode & S_IXUSR, 0u) << program;
    }
    // The installed helper finds the installed renderer.
    EXPECT_EQ(Helper::HelperDocumentIconRenderer::rendererProgram(helper), renderer);
    for (const char* size : {"48x48", "128x128", "256x256"}) {
        EXPECT_TRUE(
            std::filesystem::is_regular_file(prefix / ZE_INSTALL_DATADIR / "icons/hicolor" / size /
                                             "apps/com.norvel.norvel-sign.helper.png"))
            << size;
    }

    const Path entry =
        prefix / ZE_INSTALL_DATADIR / "applications/com.norvel.norvel-sign.helper.desktop";
    EXPECT_EQ(validationOf(entry), "");
    const std::string text = textOf(entry);
    // The line breaks on both sides pin a whole line: the menu entry passes no argument, while the
    // login entry below adds --autostart.
    EXPECT_NE(text.find("\nExec=\"" + helper.string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=com.norvel.norvel-sign.helper\n"), std::string::npos) << text;

    // Nothing on this system loads the importer module.
    for (const auto& file : std::filesystem::recursive_directory_iterator(prefix))
        EXPECT_NE(file.path().extension(), ".so") << file.path();

    // The entry the switch writes for login names the installed program, and is valid too.
    const auto autostart = Helper::HelperLoginItem::autostartEntry(helper);
    ASSERT_TRUE(autostart);
    const Path written = folder.path() / "com.norvel.norvel-sign.helper.desktop";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // validator reads it.
    std::ofstream(written) << *autostart;
    EXPECT_EQ(validationOf(written), "");
    EXPECT_NE(autostart->find("Exec=\"" + helper.string() + "\" --autostart\n"), std::string::npos)
        << *autostart;
}

TEST(HelperInstall, TheHelperRunsTheRendererBesideItFirst)
{
    const TestSupport::TemporaryDirectory folder;
    const Path helper = folder.path() / "build" / "norvel-sign-helper";
    std::filesystem::create_directories(helper.parent_path());
    // Paths compare element by element, so any ".." must be folded away first. lexically_normal
    // does this on the text alone, which matters as nothing exists at this place.
    const Path installed =
        (helper.parent_path() / ZE_RENDERER_FROM_HELPER / "norvel-sign-icon-renderer")
            .lexically_normal();
    // With no renderer beside the helper the installed place is the answer, even though no file is
    // there either.
    EXPECT_EQ(Helper::HelperDocumentIconRenderer::rendererProgram(helper), installed);
    // The only change between the two calls is this file, so its presence alone turns the answer;
    // it is empty and not executable.
    std::ofstream(helper.parent_path() / "norvel-sign-icon-renderer") << "";
    EXPECT_EQ(Helper::HelperDocumentIconRenderer::rendererProgram(helper),
              helper.parent_path() / "norvel-sign-icon-renderer");
}

} // namespace
