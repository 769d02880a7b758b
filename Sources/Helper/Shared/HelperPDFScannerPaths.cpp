#include "Helper/Shared/HelperPDFScanner.hpp"

#include "Helper/Shared/HelperPDFScannerDetail.hpp"

#include <algorithm>

namespace Helper::HelperPDFScanner {
namespace {

// Folders of the system and of installed software; never documents of the user.
constexpr std::array<std::string_view, 18> systemPrefixes = {
    "/proc/", "/sys/",   "/dev/",   "/run/",    "/boot/", "/etc/", "/usr/", "/bin/",  "/sbin/",
    "/lib/",  "/lib32/", "/lib64/", "/libx32/", "/opt/",  "/var/", "/srv/", "/snap/", "/tmp/",
};

// Characters after the last "." of a name, lower-cased; empty for a name without one or whose
// only "." leads it.
std::string lowerCasedExtension(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return extension;
}

// Calls `visit` for each non-empty folder name of the directory path; stops when it returns true.
template <class Visit> bool anyFolder(std::string_view directories, Visit visit)
{
    std::size_t start = 0;
    while (start < directories.size()) {
        std::size_t slash = directories.find('/', start);
        if (slash == std::string_view::npos) slash = directories.size();
        const std::string_view name = directories.substr(start, slash - start);
        if (!name.empty() && visit(name)) return true;
        start = slash + 1;
    }
    return false;
}

// The folder without a final "/" when the path lies below it; absent otherwise and for "/".
std::optional<std::string_view> containingFolder(std::string_view path, std::string_view folder)
{
    if (folder.ends_with('/')) folder.remove_suffix(1);
    if (folder.empty() || !path.starts_with(folder) || !path.substr(folder.size()).starts_with('/'))
        return std::nullopt;
    return folder;
}

} // namespace

bool isSkippedDirectory(std::string_view name)
{
    return std::find(skippedDirectoryNames.begin(), skippedDirectoryNames.end(), name) !=
               skippedDirectoryNames.end() ||
           std::find(skippedPackageExtensions.begin(), skippedPackageExtensions.end(),
                     lowerCasedExtension(name)) != skippedPackageExtensions.end();
}

bool hasPDFExtension(std::string_view path)
{
    return lowerCasedExtension(path.substr(path.rfind('/') + 1)) == "pdf";
}

bool shouldInspectPath(std::string_view path, std::string_view homePath,
                       std::span<const std::string> roots)
{
    const std::size_t lastSlash = path.rfind('/');
    const std::string_view name =
        lastSlash == std::string_view::npos ? path : path.substr(lastSlash + 1);
    if (name.empty() || name.front() == '.') return false;
    if (!hasPDFExtension(name)) return false;
    const std::string_view directories =
        lastSlash == std::string_view::npos ? std::string_view{} : path.substr(0, lastSlash);

    // The home comes first: it may lie below a system folder (/var/home, a temporary home).
    if (const auto home = containingFolder(path, homePath)) {
        return !anyFolder(directories.substr(home->size()), [](std::string_view folder) {
            return folder.front() == '.' || isSkippedDirectory(folder);
        });
    }
    // A folder the user named as theirs (documents kept under /srv or /var) is theirs to the
    // end, whatever system folder holds it.
    const bool belowRoot = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        return containingFolder(path, root).has_value();
    });
    if (!belowRoot &&
        std::any_of(systemPrefixes.begin(), systemPrefixes.end(),
                    [&](std::string_view prefix) { return path.starts_with(prefix); })) {
        return false;
    }
    return !anyFolder(directories, isSkippedDirectory);
}

namespace detail {

bool isCloudPlaceholder(const Platform::FileStatus& status, const std::function<bool()>& isOnFUSE)
{
    return status.isRegularFile && status.size > 0 && status.blocks == 0 && isOnFUSE();
}

} // namespace detail

std::optional<FileMetadata> inspectableMetadata(const std::string& path, std::int64_t maxBytes)
{
    constexpr std::int64_t minBytes = 16;
    const auto status = Platform::linkStatus(path);
    if (!status || !status->isRegularFile) return std::nullopt;
    if (status->size < minBytes || status->size > maxBytes) return std::nullopt;
    if (detail::isCloudPlaceholder(*status, [&] { return Platform::isOnFUSE(path); })) {
        return std::nullopt;
    }
    return FileMetadata{status->size,  status->modification.tv_sec, status->modification.tv_nsec,
                        status->inode, status->change.tv_sec,       status->change.tv_nsec};
}

} // namespace Helper::HelperPDFScanner
