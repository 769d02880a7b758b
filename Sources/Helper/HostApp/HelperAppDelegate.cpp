#include "Helper/HostApp/HelperAppDelegate.hpp"

namespace Helper {

HelperAppDelegate::HelperAppDelegate(HelperServices& services, Windows& windows)
    : services_(services), windows_(windows)
{
}

void HelperAppDelegate::applicationDidFinishLaunching()
{
    if (!services_.helperEnabled()) {
        windows_.presentMainWindow();
        return;
    }
    // The user sees the window at once; a login launch waits, so that a helper that goes to
    // work in the background never shows it.
    if (!launchedAtLogin_) windows_.presentMainWindow();
    services_.detectInstalledApp([this, alive = std::weak_ptr<bool>(alive_)](auto installed) {
        if (!alive.expired()) finishLaunching(std::move(installed));
    });
}

void HelperAppDelegate::finishLaunching(HelperServices::InstalledAppURL installed)
{
    if (!installed) {
        if (launchedAtLogin_) windows_.presentMainWindow();
        return;
    }
    services_.enableQuickActions();
    services_.startWatcher();
}

void HelperAppDelegate::applicationShouldHandleReopen()
{
    windows_.presentMainWindow();
}

bool HelperAppDelegate::windowShouldClose()
{
    if (!services_.helperEnabled()) return true;
    hideToBackground();
    return false;
}

void HelperAppDelegate::hideToBackground()
{
    windows_.hideAllWindows();
}

} // namespace Helper
