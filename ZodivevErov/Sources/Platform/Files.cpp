#include "Platform/Files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Platform {

std::optional<std::string> readExtendedAttribute(const std::string& path, const std::string& name)
{
    const ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t read = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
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
    return ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

void removeExtendedAttribute(const std::string& path, const std::string& name)
{
    ::lremovexattr(path.c_str(), name.c_str());
}

std::optional<FileTimes> fileTimes(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return FileTimes{status.st_atim, status.st_mtim};
}

void restoreFileTimes(const std::string& path, const FileTimes& times)
{
    const std::timespec both[2] = {times.access, times.modification};
    ::utimensat(AT_FDCWD, path.c_str(), both, AT_SYMLINK_NOFOLLOW);
}

std::optional<std::vector<std::uint8_t>> readSmallFile(const std::string& path,
                                                       std::size_t maxBytes)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> result;
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
        static_cast<std::size_t>(status.st_size) <= maxBytes) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::read(descriptor, bytes.data() + done, bytes.size() - done);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        if (done == bytes.size()) result = std::move(bytes);
    }
    ::close(descriptor);
    return result;
}

std::optional<FileStatus> linkStatus(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return FileStatus{S_ISREG(status.st_mode), status.st_size, status.st_blocks, status.st_mtim};
}

bool isOnFUSE(const std::string& path)
{
    constexpr decltype(statfs::f_type) fuseMagic = 0x65735546;
    struct statfs system {};
    return ::statfs(path.c_str(), &system) == 0 && system.f_type == fuseMagic;
}

} // namespace Platform
