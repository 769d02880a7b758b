#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

// The user's named folders (desktop, documents, downloads, ...) as xdg-user-dirs keeps them in
// $XDG_CONFIG_HOME/user-dirs.dirs, read afresh at every use: their names are localised, and a
// test's temporary home counts at once. The file is the user's; reading is bounded and never
// throws.
namespace Platform::DesktopUserDirs {

// The folders the text names, by the middle of the key ("DESKTOP" for XDG_DESKTOP_DIR). Lines
// read `XDG_NAME_DIR="$HOME/sub"` or `XDG_NAME_DIR="/absolute"`, "\" escaping the next character;
// any other line is skipped, and a later line for a name replaces an earlier one.
[[nodiscard]] std::map<std::string, std::filesystem::path, std::less<>>
parse(std::string_view text, const std::filesystem::path& home);

// The folders of $XDG_CONFIG_HOME/user-dirs.dirs; none when the file is missing or unreadable.
[[nodiscard]] std::map<std::string, std::filesystem::path, std::less<>>
read(const std::filesystem::path& home);

} // namespace Platform::DesktopUserDirs
