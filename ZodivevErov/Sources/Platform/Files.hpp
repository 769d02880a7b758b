#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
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

// An open file descriptor, closed when it goes; -1 holds none.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor = -1) noexcept : descriptor_(descriptor) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const noexcept { return descriptor_; }
    // Closes now, whatever close reports.
    void reset() noexcept;
    // Closes now, reporting what close reports (a write error may surface only here); false
    // when none was held.
    [[nodiscard]] bool close() noexcept;

private:
    int descriptor_;
};

// Writes all of `data`, again after an interrupted call; false when a write fails.
bool writeAll(int descriptor, std::string_view data);

// A zeroed buffer of `size` bytes for a whole file. Large ones ask for 2 MiB pages before they are
// first touched: on a virtual machine every first touch of a 4 KiB page traps to the host, which
// made reading a 100 MB file cost several times its inspection.
[[nodiscard]] std::vector<std::uint8_t> fileBuffer(std::size_t size);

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
    std::uint64_t inode = 0;
    // Moved by every write to the file, of its bytes or of its attributes; no call sets it back.
    std::timespec change{};
};

// Absent when lstat fails.
[[nodiscard]] std::optional<FileStatus> linkStatus(const std::string& path);

// True when the path lies on a FUSE file system (statfs; a failing call is false).
[[nodiscard]] bool isOnFUSE(const std::string& path);

// The whole file when it is still the regular file of that size and modification time, read
// through one descriptor (never mapped: a file cut short under a mapping kills the reader); absent
// when it changed since it was looked at, is a link, or a call fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>>
readUnchangedFile(const std::string& path, std::int64_t size, const std::timespec& modification);

// A text file of at most `maxBytes` (a final link is followed); absent when it is no regular
// file, is larger, or a call fails.
[[nodiscard]] std::optional<std::string> readTextFile(const std::filesystem::path& path,
                                                      std::size_t maxBytes);

// Which file system object a path names, from lstat.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

[[nodiscard]] std::optional<FileIdentity> fileIdentity(const std::string& path);

// One entry of a folder, its kind as lstat would tell it.
struct DirectoryEntry {
    enum class Kind { directory, symbolicLink, other };
    std::string name;
    Kind kind = Kind::other;
};

// The folder's entries without "." and ".."; absent when it cannot be opened (a link to a folder
// is not followed).
[[nodiscard]] std::optional<std::vector<DirectoryEntry>> listDirectory(const std::string& path);

// The mount points of this process's view of the file systems, from /proc/self/mountinfo;
// empty when it cannot be read.
[[nodiscard]] std::vector<std::string> mountPoints();

// The mount points a mountinfo text lists, octal escapes ("\040" for a space) decoded; lines
// that do not have the fields are passed over.
[[nodiscard]] std::vector<std::string> parseMountPoints(std::string_view mountinfo);

// Changes inside watched folders, as the kernel reports them (inotify). One watch per folder, on
// the folder itself, never through a link. The descriptor closes with the object, so a watch can
// never outlive the instance it was made on.
class DirectoryEvents {
public:
    struct Event {
        int watch = -1;
        std::string name; // the entry inside the watched folder; empty for the folder itself
        std::uint32_t cookie = 0; // pairs the two halves of a rename
        bool isDirectory = false;
        bool created = false;
        bool closedAfterWriting = false;
        bool movedIn = false;
        bool movedOut = false;
        bool deleted = false;
        bool attributesChanged = false;
        bool watchRemoved = false; // the folder went away or its watch was removed
        bool overflow = false;     // events were lost: whatever is watched must be looked at again
    };

    // How many folders one user may watch in all (fs.inotify.max_user_watches), shared by every
    // program the user runs; absent when it cannot be read.
    [[nodiscard]] static std::optional<std::size_t> userWatchLimit();

    // Absent when the kernel refuses a new instance (the per-user limit).
    [[nodiscard]] static std::unique_ptr<DirectoryEvents> open();
    ~DirectoryEvents();
    DirectoryEvents(const DirectoryEvents&) = delete;
    DirectoryEvents& operator=(const DirectoryEvents&) = delete;

    // Non-blocking; readable when events wait.
    [[nodiscard]] int descriptor() const { return descriptor_; }

    // The watch number, the same again for a folder already watched; absent when the path is no
    // folder, is a link, or the kernel's watch limit is reached.
    [[nodiscard]] std::optional<int> watchDirectory(const std::string& path);
    void removeWatch(int watch);

    // The events waiting now, in order, at most a bounded batch per call.
    [[nodiscard]] std::vector<Event> readAvailable();

private:
    explicit DirectoryEvents(int descriptor) : descriptor_(descriptor) {}
    int descriptor_;
};

} // namespace Platform
