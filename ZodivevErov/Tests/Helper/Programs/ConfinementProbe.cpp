// ze-confinement-probe INPUT OTHER
//
// Stands in for the document icon renderer to show what its confinement lets it do: writes one
// line "input=E other=E inet=E inet6=E unix=E", where E is 0 when opening the input file, opening
// the other file, or making a socket of that family succeeded, and the errno otherwise.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return 64;
    std::printf("input=%d other=%d inet=%d inet6=%d unix=%d\n", opened(argv[1]), opened(argv[2]),
                socketOf(AF_INET), socketOf(AF_INET6), socketOf(AF_UNIX));
    return 0;
}
