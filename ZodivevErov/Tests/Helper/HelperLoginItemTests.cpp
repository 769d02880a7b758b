/*
 * Checks the text of the login entry, the calls that write and delete it, and the stored switch
 * for the helper. The fixture moves HOME and XDG_CONFIG_HOME below a temporary folder before each
 * test, so the autostart file and the settings both land there. Entries are parsed back into the
 * argument list a session would run, so the tests do not depend on how a path was quoted, and
 * desktop-file-validate judges them too where it is installed.
 */
#include "Helper/HostApp/HelperLoginItem.hpp"
#include "Helper/HostApp/HelperPreferences.hpp"

#include "Helper/HelperEnvironment.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using Helper::HelperLoginItem;
using Helper::HelperPreferences;
using Path = std::filesystem::path;
using Strings = std::vector<std::string>;

std::string readText(const Path& path)
{
    std::ifstream stream(path);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

void writeText(const Path& path, const std::string& text)
{
    // An ofstream creates no folders, and tests write to places that may not exist yet.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The program and arguments that a desktop session would run for the entry.
std::optional<Strings> commandOf(const std::string& entryText)
{
    // The desktop entry standard puts two layers on an Exec value, string escapes and argument
    // quoting. They have to be undone in this order to get the plain path back.
    const auto entry = Platform::DesktopEntry::parse(entryText);
    if (!entry) return std::nullopt;
    const auto exec = entry->string("Exec");
    if (!exec) return std::nullopt;
    return Platform::DesktopEntry::execArguments(*exec);
}

class HelperHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Neither folder is created here, so the first registration and the first saved setting
        // must make their own.
        environment_.set("HOME", (directory_.path() / "home").string());
        environment_.set("XDG_CONFIG_HOME", (directory_.path() / "config").string());
    }

    TestSupport::TemporaryDirectory directory_;
    ScopedEnvironment environment_;
};

TEST_F(HelperHostTest, AutostartEntryQuotesAnyPath)
{
    const bool haveValidator = TestSupport::haveProgram("desktop-file-validate");
    // Each path holds characters with a meaning in an Exec line: space, percent, quote, dollar,
    // backslash, backtick. The %f in the last must come back as plain text and not act as a
    // placeholder for a file.
    const char* paths[] = {
        "/opt/Norvel Sign/helper", "/opt/100%/helper",   "/opt/a\"b/helper",
        "/opt/$HOME/helper",       "/opt/back\\slash/x", "/opt/`tick` %f \\\"/helper",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const auto entry = HelperLoginItem::autostartEntry(path);
        ASSERT_TRUE(entry);
        EXPECT_EQ(commandOf(*entry), (Strings{path, "--autostart"}));
        const auto parsed = Platform::DesktopEntry::parse(*entry);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->string("Type"), "Application");
        EXPECT_EQ(parsed->string("Name"), "Norvel Sign Helper");
        EXPECT_TRUE(parsed->boolean("NoDisplay"));
        // Without the validator the parsing checks still run for every path; the missing tool is
        // reported once, after the loop.
        if (!haveValidator) continue;
        const auto file = directory_.path() / "com.norvel.norvel-sign.helper.desktop";
        writeText(file, *entry);
        const auto result =
            TestSupport::runCommand("desktop-file-validate " + TestSupport::quoted(file) + " 2>&1");
        EXPECT_EQ(result.exitCode, 0) << result.output;
    }
    if (!haveValidator) ZE_REFERENCE_MISSING("desktop-file-validate (desktop-file-utils)");
}

TEST_F(HelperHostTest, AutostartEntryRefusesPathsNoExecKeyCarries)
{
    // Newline, tab and 0x7F are control characters. The byte E9 is é in Latin-1, but in UTF-8 it
    // needs continuation bytes, and a slash is none.
    const char* paths[] = {"/opt/new\nline/helper", "/opt/tab\t/helper", "/opt/\x7f/helper",
                           "/opt/latin\xe9/helper"};
    for (const char* path : paths)
        EXPECT_FALSE(HelperLoginItem::autostartEntry(path)) << path;
}

TEST_F(HelperHostTest, RegisteringWritesTheEntryForThisProgramAndUnregisteringDeletesIt)
{
    const auto file = directory_.path() / "config/autostart/com.norvel.norvel-sign.helper.desktop";
    EXPECT_EQ(HelperLoginItem::autostartFilePath(), file);
    // No entry has been written yet: deleting what is not there counts as success.
    EXPECT_TRUE(HelperLoginItem::unregisterAtLogin());
    EXPECT_TRUE(HelperLoginItem::registerAtLogin());
    ASSERT_TRUE(std::filesystem::exists(file));
    // The program that registers itself is the running one, here the test binary, so the expected
    // path comes from its own link.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(commandOf(readText(file)), (Strings{self.string(), "--autostart"}));
    // Registering again over an existing entry must succeed and leave the same text.
    EXPECT_TRUE(HelperLoginItem::registerAtLogin());
    EXPECT_EQ(readText(file), HelperLoginItem::autostartEntry(self));
    EXPECT_TRUE(HelperLoginItem::unregisterAtLogin());
    EXPECT_FALSE(std::filesystem::exists(file));

    // A file where the autostart folder belongs: nothing can be written.
    std::filesystem::create_directories(file.parent_path().parent_path());
    // remove takes a folder only when it is empty, which holds because unregistering has just
    // deleted the entry. The name is then free for a plain file.
    std::filesystem::remove(file.parent_path());
    writeText(file.parent_path(), "");
    EXPECT_FALSE(HelperLoginItem::registerAtLogin());

    // With the variable unset, the path falls back to .config below HOME.
    environment_.set("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(HelperLoginItem::autostartFilePath(),
              directory_.path() / "home/.config/autostart/com.norvel.norvel-sign.helper.desktop");
}

TEST_F(HelperHostTest, PreferenceRoundTripsAndReadsFalseWhenUnreadable)
{
    const auto file = directory_.path() / "config/com.norvel.norvel-sign.helper/settings.ini";
    EXPECT_FALSE(HelperPreferences::helperEnabled());
    HelperPreferences::setHelperEnabled(true);
    EXPECT_TRUE(HelperPreferences::helperEnabled());
    // Looks at the file itself, since a setter and getter that agree could still share a wrong
    // group or key.
    EXPECT_NE(readText(file).find("[Settings]\nhelperEnabled=true"), std::string::npos);
    HelperPreferences::setHelperEnabled(false);
    EXPECT_FALSE(HelperPreferences::helperEnabled());

    // Changes the file directly after false was saved, so a value remembered from the earlier call
    // would fail the next check.
    writeText(file, "[Settings]\nother=kept\nhelperEnabled=true\n");
    EXPECT_TRUE(HelperPreferences::helperEnabled());
    HelperPreferences::setHelperEnabled(false);
    EXPECT_NE(readText(file).find("other=kept"), std::string::npos);

    // In turn: a value that is no boolean, the key outside any group, the key in another group,
    // and text that is no settings file at all.
    const char* unreadable[] = {"[Settings]\nhelperEnabled=maybe\n", "helperEnabled=true\n",
                                "[Other]\nhelperEnabled=true\n", "\x01garbage"};
    for (const char* text : unreadable) {
        writeText(file, text);
        EXPECT_FALSE(HelperPreferences::helperEnabled()) << text;
    }
    // The garbage from the last round is still in the file, so this also shows that saving
    // recovers from it.
    HelperPreferences::setHelperEnabled(true);
    EXPECT_TRUE(HelperPreferences::helperEnabled());
}

} // namespace
