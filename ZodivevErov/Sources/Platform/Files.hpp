#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// File system calls on one path that never follow a final symbolic link. Every failure is an
// answer (absent, false), never an exception: the callers treat a file that vanished or refuses
// a call like one that lacks what was asked.
namespace Platform {

// The value of an extended attribute; absent when it is missing or empty, when the call fails,
// or when its length changed between asking for it and reading it.
[[nodiscard]] std::optional<std::string> readExtendedAttribute(const std::string& path,
                                                               const std::string& name);

// True when the attribute exists with a value of at least one byte. Only its length is asked.
[[nodiscard]] bool hasExtendedAttribute(const std::string& path, const std::string& name);

// Creates or replaces the attribute; true when the call succeeded.
bool writeExtendedAttribute(const std::string& path, const std::string& name,
                            std::string_view value);

void removeExtendedAttribute(const std::string& path, const std::string& name);

// A file's access and modification times to the nanosecond.
struct FileTimes {
    std::timespec access{};
    std::timespec modification{};
};

// The times from lstat; absent when lstat fails.
[[nodiscard]] std::optional<FileTimes> fileTimes(const std::string& path);

// Puts the times back (utimensat relative to the current directory, not following a link).
void restoreFileTimes(const std::string& path, const FileTimes& times);

// The whole regular file when it holds at most `maxBytes`; absent otherwise, for a link, or when
// a call fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> readSmallFile(const std::string& path,
                                                                     std::size_t maxBytes);

// What lstat tells of a directory entry.
struct FileStatus {
    bool isRegularFile = false;
    std::int64_t size = 0;
    std::int64_t blocks = 0; // 512-byte blocks allocated on the disk
    std::timespec modification{};
};

// Absent when lstat fails.
[[nodiscard]] std::optional<FileStatus> linkStatus(const std::string& path);

// True when the path lies on a FUSE file system (statfs; a failing call is false).
[[nodiscard]] bool isOnFUSE(const std::string& path);

} // namespace Platform
