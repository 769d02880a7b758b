#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Helper/Shared/HelperPDFStatus.hpp"
#include "ZodivevErov/Bytes.hpp"

namespace Helper::HelperPDFScanner {

// One version of a file, from lstat: the status cache's key. The inode tells a file saved by
// replacing it from one rewritten in place.
struct FileMetadata {
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    std::uint64_t inode = 0;
    // The change time, which every write moves and no program can set back: a file rewritten in
    // place with its size and times put back (rsync --inplace -t, cp -p, a restore) keeps all the
    // rest. It tells that the file was written, not that its version changed: our own attribute
    // writes move it too.
    std::int64_t ctimeSeconds = 0;
    std::int64_t ctimeNanoseconds = 0;

    // The same size, modification time and inode, whatever the change time.
    [[nodiscard]] bool isSameVersion(const FileMetadata& other) const
    {
        return size == other.size && mtimeSeconds == other.mtimeSeconds &&
               mtimeNanoseconds == other.mtimeNanoseconds && inode == other.inode;
    }
    friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

// A classification with what the desktop-search attributes need. The default value is the
// inspection of a file that does not count as signed.
struct DetailedInspection {
    HelperPDFStatus status;
    std::vector<std::string> signers; // humanised, without repeats, in signature order
    std::optional<std::chrono::sys_seconds> signedDate; // the latest among counted signatures
    std::size_t signatureCount = 0;                     // document time stamps not counted
    std::optional<std::string> standardLabel;           // only for advanced and qualified
    bool isElectronicSeal = false; // every counted signature, at least one, is a seal
    friend bool operator==(const DetailedInspection&, const DetailedInspection&) = default;
};

// Every PDF signature dictionary holds this key; the envelope is stored under this name. A file
// with neither is not parsed.
inline constexpr std::string_view byteRangeMarker = "/ByteRange";
inline constexpr std::string_view norvelBatonMarker = "NorvelSign";

// The file's status from its signatures and envelope. Never throws except std::bad_alloc; a file
// that cannot be read, or holds no signature that counts, gives the default inspection.
[[nodiscard]] DetailedInspection
inspectDetailed(const std::shared_ptr<const ZodivevErov::Bytes>& pdf);

// Folders never looked into: tools' and the system's own trees.
inline constexpr std::array<std::string_view, 9> skippedDirectoryNames = {
    ".git",       "node_modules", ".build", "DerivedData", ".Trash", ".Spotlight-V100",
    ".fseventsd", "__pycache__",  "Pods",
};

// Folders that are packages by their extension (compared in lower case).
inline constexpr std::array<std::string_view, 11> skippedPackageExtensions = {
    "app",   "xcarchive", "xcodeproj", "xcworkspace",   "framework",    "bundle",
    "appex", "pkg",       "dmg",       "photoslibrary", "musiclibrary",
};

// True for a folder name in skippedDirectoryNames or with an extension in
// skippedPackageExtensions.
[[nodiscard]] bool isSkippedDirectory(std::string_view name);

// Whether the path's last component has the extension "pdf" in any case.
[[nodiscard]] bool hasPDFExtension(std::string_view path);

// Whether a file's path is worth inspecting: a visible PDF (extension in any case) that lies
// below the home outside hidden and skipped folders, or outside the home in no skipped folder and
// in no system folder unless it lies below one of `roots`, the folders the helper was set to
// watch. `homePath` and the roots may end with one "/".
[[nodiscard]] bool shouldInspectPath(std::string_view path, std::string_view homePath,
                                     std::span<const std::string> roots = {});

// The file's identity when it is worth reading: a regular file (links are not followed) of 16
// bytes up to `maxBytes`, whose contents are on the disk. Absent otherwise or when lstat fails.
[[nodiscard]] std::optional<FileMetadata> inspectableMetadata(const std::string& path,
                                                              std::int64_t maxBytes);

} // namespace Helper::HelperPDFScanner
