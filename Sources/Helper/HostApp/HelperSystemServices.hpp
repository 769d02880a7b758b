#pragma once

#include "Helper/HostApp/HelperServices.hpp"

namespace Helper {

// The helper's services as the program uses them: the desktop files for detection, the settings
// file, the autostart entry, the extension tool and the shared folder watcher.
class HelperSystemServices final : public HelperServices {
public:
    InstalledAppURL installedAppURL() override;
    // On a GIO worker thread; `done` runs on the caller's thread-default main context.
    void detectInstalledApp(DetectionDone done) override;
    bool helperEnabled() override;
    void setHelperEnabled(bool enabled) override;
    bool registerAtLogin() override;
    bool unregisterAtLogin() override;
    void enableQuickActions() override;
    void startWatcher() override;
    void stopWatcher() override;
};

} // namespace Helper
