#pragma once

#include <filesystem>
#include <fstream>

#include "Helper/HelperEnvironment.hpp"

// A home of the test's own below `root`, with its XDG folders and the main application installed
// for the user, so that the helper's watcher works there. Returns the home's Documents folder,
// created, links resolved.
inline std::filesystem::path makeTemporaryHome(ScopedEnvironment& environment,
                                               const std::filesystem::path& root)
{
    const std::filesystem::path home = root / "home";
    environment.set("HOME", home.string());
    environment.set("XDG_CONFIG_HOME", (home / ".config").string());
    environment.set("XDG_CACHE_HOME", (home / ".cache").string());
    environment.set("XDG_DATA_HOME", (home / ".local/share").string());
    environment.set("XDG_DATA_DIRS", (root / "system").string());
    const auto entry = home / ".local/share/applications/com.norvel.norvel-sign.desktop";
    std::filesystem::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Norvel Sign\nExec=true\n";
    std::filesystem::create_directories(home / "Documents");
    return std::filesystem::canonical(home / "Documents");
}
