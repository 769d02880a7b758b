/*
 * Runs the real detection of the installed application against a temporary data folder, first
 * without and then with its desktop file. The request returns at once; the test then turns the
 * GLib main loop until the callback has delivered the answer or a watchdog gives up.
 */
#include "Helper/HostApp/HelperSystemServices.hpp"

#include "Helper/HelperEnvironment.hpp"
#include "Support/SharedData.hpp"

#include <glib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using Helper::HelperServices;
using Helper::HelperSystemServices;

// The detection runs on a worker and answers on the main loop, never inside the call.
TEST(HelperSystemServices, DetectionAnswersOnTheMainLoop)
{
    TestSupport::TemporaryDirectory directory;
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", directory.path().string());
    // Points to a folder that does not exist, so an application installed on the test machine
    // cannot be found.
    environment.set("XDG_DATA_DIRS", (directory.path() / "none").string());
    const auto desktopFile = directory.path() / "applications/com.norvel.norvel-sign.desktop";

    HelperSystemServices services;
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "missing");
        if (installed) {
            std::filesystem::create_directories(desktopFile.parent_path());
            std::ofstream(desktopFile) << "[Desktop Entry]\nType=Application\nName=Norvel Sign\n";
        }
        std::optional<HelperServices::InstalledAppURL> answer;
        std::thread::id answeredOn;
        services.detectInstalledApp([&](HelperServices::InstalledAppURL url) {
            answer = std::move(url);
            answeredOn = std::this_thread::get_id();
        });
        // The main loop has not turned yet, so an answer here would have come from inside the
        // call.
        EXPECT_FALSE(answer);

        bool timedOut = false;
        // The iteration below blocks until a source is ready. This timer wakes it, so a lost
        // answer fails the test instead of hanging it.
        const guint watchdog = g_timeout_add_seconds(
            10,
            [](gpointer flag) {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &timedOut);
        while (!answer && !timedOut)
            g_main_context_iteration(nullptr, TRUE);
        ASSERT_TRUE(answer);
        g_source_remove(watchdog);
        EXPECT_EQ(answeredOn, std::this_thread::get_id());
        EXPECT_EQ(*answer, installed ? std::optional(desktopFile) : std::nullopt);
        EXPECT_EQ(services.installedAppURL(), *answer);
    }
}

} // namespace
