/*
 * Wraps the Linux calls for reading whole files, writing, extended attributes, file status, folder
 * listings, mount points and folder change events. Of the two ways to read, readRegularFile,
 * behind readSmallFile and readUnchangedFile, refuses a path that ends in a link, while
 * readTextFile follows it. Both check the status of the descriptor they have already opened, so
 * the file examined is the file read. DirectoryEvents owns one inotify descriptor: open creates
 * it, watchDirectory adds folders and readAvailable collects what has happened since.
 */
#include "Platform/Files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace Platform {

namespace {

// Reads to the end of the file; false when a read fails or more than `limit` bytes come.
bool readToEnd(int descriptor, std::string& text, std::size_t limit)
{
    // One byte more than the limit tells a file that grew since it was measured.
    text.resize(limit + 1);
    std::size_t length = 0;
    // A read may give fewer bytes than asked for, so the loop runs until the end of the file or a
    // full buffer. A full buffer means limit + 1 bytes came: with a limit of 64, a 65th byte makes
    // the result false.
    while (length < text.size()) {
        const auto count = ::read(descriptor, text.data() + length, text.size() - length);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) break;
        length += static_cast<std::size_t>(count);
    }
    text.resize(length);
    return length <= limit;
}

// The whole of a regular file, not followed through a link, whose status `accepts`; read into
// a fresh file buffer. Absent when it cannot be opened, is refused, or reads short.
template <class Accepts>
std::optional<std::vector<std::uint8_t>> readRegularFile(const std::string& path, Accepts accepts)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the status check then
    // refuses it. O_NOFOLLOW makes the open fail when the last component is a link.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> result;
    struct stat status {};
    // The negative-size test comes before accepts because readSmallFile's condition casts the size
    // to an unsigned type.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
        accepts(status)) {
        auto bytes = fileBuffer(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(descriptor, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR) continue;
            // An end of file here means the file shrank after it was measured. The buffer is then
            // not full and the result stays absent.
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        if (done == bytes.size()) result = std::move(bytes);
    }
    ::close(descriptor);
    return result;
}

} // namespace

// Marking the descriptor as gone makes a second call harmless. The outcome of the close is
// dropped; close() reports it.
void FileDescriptor::reset() noexcept
{
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

// The member is cleared first because Linux releases the number even when close reports an error,
// and closing it again could hit a file opened since. False also when nothing was open.
bool FileDescriptor::close() noexcept
{
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor >= 0 && ::close(descriptor) == 0;
}

// write may take only part of the data, so the view shrinks by what was taken. After false, some
// of the data may already be written. Empty data succeeds without a call.
bool writeAll(int descriptor, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(descriptor, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::optional<std::string> readExtendedAttribute(const std::string& path, const std::string& name)
{
    // A size of 0 asks only for the length. An attribute with an empty value counts as absent, as
    // it does in hasExtendedAttribute.
    const ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t read = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    // The value may change between the two calls: a shorter one gives a smaller count and a longer
    // one fails, and either gives nothing.
    if (read != length) return std::nullopt;
    return value;
}

bool hasExtendedAttribute(const std::string& path, const std::string& name)
{
    return ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0) > 0;
}

bool writeExtendedAttribute(const std::string& path, const std::string& name,
                            std::string_view value)
{
    // The flags of 0 create the attribute or replace its value. The call acts on a link itself,
    // not on its target, like the other attribute functions here.
    return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// The result is dropped, so the caller does not learn whether the attribute was there or could not
// be removed.
void removeExtendedAttribute(const std::string& path, const std::string& name)
{
    ::lremovexattr(path.c_str(), name.c_str());
}

// The order matters: reserve obtains the memory, the advice is given, and only then does resize
// write zeros. Memory already written would have received its ordinary pages before the advice
// came.
std::vector<std::uint8_t> fileBuffer(std::size_t size)
{
    constexpr std::uintptr_t hugePage = std::uintptr_t{1} << 21;
    std::vector<std::uint8_t> buffer;
    buffer.reserve(size);
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
    // The start is rounded up and the end down to 2 MiB, so only whole huge pages inside the
    // buffer are advised. A 6 MiB buffer starting at 3 MiB gives 4 to 8 MiB; a small buffer
    // usually gives an empty range and no call.
    const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (start + size) & ~(hugePage - 1);
    // Only advice: where the kernel has no huge pages to give, the buffer is as before.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    // Stays within the reserved capacity, so the buffer does not move away from the advised range.
    buffer.resize(size);
    return buffer;
}

// A file over the limit is refused whole, not cut short.
std::optional<std::vector<std::uint8_t>> readSmallFile(const std::string& path,
                                                       std::size_t maxBytes)
{
    return readRegularFile(path, [&](const struct stat& status) {
        return static_cast<std::size_t>(status.st_size) <= maxBytes;
    });
}

std::optional<FileStatus> linkStatus(const std::string& path)
{
    // lstat describes a link itself, so a link to a regular file is not reported as regular.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return FileStatus{S_ISREG(status.st_mode), status.st_size, status.st_blocks,
                      status.st_mtim,          status.st_ino,  status.st_ctim};
}

bool isOnFUSE(const std::string& path)
{
    constexpr decltype(statfs::f_type) fuseMagic = 0x65735546;
    struct statfs system {};
    // statfs follows links. A failed call also gives false, so false does not prove that the path
    // is on another file system.
    return ::statfs(path.c_str(), &system) == 0 && system.f_type == fuseMagic;
}

std::optional<std::vector<std::uint8_t>>
readUnchangedFile(const std::string& path, std::int64_t size, const std::timespec& modification)
{
    // No file has a negative size, so the open is spared.
    if (size < 0) return std::nullopt;
    // Size and modification time, down to the nanosecond, must equal what the caller recorded
    // earlier; any difference gives nothing.
    return readRegularFile(path, [&](const struct stat& status) {
        return status.st_size == size && status.st_mtim.tv_sec == modification.tv_sec &&
               status.st_mtim.tv_nsec == modification.tv_nsec;
    });
}

std::optional<std::string> readTextFile(const std::filesystem::path& path, std::size_t maxBytes)
{
    // O_NONBLOCK avoids waiting on a FIFO, and O_NOCTTY keeps a terminal from becoming the
    // controlling one before the status check refuses it.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) return std::nullopt;
    std::string text;
    struct stat info {};
    // The size check only refuses large files early. Files under /proc report size 0 whatever they
    // hold, so readToEnd enforces the limit on the bytes that really come.
    const bool complete = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
                          static_cast<std::uint64_t>(info.st_size) <= maxBytes &&
                          readToEnd(descriptor, text, maxBytes);
    ::close(descriptor);
    if (!complete) return std::nullopt;
    return text;
}

std::optional<FileIdentity> fileIdentity(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    // Inode numbers repeat between file systems, so the device is part of the identity. For a link
    // it is the link's own.
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

std::optional<std::vector<DirectoryEntry>> listDirectory(const std::string& path)
{
    const int descriptor =
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return std::nullopt;
    // On success the stream takes over the descriptor and closedir closes it; on failure it is
    // still ours to close.
    DIR* folder = ::fdopendir(descriptor);
    if (folder == nullptr) {
        ::close(descriptor);
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        // Some file systems leave the type out of the entry, so it is asked for relative to the
        // open folder, without following links. If that fails too, the entry is listed as other.
        if (type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
        }
        const auto kind = type == DT_DIR   ? DirectoryEntry::Kind::directory
                          : type == DT_LNK ? DirectoryEntry::Kind::symbolicLink
                                           : DirectoryEntry::Kind::other;
        entries.push_back({std::string(name), kind});
    }
    ::closedir(folder);
    return entries;
}

std::vector<std::string> mountPoints()
{
    constexpr std::size_t maxBytes = std::size_t{4} << 20;
    const auto text = readTextFile("/proc/self/mountinfo", maxBytes);
    // An unreadable table gives the same empty list as a table without usable lines.
    return text ? parseMountPoints(*text) : std::vector<std::string>{};
}

// A line: mount id, parent id, major:minor, root, mount point, options, ... The kernel writes
// space, tab, newline and backslash in a path as three octal digits after a backslash.
std::vector<std::string> parseMountPoints(std::string_view mountinfo)
{
    const auto decoded = [](std::string_view field) {
        std::string text;
        for (std::size_t at = 0; at < field.size(); ++at) {
            // Checks the bound as well as the digit, so an escape cut off at the end of the field
            // is not read past.
            const auto isOctal = [&](std::size_t i) {
                return i < field.size() && field[i] >= '0' && field[i] <= '7';
            };
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal
            // digits after it is kept as it is.
            if (field[at] == '\\' && isOctal(at + 1) && isOctal(at + 2) && isOctal(at + 3)) {
                text.push_back(static_cast<char>((field[at + 1] - '0') * 64 +
                                                 (field[at + 2] - '0') * 8 +
                                                 (field[at + 3] - '0')));
                at += 3;
            } else {
                text.push_back(field[at]);
            }
        }
        return text;
    };
    std::vector<std::string> points;
    std::size_t start = 0;
    while (start < mountinfo.size()) {
        std::size_t end = mountinfo.find('\n', start);
        if (end == std::string_view::npos) end = mountinfo.size();
        const std::string_view line = mountinfo.substr(start, end - start);
        // On a last line without a newline this goes past the end of the text, which ends the
        // loop.
        start = end + 1;
        std::size_t fieldStart = 0;
        // Steps over four spaces to reach the fifth field. In "36 35 98:0 / /mnt rw" the start
        // moves to 3, 6, 11 and 13, where "/mnt" begins. A line with fewer fields ends with npos
        // and is skipped.
        for (int field = 0; field < 4 && fieldStart != std::string_view::npos; ++field) {
            fieldStart = line.find(' ', fieldStart);
            if (fieldStart != std::string_view::npos) ++fieldStart;
        }
        if (fieldStart == std::string_view::npos) continue;
        const std::size_t fieldEnd = line.find(' ', fieldStart);
        // Other fields follow the mount point in a whole line, so one that ends right after it is
        // taken as cut off.
        if (fieldEnd == std::string_view::npos) continue;
        points.push_back(decoded(line.substr(fieldStart, fieldEnd - fieldStart)));
    }
    return points;
}

std::optional<std::size_t> DirectoryEvents::userWatchLimit()
{
    const auto text = readTextFile("/proc/sys/fs/inotify/max_user_watches", 64);
    if (!text) return std::nullopt;
    std::size_t limit = 0;
    const char* end = text->data() + text->size();
    const auto [after, error] = std::from_chars(text->data(), end, limit);
    // Parsing stops at the first character that is no digit, so the newline in "8192\n" does no
    // harm. A number too large for the type gives nothing.
    if (error != std::errc{} || after == text->data()) return std::nullopt;
    return limit;
}

std::unique_ptr<DirectoryEvents> DirectoryEvents::open()
{
    // The descriptor must not block: readAvailable reads until nothing is left, and its last read
    // would otherwise wait for the next change.
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) return nullptr;
    return std::unique_ptr<DirectoryEvents>(new DirectoryEvents(descriptor));
}

// Closing the inotify descriptor also ends all its watches.
DirectoryEvents::~DirectoryEvents()
{
    ::close(descriptor_);
}

std::optional<int> DirectoryEvents::watchDirectory(const std::string& path)
{
    // IN_ONLYDIR makes the call fail for anything but a folder, and IN_DONT_FOLLOW keeps it from
    // watching the target of a link. Adding a folder that is already watched returns the same
    // watch number.
    constexpr std::uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_CREATE |
                                   IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR | IN_DONT_FOLLOW;
    const int watch = ::inotify_add_watch(descriptor_, path.c_str(), mask);
    if (watch < 0) return std::nullopt;
    return watch;
}

// The kernel answers with a final event that readAvailable reports as watchRemoved. Events queued
// earlier may still arrive under this number.
void DirectoryEvents::removeWatch(int watch)
{
    ::inotify_rm_watch(descriptor_, watch);
}

std::vector<DirectoryEvents::Event> DirectoryEvents::readAvailable()
{
    // A few buffers per call: a folder that never stops changing cannot hold the caller forever;
    // what is left makes the descriptor readable again.
    constexpr int maxReads = 16;
    alignas(inotify_event) std::array<char, 65536> buffer;
    std::vector<Event> events;
    for (int reads = 0; reads < maxReads; ++reads) {
        const ssize_t length = ::read(descriptor_, buffer.data(), buffer.size());
        if (length < 0 && errno == EINTR) continue;
        // An empty queue makes the read fail at once, which is the normal way out. An interrupted
        // read is retried but uses up one of the rounds.
        if (length <= 0) break;
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= static_cast<std::size_t>(length)) {
            inotify_event header{};
            // The header is copied out instead of being read through a cast pointer into the char
            // array.
            std::memcpy(&header, buffer.data() + offset, sizeof header);
            // The next record starts after the header and its padded name: with a 16-byte header
            // and a name field of 16 bytes, 32 bytes further on.
            const std::size_t end = offset + sizeof header + header.len;
            if (end > static_cast<std::size_t>(length)) break;
            Event event;
            event.watch = header.wd;
            // The name is padded with NULs to the record's length.
            event.name = std::string(buffer.data() + offset + sizeof header,
                                     ::strnlen(buffer.data() + offset + sizeof header, header.len));
            // The two halves of a rename, movedOut and movedIn, carry the same cookie, which lets
            // the caller pair them.
            event.cookie = header.cookie;
            event.isDirectory = (header.mask & IN_ISDIR) != 0;
            event.created = (header.mask & IN_CREATE) != 0;
            event.closedAfterWriting = (header.mask & IN_CLOSE_WRITE) != 0;
            event.movedIn = (header.mask & IN_MOVED_TO) != 0;
            event.movedOut = (header.mask & IN_MOVED_FROM) != 0;
            event.deleted = (header.mask & IN_DELETE) != 0;
            event.attributesChanged = (header.mask & IN_ATTRIB) != 0;
            // Set after removeWatch, and also when the folder itself is deleted or its file system
            // unmounted; the watch number is then dead.
            event.watchRemoved = (header.mask & IN_IGNORED) != 0;
            // The kernel's queue was full and events were lost. This one belongs to no folder and
            // its watch is -1.
            event.overflow = (header.mask & IN_Q_OVERFLOW) != 0;
            events.push_back(std::move(event));
            offset = end;
        }
    }
    return events;
}

} // namespace Platform
