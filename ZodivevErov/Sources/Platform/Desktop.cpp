/*
 * Works out the user's home, data, configuration and cache folders and the system's data folders
 * from the environment, and tests whether a program can be run. The three per-user folders go
 * through belowHome, which prefers an absolute variable and otherwise joins a fixed relative path
 * to homeDirectory. A relative value counts as unset. The folders are not checked for existence.
 */
#include "Platform/Desktop.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace Platform::Desktop {

namespace {

// The home is looked up only when the variable is of no use, so an absolute variable works even
// for a user without a home.
std::optional<std::filesystem::path> belowHome(const char* variable, const char* fallback)
{
    if (auto path = absoluteEnvironmentPath(variable)) return path;
    auto home = homeDirectory();
    if (!home) return std::nullopt;
    return *home / fallback;
}

// stat follows links, so a link to a program counts. The regular-file test is needed because X_OK
// also succeeds for a folder that may be searched.
bool isExecutableFile(const std::filesystem::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::optional<std::filesystem::path> absoluteEnvironmentPath(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // An empty value makes an empty path, which is not absolute, so it counts as unset.
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> homeDirectory()
{
    if (auto home = absoluteEnvironmentPath("HOME")) return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The strings that the entry points to live in this buffer, so the folder is copied into a
    // path before it goes. An entry too large for it makes the call fail, and no home is given.
    std::vector<char> buffer(16384);
    // A user without an entry gives 0 with a null result, so the return value alone is not enough.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr)
        return std::nullopt;
    std::filesystem::path path(found->pw_dir);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> dataHome()
{
    return belowHome("XDG_DATA_HOME", ".local/share");
}

std::vector<std::filesystem::path> dataDirectories()
{
    const char* value = std::getenv("XDG_DATA_DIRS");
    if (value == nullptr || *value == '\0') return {"/usr/local/share", "/usr/share"};
    std::vector<std::filesystem::path> directories;
    std::string_view rest(value);
    while (true) {
        // Without a further colon, substr takes all that is left. "/a:b::/c" gives "/a" and "/c";
        // a list with no absolute entry gives an empty result, not the defaults.
        const auto colon = rest.find(':');
        std::filesystem::path entry(rest.substr(0, colon));
        if (entry.is_absolute()) directories.push_back(std::move(entry));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return directories;
}

std::optional<std::filesystem::path> configHome()
{
    return belowHome("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> cacheHome()
{
    return belowHome("XDG_CACHE_HOME", ".cache");
}

bool programExists(std::string_view program)
{
    if (program.empty()) return false;
    // A name with a slash is not looked up in $PATH: "/usr/bin/tool" is tested as it is,
    // "bin/tool" is refused.
    if (program.find('/') != std::string_view::npos) {
        std::filesystem::path path(program);
        return path.is_absolute() && isExecutableFile(path);
    }
    const char* value = std::getenv("PATH");
    // The fallback serves only an unset variable. An empty one is a single empty entry, so nothing
    // is found.
    std::string_view rest(value != nullptr ? value : "/usr/local/bin:/usr/bin:/bin");
    while (true) {
        const auto colon = rest.find(':');
        const auto entry = rest.substr(0, colon);
        // An empty entry means the current folder, which a desktop launch never searches.
        if (!entry.empty() && isExecutableFile(std::filesystem::path(entry) / program)) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

} // namespace Platform::Desktop
