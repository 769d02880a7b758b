#pragma once

#include <memory>

#include "Helper/HostApp/HelperServices.hpp"

namespace Helper {

// Decides at launch whether the helper works at all, and what opening the application again
// and closing its window do. It owns no window: the application hands it its windows through
// `Windows`. Main thread only.
class HelperAppDelegate {
public:
    // The application's windows as the delegate needs them.
    class Windows {
    public:
        virtual ~Windows() = default;
        // The status window, else the application's first window, shown and raised; nothing
        // when there is none.
        virtual void presentMainWindow() = 0;
        // Every window hidden; hidden windows keep the application running.
        virtual void hideAllWindows() = 0;
    };

    HelperAppDelegate(HelperServices& services, Windows& windows);
    HelperAppDelegate(const HelperAppDelegate&) = delete;
    HelperAppDelegate& operator=(const HelperAppDelegate&) = delete;

    // The program was started with "--autostart", as the login entry starts it.
    void setLaunchedAtLogin(bool launchedAtLogin) { launchedAtLogin_ = launchedAtLogin; }
    [[nodiscard]] bool wasLaunchedAtLogin() const { return launchedAtLogin_; }

    // The first activation. With the integration on and the main application installed, the
    // main application's actions are switched on and the watcher starts. A launch by the user
    // shows the window at once; a launch at login shows it only when the helper does not work,
    // which it knows once the detection answers.
    void applicationDidFinishLaunching();

    // Every later activation: the window comes back.
    void applicationShouldHandleReopen();

    // While the integration is on, closing only hides the application and the answer is false;
    // while it is off the window closes, and with the last window the application ends.
    [[nodiscard]] bool windowShouldClose();

    void hideToBackground();

private:
    void finishLaunching(HelperServices::InstalledAppURL installed);

    HelperServices& services_;
    Windows& windows_;
    bool launchedAtLogin_ = false;
    // An answer that arrives after the delegate is gone finds this expired and is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace Helper
