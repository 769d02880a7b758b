#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Desktop Entry files (freedesktop.org): the "[Desktop Entry]" group of a key file, read the way
// GLib reads it for an application, and the quoting of a command line for its Exec key. Files come
// from folders other programs write to, so reading is bounded and never throws.
namespace Platform::DesktopEntry {

// The unlocalised keys of the "[Desktop Entry]" group with their raw values.
struct Entry {
    std::map<std::string, std::string, std::less<>> values;

    // A string value with its escapes undone; absent when missing or wrongly escaped.
    [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
    // "true" or "1"; anything else, or nothing, is false.
    [[nodiscard]] bool boolean(std::string_view key) const;
};

// Absent when the text is not a key file or its first group is not "[Desktop Entry]".
[[nodiscard]] std::optional<Entry> parse(std::string_view text);

// Reads a regular file of at most 1 MiB (following links) and parses it.
[[nodiscard]] std::optional<Entry> read(const std::filesystem::path& path);

// The arguments of an Exec value (escapes already undone): double-quoted arguments with "\"
// before '"', '`', '$' and '\', "%%" as "%", field codes dropped. Absent when a quote is open.
[[nodiscard]] std::optional<std::vector<std::string>> execArguments(std::string_view exec);

} // namespace Platform::DesktopEntry
