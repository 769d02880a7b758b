#include "Platform/Process.hpp"

#include "Platform/Files.hpp"
#include "Platform/ProcessConfinement.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>

extern char** environ;

namespace Platform::Process {

namespace {

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    [[nodiscard]] posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// Texts as the null-terminated array of C strings that exec takes, made before any fork: the
// child of a threaded process may not allocate.
class CStringArray {
public:
    explicit CStringArray(std::vector<std::string> texts) : texts_(std::move(texts))
    {
        for (auto& text : texts_)
            pointers_.push_back(text.data());
        pointers_.push_back(nullptr);
    }
    CStringArray(const CStringArray&) = delete;
    CStringArray& operator=(const CStringArray&) = delete;
    [[nodiscard]] char* const* get() const { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

CStringArray commandLine(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments)
{
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    return CStringArray(std::move(texts));
}

CStringArray currentEnvironment()
{
    std::vector<std::string> texts;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        texts.emplace_back(*entry);
    return CStringArray(std::move(texts));
}

// A close-on-exec copy numbered 3 or above, so that moving the child's descriptors onto the
// standard streams never overwrites one of them (a helper started with a closed stream would
// otherwise get its pipe as number 0, 1 or 2). Takes over the descriptor; -1 on failure.
int aboveStandardStreams(int descriptor)
{
    if (descriptor < 0 || descriptor > STDERR_FILENO) return descriptor;
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(descriptor);
    return moved;
}

// Our limit, or the current hard limit when that is lower (it cannot be raised).
rlimit limitOf(int resource, rlim_t wanted)
{
    rlimit current{};
    if (::getrlimit(resource, &current) == 0 && current.rlim_max != RLIM_INFINITY)
        wanted = std::min(wanted, current.rlim_max);
    return {wanted, wanted};
}

// The soft limit lies a second below the hard one, so that a program stopped by it ends by
// SIGXCPU: at the hard limit the kernel sends SIGKILL, which anyone could have sent.
rlimit processorTimeLimit(std::chrono::seconds limit)
{
    const auto seconds = static_cast<rlim_t>(limit.count());
    rlimit result = limitOf(RLIMIT_CPU, seconds + 1);
    result.rlim_cur = std::min(seconds, result.rlim_max);
    return result;
}

// Everything the child needs, made before the fork.
struct ChildSetup {
    const char* program;
    char* const* argv;
    char* const* envp;
    int output;
    int devNull;
    bool limitAddressSpace;
    rlimit addressSpace;
    rlimit processorTime;
    rlimit coreSize;
    bool confined;
    int landlockRules; // -1: none
};

// Runs in the child of a fork: async-signal-safe calls only. A limit that cannot be set stops the
// child before it runs the program.
[[noreturn]] void execInChild(const ChildSetup& setup)
{
    if ((setup.limitAddressSpace && ::setrlimit(RLIMIT_AS, &setup.addressSpace) != 0) ||
        ::setrlimit(RLIMIT_CPU, &setup.processorTime) != 0 ||
        ::setrlimit(RLIMIT_CORE, &setup.coreSize) != 0)
        ::_exit(126);
    if (::dup2(setup.output, STDOUT_FILENO) < 0 || ::dup2(setup.devNull, STDIN_FILENO) < 0 ||
        ::dup2(setup.devNull, STDERR_FILENO) < 0)
        ::_exit(126);
    if (setup.confined && !detail::confineSelf(setup.landlockRules)) ::_exit(126);
    // Descriptors that other threads opened without close-on-exec must not reach the program.
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    ::execve(setup.program, setup.argv, setup.envp);
    ::_exit(127);
}

using Clock = std::chrono::steady_clock;

// Waits until the descriptor is readable or the deadline passes: 1 when it is, 0 at the
// deadline, -1 when poll fails.
int awaitReadable(int descriptor, Clock::time_point deadline)
{
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return 0;
        pollfd ready{descriptor, POLLIN, 0};
        const int count =
            ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
        if (count < 0 && errno == EINTR) continue;
        if (count != 0) return count < 0 ? -1 : 1;
    }
}

// Reads the child's output until it ends, the deadline passes or it grows past the limit.
LimitedRun::Ending collectOutput(int descriptor, Clock::time_point deadline, const Limits& limits,
                                 std::vector<std::uint8_t>& output)
{
    std::array<std::uint8_t, std::size_t{64} << 10> buffer{};
    while (true) {
        const int ready = awaitReadable(descriptor, deadline);
        if (ready == 0) return LimitedRun::Ending::timedOut;
        if (ready < 0) return LimitedRun::Ending::failed;
        const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return LimitedRun::Ending::failed;
        if (got == 0) return LimitedRun::Ending::exited;
        if (static_cast<std::size_t>(got) > limits.maxOutputBytes - output.size())
            return LimitedRun::Ending::outputTooLong;
        output.insert(output.end(), buffer.begin(), buffer.begin() + got);
    }
}

} // namespace

bool runAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    FileActions actions;
    if (::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
            0 ||
        ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY,
                                           0) != 0 ||
        ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY,
                                           0) != 0 ||
        // Descriptors opened elsewhere without close-on-exec must not leak into the child.
        ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0)
        return false;

    const std::string path = program.string();
    const CStringArray argv = commandLine(program, arguments);
    pid_t child = -1;
    if (::posix_spawn(&child, path.c_str(), actions.get(), nullptr, argv.get(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

std::string LimitedRun::description() const
{
    switch (ending) {
    case Ending::exited: return "exited with status " + std::to_string(code);
    case Ending::signalled: return "ended by signal " + std::to_string(code);
    case Ending::timedOut: return "still running at its deadline";
    case Ending::outputTooLong: return "wrote more than its output limit";
    case Ending::failed: return "could not be run";
    }
    return "";
}

LimitedRun runLimited(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments, const Limits& limits)
{
    LimitedRun run;
    const std::string path = program.string();
    const CStringArray argv = commandLine(program, arguments);
    const CStringArray envp =
        limits.confinement ? CStringArray(limits.confinement->environment) : currentEnvironment();
    const FileDescriptor landlockRules(
        limits.confinement ? detail::landlockRules(*limits.confinement) : -1);

    const FileDescriptor devNull(aboveStandardStreams(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    int ends[2] = {-1, -1};
    if (devNull.get() < 0 || ::pipe2(ends, O_CLOEXEC) != 0) return run;
    const FileDescriptor readEnd(aboveStandardStreams(ends[0]));
    FileDescriptor writeEnd(aboveStandardStreams(ends[1]));
    if (readEnd.get() < 0 || writeEnd.get() < 0) return run;

    const ChildSetup setup{
        .program = path.c_str(),
        .argv = argv.get(),
        .envp = envp.get(),
        .output = writeEnd.get(),
        .devNull = devNull.get(),
        .limitAddressSpace = limits.addressSpace.has_value(),
        .addressSpace = limitOf(RLIMIT_AS, limits.addressSpace.value_or(RLIM_INFINITY)),
        .processorTime = processorTimeLimit(limits.processorTime),
        .coreSize = {0, 0},
        .confined = limits.confinement.has_value(),
        .landlockRules = landlockRules.get(),
    };
    const auto deadline = Clock::now() + limits.deadline;
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) execInChild(setup);
    writeEnd.reset();

    run.ending = collectOutput(readEnd.get(), deadline, limits, run.output);
    // The output ends while the program is still exiting; it is given until the deadline to
    // finish, so that its own exit status is read and not the kill's.
    if (run.ending == LimitedRun::Ending::exited) {
        // glibc 2.36's pidfd_open is declared without C linkage for C++, so the call is made
        // directly.
        const FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
        const int exited = process.get() < 0 ? -1 : awaitReadable(process.get(), deadline);
        if (exited <= 0)
            run.ending = exited == 0 ? LimitedRun::Ending::timedOut : LimitedRun::Ending::failed;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    pid_t waited = -1;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (run.ending != LimitedRun::Ending::exited) return run;
    if (waited != child) {
        run.ending = LimitedRun::Ending::failed;
    } else if (WIFSIGNALED(status)) {
        run.ending = LimitedRun::Ending::signalled;
        run.code = WTERMSIG(status);
    } else {
        run.code = WEXITSTATUS(status);
    }
    return run;
}

} // namespace Platform::Process
