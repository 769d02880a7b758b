#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace Helper {

// What the status window and the start-up ask of the rest of the helper: main-application
// detection, the preference, start at login, the main application's actions and the folder
// watcher. The program's implementation is HelperSystemServices; tests record the calls.
// Every member is called on the main thread.
class HelperServices {
public:
    using InstalledAppURL = std::optional<std::filesystem::path>;
    using DetectionDone = std::function<void(InstalledAppURL)>;

    virtual ~HelperServices() = default;

    // The main application's desktop file, asked afresh (never through the cache).
    [[nodiscard]] virtual InstalledAppURL installedAppURL() = 0;
    // The same question answered off the main thread: `done` runs later on the main loop.
    virtual void detectInstalledApp(DetectionDone done) = 0;

    // The preference "helperEnabled".
    [[nodiscard]] virtual bool helperEnabled() = 0;
    virtual void setHelperEnabled(bool enabled) = 0;

    // Whether the autostart entry was written or removed; callers go on either way.
    virtual bool registerAtLogin() = 0;
    virtual bool unregisterAtLogin() = 0;

    // Returns at once; the main application's actions are switched on in the background.
    virtual void enableQuickActions() = 0;

    // The watcher over its default roots; starting one that runs does nothing.
    virtual void startWatcher() = 0;
    virtual void stopWatcher() = 0;
};

} // namespace Helper
