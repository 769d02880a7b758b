#include "Platform/ProcessConfinement.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace Platform::Process {

namespace {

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

// The rule set's attributes as Landlock's sixth version reads them; this system's headers know
// only the first field. An older kernel takes the longer form as long as the fields it does not
// know are zero.
struct RuleSetAttributes {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

// Keeps a program from connecting to an abstract Unix socket and from signalling a process
// outside its own confinement (from the sixth version on).
constexpr std::uint64_t scopeAbstractUnixSocket = std::uint64_t{1} << 0;
constexpr std::uint64_t scopeSignal = std::uint64_t{1} << 1;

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

// Every socket call fails with EACCES: the renderer makes none, and a Unix socket would reach the
// user's session bus, which starts programs outside the confinement. A ring of io_uring could
// make calls this filter cannot see, and a call of another architecture's numbering (x32, i386
// on x86-64) could name another call by this one's number: both are refused too.
constexpr std::array<sock_filter, 10> systemCallFilter = {{
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nativeArchitecture, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#if defined(__x86_64__)
    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 4, 0),
#else
    BPF_JUMP(BPF_JMP | BPF_JA, 0, 0, 0),
#endif
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 3, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 2, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socketpair, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
}};

} // namespace

bool canConfineFiles()
{
    return detail::landlockVersion() >= 1;
}

namespace detail {

long landlockVersion()
{
    const long version =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version < 0 ? 0 : version;
}

int landlockRules(const Confinement& confinement)
{
    const long version = landlockVersion();
    if (version < 1) return -1;
    RuleSetAttributes attributes;
    attributes.handledAccessFs = handledAccess(version);
    if (version >= scopingVersion) attributes.scoped = scopeAbstractUnixSocket | scopeSignal;
    const int rules =
        static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (rules < 0) return -1;
    for (const auto& path : confinement.readable)
        allow(rules, path, readAccess, attributes.handledAccessFs);
    for (const auto& path : confinement.writable)
        allow(rules, path, readAccess | writeAccess, attributes.handledAccessFs);
    return rules;
}

bool confineSelf(int rules) noexcept
{
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (rules >= 0 && ::syscall(SYS_landlock_restrict_self, rules, 0) != 0) return false;
    const sock_fprog program{static_cast<unsigned short>(systemCallFilter.size()),
                             const_cast<sock_filter*>(systemCallFilter.data())};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

} // namespace detail

} // namespace Platform::Process
