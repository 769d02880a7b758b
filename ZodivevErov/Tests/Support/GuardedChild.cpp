/*
 * Forks, runs the work in the child under an alarm and an optional address-space limit, and turns
 * the child's wait status and resource usage into a result. The limits are set after the fork, so
 * the caller keeps its own. The work's return value travels as an exit status, of which only the
 * low eight bits arrive.
 */
#include "Support/GuardedChild.hpp"

#include "Platform/Sanitizer.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

std::string ChildResult::description() const
{
    switch (kind) {
    case Kind::exited:
        // Work that itself returns 125 reads the same as work that threw.
        if (code == uncaught) return "ended by an exception that was not caught";
        return "exited with " + std::to_string(code);
    case Kind::signalled: return "ended by signal " + std::to_string(code);
    case Kind::timedOut: return "still running after its time limit";
    }
    return "";
}

ChildResult runGuarded(const std::function<int()>& work, const ChildLimits& limits)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        if (limits.addressSpace) {
            const rlimit limit{*limits.addressSpace, *limits.addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
        alarm(static_cast<unsigned>(limits.wallClock.count()));
        int code = 0;
        try {
            code = work();
        } catch (...) {
            code = ChildResult::uncaught;
        }
        // Unlike exit, this does not flush stdio buffers copied from the parent, whose pending
        // output would otherwise appear twice.
        _exit(code);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        // EINTR means a signal interrupted the wait; the child still has to be reaped.
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    }
    ChildResult result;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux reports ru_maxrss in KiB.
    result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024;
    if (WIFEXITED(status)) {
        result.code = WEXITSTATUS(status);
    } else {
        result.code = WTERMSIG(status);
        result.kind =
            result.code == SIGALRM ? ChildResult::Kind::timedOut : ChildResult::Kind::signalled;
    }
    return result;
}

std::optional<std::uint64_t> childAddressSpaceLimit()
{
    if (Platform::addressSanitized) return std::nullopt;
    return std::uint64_t{2} << 30;
}

} // namespace TestSupport
