#pragma once

namespace Helper {

// The user's choice to switch the integration on ("helperEnabled"), kept in
// $XDG_CONFIG_HOME/com.norvel.norvel-sign.helper/settings.ini and read afresh at every question.
struct HelperPreferences {
    // False when the file or the key is missing or unreadable.
    [[nodiscard]] static bool helperEnabled();
    // Keeps the file's other keys; a failure to save is silent.
    static void setHelperEnabled(bool enabled);
};

} // namespace Helper
