// ze-confinement-probe INPUT OTHER SOCKET-PATH ABSTRACT-NAME SHARED-FOLDER
//
// Stands in for the document icon renderer to show what its confinement lets it do. Writes one
// line of NAME=E pairs, where E is 0 when the attempt succeeded and the errno otherwise:
//   input, other       opening the input file, another file
//   inet, inet6, unix  making a socket of that family
//   pair               making a pair of connected Unix sockets
//   connect, abstract  connecting to the Unix socket listening at the path, at the abstract name
//                      (given with a leading '@')
//   signal             signalling the parent (with signal 0, which only asks for permission)
//   cache, shared      making a file in the font cache of its cache home, in the shared folder

#include "UnixAddress.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int opened(const char* path)
{
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    ::close(descriptor);
    return 0;
}

int socketOf(int family)
{
    const int descriptor = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return errno;
    ::close(descriptor);
    return 0;
}

int socketPair()
{
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
}

int connected(const char* name)
{
    const auto address = UnixAddress::of(name);
    if (!address) return ENAMETOOLONG;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return errno;
    const int error = ::connect(descriptor, address->get(), address->length) == 0 ? 0 : errno;
    ::close(descriptor);
    return error;
}

int signalledParent()
{
    return ::kill(::getppid(), 0) == 0 ? 0 : errno;
}

int madeFileIn(const std::string& folder)
{
    const std::string path = folder + "/probe";
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) return errno;
    ::close(descriptor);
    ::unlink(path.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) return 64;
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    const int cache = cacheHome ? madeFileIn(std::string(cacheHome) + "/fontconfig") : ENOENT;
    std::printf("input=%d other=%d inet=%d inet6=%d unix=%d pair=%d connect=%d abstract=%d "
                "signal=%d cache=%d shared=%d\n",
                opened(argv[1]), opened(argv[2]), socketOf(AF_INET), socketOf(AF_INET6),
                socketOf(AF_UNIX), socketPair(), connected(argv[3]), connected(argv[4]),
                signalledParent(), cache, madeFileIn(argv[5]));
    return 0;
}
