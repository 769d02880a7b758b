/*
 * Reads the main group of a desktop entry file into a map of raw values and splits an Exec value
 * into arguments. read loads the text within a size bound and hands it to parse, which gives up on
 * the whole text at the first malformed line. Values stay escaped in the map until Entry::string
 * decodes them. An Exec value therefore goes through string first and execArguments second,
 * because quoting is a separate layer above the escapes.
 */
#include "Platform/DesktopEntry.hpp"

#include "Platform/Files.hpp"

#include <algorithm>

namespace Platform::DesktopEntry {

namespace {

constexpr std::size_t maximumFileSize = 1 << 20;
constexpr std::string_view desktopGroup = "Desktop Entry";

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A field code such as "%f" stands for what the launcher passes; nothing is passed here.
std::optional<std::string> withoutFieldCodes(const std::string& argument)
{
    std::string result;
    // Tells an argument that consisted only of codes from one that was empty to begin with: "%f"
    // is dropped, an empty quoted argument is kept, "--file=%f" becomes "--file=" and "50%%"
    // becomes "50%".
    bool hadFieldCode = false;
    for (std::size_t i = 0; i < argument.size(); ++i) {
        // A percent sign at the very end has no code letter after it and is kept.
        if (argument[i] != '%' || i + 1 == argument.size()) {
            result.push_back(argument[i]);
        } else if (argument[++i] == '%') {
            result.push_back('%');
        } else {
            hadFieldCode = true;
        }
    }
    if (hadFieldCode && result.empty()) return std::nullopt;
    return result;
}

} // namespace

std::optional<std::string> Entry::string(std::string_view key) const
{
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    const std::string_view raw = found->second;
    std::string result;
    result.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            result.push_back(raw[i]);
            continue;
        }
        // A lone backslash at the end makes the whole value absent.
        if (++i == raw.size()) return std::nullopt;
        switch (raw[i]) {
        case 's': result.push_back(' '); break;
        case 'n': result.push_back('\n'); break;
        case 't': result.push_back('\t'); break;
        case 'r': result.push_back('\r'); break;
        case '\\': result.push_back('\\'); break;
        // An unknown escape also refuses the whole value, so a list that uses "\;" cannot be read
        // through this method.
        default: return std::nullopt;
        }
    }
    return result;
}

bool Entry::boolean(std::string_view key) const
{
    const auto found = values.find(key);
    if (found == values.end()) return false;
    // parse keeps blanks at the end of a value, so "true " has to be trimmed to count.
    const auto value = trimmed(found->second);
    return value == "true" || value == "1";
}

std::optional<Entry> parse(std::string_view text)
{
    Entry entry;
    // Absent until the first group header, which is how a key line before any header is recognised
    // and refused.
    std::optional<std::string_view> group;
    bool sawDesktopGroup = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Lets files with CRLF line ends parse like the others.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // On a line of blanks the search gives npos, which min turns into the line's size, leaving
        // an empty line instead of an out-of-range substr.
        line = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // Only blanks may follow the closing bracket.
            if (close == std::string_view::npos || !trimmed(line.substr(close + 1)).empty())
                return std::nullopt;
            group = line.substr(1, close - 1);
            // Only the first header has to be the main group. Later groups may have other names,
            // and a second main group adds to the same map.
            if (!sawDesktopGroup && *group != desktopGroup) return std::nullopt;
            sawDesktopGroup = true;
            continue;
        }
        const auto equals = line.find('=');
        if (!group || equals == std::string_view::npos) return std::nullopt;
        const auto key = trimmed(line.substr(0, equals));
        if (key.empty()) return std::nullopt;
        // Skipping comes after the syntax checks, so a malformed line in a foreign group still
        // refuses the file. Localised keys such as "Name[de]" are passed over.
        if (*group != desktopGroup || key.find('[') != std::string_view::npos) continue;
        auto value = line.substr(equals + 1);
        // "Name = Foo" gives the key "Name" and the value "Foo"; blanks after the value stay.
        value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
        // A repeated key keeps its last value.
        entry.values.insert_or_assign(std::string(key), std::string(value));
    }
    // Text with only comments and empty lines gets this far without a header and is refused.
    if (!sawDesktopGroup) return std::nullopt;
    return entry;
}

std::optional<Entry> read(const std::filesystem::path& path)
{
    const auto text = readTextFile(path, maximumFileSize);
    if (!text) return std::nullopt;
    return parse(*text);
}

// Walks the value once, one argument per round. An empty value gives an empty list, not an absent
// one.
std::optional<std::vector<std::string>> execArguments(std::string_view exec)
{
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (true) {
        while (i < exec.size() && exec[i] == ' ')
            ++i;
        if (i == exec.size()) break;
        std::string argument;
        if (exec[i] == '"') {
            for (++i;; ++i) {
                if (i == exec.size()) return std::nullopt;
                if (exec[i] == '"') break;
                // Before any other character the backslash is an ordinary one and stays. Skipping
                // it here also keeps an escaped quote from ending the argument.
                if (exec[i] == '\\' && i + 1 < exec.size() &&
                    std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos)
                    ++i;
                argument.push_back(exec[i]);
            }
            ++i;
        } else {
            while (i < exec.size() && exec[i] != ' ')
                argument.push_back(exec[i++]);
        }
        // Codes are removed after unquoting, so one inside quotes is dropped as well.
        if (auto kept = withoutFieldCodes(argument)) arguments.push_back(std::move(*kept));
    }
    return arguments;
}

} // namespace Platform::DesktopEntry
