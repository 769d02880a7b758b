#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Helper {

// Switches on the main application's file-manager actions through the desktop's extension
// tool, for each edition that is installed.
struct HelperQuickActionsEnabler {
    static constexpr std::array<std::string_view, 2> standardExtensionIDs{
        "com.norvel.norvel-sign.mac-sign", "com.norvel.norvel-sign.mac-verify"};
    static constexpr std::array<std::string_view, 2> enterpriseExtensionIDs{
        "com.norvel.norvel-sign.enterprise.mac-sign",
        "com.norvel.norvel-sign.enterprise.mac-verify"};

    // With the tool of the build setting. Returns at once: the look-ups and the tool runs take
    // place one after the other on a thread of their own, and nobody waits for them.
    static void enableForInstalledApps();
    // The same with another tool; an empty path runs nothing.
    static void enableForInstalledApps(const std::filesystem::path& tool);

    // Standard edition's identifiers first, each edition looked up on its own.
    [[nodiscard]] static std::vector<std::string> extensionIDsForInstalledApps();

    // Runs "tool -e use -i ID" for each identifier in order, each to its end; a run that fails
    // or cannot start changes nothing and the next one follows.
    static void runTool(const std::filesystem::path& tool, const std::vector<std::string>& ids);
};

} // namespace Helper
