#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace Helper {

// Whether the main signing application is installed, found by its desktop file the way the
// desktop finds an application by id: the user's data folder first, then the system's.
struct HelperMainAppRequirement {
    // Standard edition first: it is preferred when both are installed.
    static constexpr std::array<std::string_view, 2> bundleIdentifiers{
        "com.norvel.norvel-sign", "com.norvel.norvel-sign.enterprise"};

    // The main application's page in the software centre (a build setting).
    static const std::string_view appStoreURL;

    // The desktop file of the first edition installed; asks the file system on every call.
    [[nodiscard]] static std::optional<std::filesystem::path> installedAppURL();

    // The desktop file of one edition, by its bundle identifier.
    [[nodiscard]] static std::optional<std::filesystem::path>
    applicationURL(std::string_view bundleIdentifier);
};

} // namespace Helper
