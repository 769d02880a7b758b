#include "Helper/Shared/HelperMainAppRequirement.hpp"

#include <string>
#include <vector>

#include "Platform/Desktop.hpp"
#include "Platform/DesktopEntry.hpp"

namespace Helper {

const std::string_view HelperMainAppRequirement::appStoreURL = ZE_MAIN_APP_STORE_URL;

namespace {

std::vector<std::filesystem::path> applicationFolders()
{
    std::vector<std::filesystem::path> folders;
    if (auto home = Platform::Desktop::dataHome()) folders.push_back(*home / "applications");
    for (auto& directory : Platform::Desktop::dataDirectories())
        folders.push_back(directory / "applications");
    return folders;
}

// What GLib asks of an application entry before it offers it: a program that can be started.
bool launchable(const Platform::DesktopEntry::Entry& entry)
{
    if (entry.string("Type") != "Application") return false;
    if (entry.values.contains("TryExec")) {
        const auto tryExec = entry.string("TryExec");
        if (!tryExec || !Platform::Desktop::programExists(*tryExec)) return false;
    }
    if (!entry.values.contains("Exec")) return true;
    const auto exec = entry.string("Exec");
    if (!exec) return false;
    const auto arguments = Platform::DesktopEntry::execArguments(*exec);
    if (!arguments) return false;
    // An empty Exec is no command to check, as for GLib.
    return arguments->empty() || Platform::Desktop::programExists(arguments->front());
}

} // namespace

std::optional<std::filesystem::path> HelperMainAppRequirement::installedAppURL()
{
    for (const auto identifier : bundleIdentifiers) {
        if (auto url = applicationURL(identifier)) return url;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path>
HelperMainAppRequirement::applicationURL(std::string_view bundleIdentifier)
{
    const std::string fileName = std::string(bundleIdentifier) + ".desktop";
    for (const auto& folder : applicationFolders()) {
        auto path = folder / fileName;
        std::error_code error;
        if (!std::filesystem::exists(path, error)) continue;
        const auto entry = Platform::DesktopEntry::read(path);
        if (!entry) continue;
        // The first entry found decides: a hidden one removes the application for this user.
        if (entry->boolean("Hidden")) return std::nullopt;
        if (launchable(*entry)) return path;
    }
    return std::nullopt;
}

} // namespace Helper
