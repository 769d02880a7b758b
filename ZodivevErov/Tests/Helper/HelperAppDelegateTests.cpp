/*
 * Checks which calls the app delegate makes on launch, close and reopen, and in which order. The
 * recording services and the recording windows append to one shared list, so a single comparison
 * fixes the order across both. Detection answers are held until a test releases them, which splits
 * a launch into the calls made at once and those that wait for the answer.
 */
#include "Helper/HostApp/HelperAppDelegate.hpp"

#include "Helper/HelperRecordingServices.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Helper::HelperAppDelegate;
using Strings = std::vector<std::string>;

// The windows write what happens to them into the services' log, beside the services' calls.
class RecordingWindows : public HelperAppDelegate::Windows {
public:
    explicit RecordingWindows(Strings& calls) : calls_(calls) {}
    void presentMainWindow() override { calls_.emplace_back("present"); }
    void hideAllWindows() override { calls_.emplace_back("hide"); }

private:
    // Refers to the services' own list, so the services must outlive the windows. The tests
    // declare them in that order.
    Strings& calls_;
};

TEST(HelperAppDelegate, LaunchSequence)
{
    struct Case {
        const char* name;
        bool enabled;
        bool installed;
        bool atLogin;
        Strings beforeAnswer;
        Strings afterAnswer;
    };
    const Case cases[] = {
        {"off, missing, by the user", false, false, false, {"present"}, {}},
        {"off, installed, by the user", false, true, false, {"present"}, {}},
        {"off, missing, at login", false, false, true, {"present"}, {}},
        {"off, installed, at login", false, true, true, {"present"}, {}},
        {"on, missing, by the user", true, false, false, {"present", "detect"}, {}},
        {"on, installed, by the user",
         true,
         true,
         false,
         {"present", "detect"},
         {"enableQuickActions", "startWatcher"}},
        {"on, missing, at login", true, false, true, {"detect"}, {"present"}},
        {"on, installed, at login",
         true,
         true,
         true,
         {"detect"},
         {"enableQuickActions", "startWatcher"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperRecordingServices services;
        services.enabled = c.enabled;
        // Left unset when the application is missing, so that the held detection later answers
        // with nothing found.
        if (c.installed)
            services.installed = "/usr/share/applications/com.norvel.norvel-sign.desktop";
        // Has to be set before the launch. Otherwise the answer could arrive inside
        // applicationDidFinishLaunching and the two halves of the log would run together.
        services.holdDetections = true;
        RecordingWindows windows(services.calls);
        HelperAppDelegate delegate(services, windows);
        delegate.setLaunchedAtLogin(c.atLogin);

        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(services.calls, c.beforeAnswer);
        // Emptied so that the second comparison sees only what the answer caused.
        services.calls.clear();
        services.answerDetections();
        EXPECT_EQ(services.calls, c.afterAnswer);
        // A missing application brings up the window at most; it must not switch the user's
        // setting off.
        EXPECT_EQ(services.enabled, c.enabled);
    }
}

TEST(HelperAppDelegate, CloseHidesWhileOnAndClosesWhileOff)
{
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "on" : "off");
        HelperRecordingServices services;
        services.enabled = enabled;
        RecordingWindows windows(services.calls);
        HelperAppDelegate delegate(services, windows);

        // While on, the close is refused and the window hidden instead; while off, the close is
        // allowed and nothing is logged.
        EXPECT_EQ(delegate.windowShouldClose(), !enabled);
        EXPECT_EQ(services.calls, enabled ? Strings{"hide"} : Strings{});

        services.calls.clear();
        delegate.applicationShouldHandleReopen();
        EXPECT_EQ(services.calls, Strings{"present"});
    }
}

TEST(HelperAppDelegate, AnswerAfterTheDelegateIsGoneIsDropped)
{
    HelperRecordingServices services;
    services.enabled = true;
    services.installed = "/usr/share/applications/com.norvel.norvel-sign.desktop";
    services.holdDetections = true;
    RecordingWindows windows(services.calls);
    auto delegate = std::make_unique<HelperAppDelegate>(services, windows);
    delegate->setLaunchedAtLogin(true);
    delegate->applicationDidFinishLaunching();
    // The delegate goes away with its detection still pending. If the answer reached it, the log
    // would continue with "enableQuickActions" and "startWatcher", as in the installed login case
    // above.
    delegate.reset();
    services.answerDetections();
    EXPECT_EQ(services.calls, Strings{"detect"});
}

} // namespace
