#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Helper {

// Starting the helper at login through the desktop's autostart folder. Failures are silent:
// the switch that asks for it goes on with the rest of its action.
struct HelperLoginItem {
    // $XDG_CONFIG_HOME/autostart/com.norvel.norvel-sign.helper.desktop
    [[nodiscard]] static std::optional<std::filesystem::path> autostartFilePath();

    // The autostart entry that starts this program with "--autostart"; absent when the path
    // holds a control character or is not UTF-8, which no Exec key can carry.
    [[nodiscard]] static std::optional<std::string>
    autostartEntry(const std::filesystem::path& executable);

    // Writes the entry for the running program (atomically) or deletes it; true when the entry
    // is then in place, or gone.
    static bool registerAtLogin();
    static bool unregisterAtLogin();
};

} // namespace Helper
