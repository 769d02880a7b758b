/*
 * Drives the enabler against a temporary data directory and a shell script that stands in for the
 * extension tool. Installed editions are faked as desktop entries below the directory named in
 * XDG_DATA_DIRS, and the tests compare the script's log line by line. The redirected variables and
 * the script have to be in place before an edition is installed or the tool is run.
 */
#include "Helper/HostApp/HelperQuickActionsEnabler.hpp"

#include "Helper/HelperEnvironment.hpp"
#include "Support/SharedData.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Helper::HelperQuickActionsEnabler;
using Path = std::filesystem::path;
using Strings = std::vector<std::string>;

class HelperQuickActionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both variables point below the temporary directory, so that applications installed on
        // the machine do not add identifiers to the results.
        environment_.set("XDG_DATA_HOME", (root() / "data").string());
        environment_.set("XDG_DATA_DIRS", (root() / "system").string());
        // Each run logs its arguments and where its standard output went, and the run for the
        // first identifier fails.
        write(tool(), "#!/bin/sh\necho \"$* $(readlink /proc/$$/fd/1)\" >> '" + log().string() +
                          "'\necho noise\n[ \"$4\" != first ]\n");
        ASSERT_EQ(::chmod(tool().c_str(), 0755), 0);
    }

    [[nodiscard]] const Path& root() const { return directory_.path(); }
    // The space in the directory name makes a run fail if the path is ever split into words.
    [[nodiscard]] Path tool() const { return root() / "tool dir" / "extension-tool"; }
    [[nodiscard]] Path log() const { return root() / "runs.log"; }

    static void write(const Path& path, const std::string& text)
    {
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement. The script must be closed
        // before it is run, as Linux refuses to execute a file that is open for writing.
        std::ofstream(path) << text;
    }

    void install(const std::string& bundleIdentifier)
    {
        write(root() / "system/applications" / (bundleIdentifier + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=Norvel Sign\nExec=true\n");
    }

    [[nodiscard]] Strings runs() const
    {
        // Before the first run there is no log; the stream then fails to open and the list stays
        // empty.
        std::ifstream stream(log());
        Strings lines;
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
        return lines;
    }

    TestSupport::TemporaryDirectory directory_;
    ScopedEnvironment environment_;
};

TEST_F(HelperQuickActionsTest, ElectsTheIdentifiersOfEachInstalledEdition)
{
    EXPECT_EQ(HelperQuickActionsEnabler::extensionIDsForInstalledApps(), Strings{});
    install("com.norvel.norvel-sign.enterprise");
    EXPECT_EQ(HelperQuickActionsEnabler::extensionIDsForInstalledApps(),
              (Strings{"com.norvel.norvel-sign.enterprise.mac-sign",
                       "com.norvel.norvel-sign.enterprise.mac-verify"}));
    // Installed second but expected first: the result does not follow the order of installation.
    install("com.norvel.norvel-sign");
    EXPECT_EQ(HelperQuickActionsEnabler::extensionIDsForInstalledApps(),
              (Strings{"com.norvel.norvel-sign.mac-sign", "com.norvel.norvel-sign.mac-verify",
                       "com.norvel.norvel-sign.enterprise.mac-sign",
                       "com.norvel.norvel-sign.enterprise.mac-verify"}));
}

TEST_F(HelperQuickActionsTest, RunsTheToolForEachIdentifierInOrderPastFailures)
{
    // The script's fourth argument is the identifier, so the run for "first" exits with 1 and
    // "second" must still follow. The /dev/null at the end of each line shows that the tool's
    // output is discarded.
    HelperQuickActionsEnabler::runTool(tool(), {"first", "second"});
    EXPECT_EQ(runs(), (Strings{"-e use -i first /dev/null", "-e use -i second /dev/null"}));

    // Neither a program that does not exist nor an empty path may throw or add a line to the two
    // already logged.
    HelperQuickActionsEnabler::runTool(root() / "missing-tool", {"first"});
    HelperQuickActionsEnabler::enableForInstalledApps(Path{});
    EXPECT_EQ(runs().size(), 2u);
}

TEST_F(HelperQuickActionsTest, EnablesOnAThreadOfItsOwn)
{
    install("com.norvel.norvel-sign");
    HelperQuickActionsEnabler::enableForInstalledApps(tool());
    const Strings expected{"-e use -i com.norvel.norvel-sign.mac-sign /dev/null",
                           "-e use -i com.norvel.norvel-sign.mac-verify /dev/null"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The log may be absent or half written while the other thread works, so it is read again
    // until it matches or the time is up. The check after the loop then reports what differs.
    while (runs() != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(runs(), expected);
}

} // namespace
