#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The desktop's conventions for where a user's files live (the XDG base directories). Every
// look-up reads the environment afresh, so that a changed variable (a test's temporary home)
// counts at once; GLib's cached user directories are never used.
namespace Platform::Desktop {

// The variable's value when it is set to an absolute path.
[[nodiscard]] std::optional<std::filesystem::path> absoluteEnvironmentPath(const char* name);

// $HOME when it is absolute, else the password database's home of the current user.
[[nodiscard]] std::optional<std::filesystem::path> homeDirectory();

// $XDG_DATA_HOME, else home + ".local/share".
[[nodiscard]] std::optional<std::filesystem::path> dataHome();

// The absolute entries of $XDG_DATA_DIRS in order; "/usr/local/share", "/usr/share" when it is
// unset or empty.
[[nodiscard]] std::vector<std::filesystem::path> dataDirectories();

// $XDG_CONFIG_HOME, else home + ".config".
[[nodiscard]] std::optional<std::filesystem::path> configHome();

// $XDG_CACHE_HOME, else home + ".cache".
[[nodiscard]] std::optional<std::filesystem::path> cacheHome();

// Whether a program named as a desktop file names it (an absolute path, or a name looked up
// in $PATH) is an executable file.
[[nodiscard]] bool programExists(std::string_view program);

} // namespace Platform::Desktop
