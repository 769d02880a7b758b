#include "Platform/ProcessConfinement.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace Platform::Process {

namespace {

// The Landlock interface version the kernel offers; 0 without Landlock.
long landlockVersion()
{
    const long version =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version < 0 ? 0 : version;
}

constexpr std::uint64_t fileAccess =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_EXECUTE;

// Every file-system right the kernel knows, so that all of them are refused unless a rule grants
// them; later versions add rights that an older rule set would leave open.
std::uint64_t handledAccess(long version)
{
    std::uint64_t access =
        fileAccess | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR |
        LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
        LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
        LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (version >= 2) access |= LANDLOCK_ACCESS_FS_REFER;
    // Rights newer than the headers of this system are numbered on: truncation (3), device
    // control (5).
    if (version >= 3) access |= std::uint64_t{1} << 14;
    if (version >= 5) access |= std::uint64_t{1} << 15;
    return access;
}

constexpr std::uint64_t readAccess =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_EXECUTE;

// Writing below a folder: changing, making and removing files, the way a cache replaces its own.
constexpr std::uint64_t writeAccess = LANDLOCK_ACCESS_FS_WRITE_FILE |
                                      LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_REG |
                                      LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                      LANDLOCK_ACCESS_FS_REFER | (std::uint64_t{1} << 14);

// Adds the rights below the path; a path that cannot be opened is passed over.
void allow(int rules, const std::filesystem::path& path, std::uint64_t access,
           std::uint64_t handled)
{
    const FileDescriptor beneath(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (beneath.get() < 0) return;
    struct stat status {};
    if (::fstat(beneath.get(), &status) != 0) return;
    // A file takes only the rights that apply to a file; the kernel refuses the others.
    if (!S_ISDIR(status.st_mode)) access &= fileAccess | (std::uint64_t{1} << 14);
    landlock_path_beneath_attr rule{};
    rule.allowed_access = access & handled;
    rule.parent_fd = beneath.get();
    (void)::syscall(SYS_landlock_add_rule, rules, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
}

#if defined(__x86_64__)
constexpr std::uint32_t nativeArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t nativeArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif

constexpr std::uint32_t lowWordOfFirstArgument =
    offsetof(seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4);

// socket(AF_INET or AF_INET6, ...) fails with EACCES; a ring of io_uring could open one where
// this filter cannot see it, and a call of another architecture's numbering (x32, i386 on
// x86-64) could name another call by this one's number: both are refused too.
constexpr std::array<sock_filter, 13> socketFilter = {{
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nativeArchitecture, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__x86_64__)
    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 7, 0),
#else
    BPF_JUMP(BPF_JMP | BPF_JA, 0, 0, 0),
#endif
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 6, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, lowWordOfFirstArgument),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 2, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
}};

} // namespace

bool canConfineFiles()
{
    return landlockVersion() >= 1;
}

namespace detail {

int fileRules(const Confinement& confinement)
{
    const long version = landlockVersion();
    if (version < 1) return -1;
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = handledAccess(version);
    const int rules =
        static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (rules < 0) return -1;
    for (const auto& path : confinement.readable)
        allow(rules, path, readAccess, attributes.handled_access_fs);
    for (const auto& path : confinement.writable)
        allow(rules, path, readAccess | writeAccess, attributes.handled_access_fs);
    return rules;
}

bool confineSelf(int fileRules) noexcept
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (fileRules >= 0 && ::syscall(SYS_landlock_restrict_self, fileRules, 0) != 0) return false;
    const sock_fprog program{static_cast<unsigned short>(socketFilter.size()),
                             const_cast<sock_filter*>(socketFilter.data())};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

} // namespace detail

} // namespace Platform::Process
