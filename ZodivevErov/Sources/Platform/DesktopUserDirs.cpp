/*
 * Turns the text of user-dirs.dirs into a map from folder name to path. read finds the file
 * through Desktop::configHome and loads it within a size bound, parse cuts the text into lines,
 * and parseLine takes a line apart from left to right, shortening its view as it goes. A line that
 * does not fit costs only itself. The home put in place of $HOME is the one the caller passes.
 */
#include "Platform/DesktopUserDirs.hpp"

#include "Platform/Desktop.hpp"
#include "Platform/Files.hpp"

namespace Platform::DesktopUserDirs {

namespace {

constexpr std::size_t maximumFileSize = 64 * 1024;

void skipBlanks(std::string_view& text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
}

// Leaves the text untouched when the prefix does not match, so the caller can go on to try another
// form.
bool consume(std::string_view& text, std::string_view prefix)
{
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Compares ASCII ranges directly, so the result does not depend on the locale.
bool isNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// One line's name and folder, or nothing for a line of another form.
std::optional<std::pair<std::string, std::filesystem::path>>
parseLine(std::string_view line, const std::filesystem::path& home)
{
    skipBlanks(line);
    if (!consume(line, "XDG_")) return std::nullopt;
    std::size_t keyLength = 0;
    while (keyLength < line.size() && isNameCharacter(line[keyLength]))
        ++keyLength;
    std::string_view key = line.substr(0, keyLength);
    line.remove_prefix(keyLength);
    // Size 4 is a key with nothing between the prefix and "_DIR". For XDG_DESKTOP_DIR the view
    // holds "DESKTOP_DIR" here and "DESKTOP" after the suffix is cut.
    if (!key.ends_with("_DIR") || key.size() == 4) return std::nullopt;
    key.remove_suffix(4);
    skipBlanks(line);
    if (!consume(line, "=")) return std::nullopt;
    skipBlanks(line);
    if (!consume(line, "\"")) return std::nullopt;
    // "$HOME" counts only as a whole component: "$HOMEWORK" is no folder of the home.
    const bool belowHome =
        consume(line, "$HOME/") || (line.starts_with("$HOME\"") && consume(line, "$HOME"));
    // A relative path or another variable is refused. When the value is just $HOME, its closing
    // quote has been left in place, so the loop below ends at once with an empty value.
    if (!belowHome && !line.starts_with('/')) return std::nullopt;
    std::string value;
    // An escaped quote is taken as text and does not end the value. What follows the closing quote
    // is ignored.
    for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
    }
    // An empty value means the home itself; joining an empty path to it would add a trailing
    // slash.
    std::filesystem::path folder = !belowHome      ? std::filesystem::path(value)
                                   : value.empty() ? home
                                                   : home / value;
    // Resolves "." and ".." in the text alone, without touching the disk or following links:
    // "/data/a/../b" becomes "/data/b".
    return std::pair{std::string(key), folder.lexically_normal()};
}

} // namespace

std::map<std::string, std::filesystem::path, std::less<>> parse(std::string_view text,
                                                                const std::filesystem::path& home)
{
    std::map<std::string, std::filesystem::path, std::less<>> folders;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (auto entry = parseLine(text.substr(0, end), home))
            folders.insert_or_assign(std::move(entry->first), std::move(entry->second));
        // The last line may lack its newline.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return folders;
}

std::map<std::string, std::filesystem::path, std::less<>> read(const std::filesystem::path& home)
{
    const auto config = Desktop::configHome();
    // Without a configuration folder or a readable file the map is empty, just as for a file with
    // no usable line.
    if (!config) return {};
    const auto text = readTextFile(*config / "user-dirs.dirs", maximumFileSize);
    if (!text) return {};
    return parse(*text, home);
}

} // namespace Platform::DesktopUserDirs
