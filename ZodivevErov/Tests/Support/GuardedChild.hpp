#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Runs a piece of work in a forked child process under limits, so that a hang, a crash or a
// blow-up of memory is reported instead of taking the caller down with it.
namespace TestSupport {

struct ChildLimits {
    std::chrono::seconds wallClock{60};
    // Address-space limit in bytes; none when absent.
    std::optional<std::uint64_t> addressSpace;
};

struct ChildResult {
    enum class Kind { exited, signalled, timedOut };
    // The exit code of a child whose work threw.
    static constexpr int uncaught = 125;
    Kind kind = Kind::exited;
    // The exit code, or the signal that ended the child.
    int code = 0;
    double seconds = 0;
    // The child's peak resident memory.
    double peakMiB = 0;

    [[nodiscard]] std::string description() const;
};

// The child runs `work` and exits with what it returns (ChildResult::uncaught when it throws);
// nothing it does reaches the caller's process. The wall-clock limit is an alarm in the child.
[[nodiscard]] ChildResult runGuarded(const std::function<int()>& work, const ChildLimits& limits);

// 2 GiB, or none in a sanitizer build (the sanitizers reserve terabytes of address space).
[[nodiscard]] std::optional<std::uint64_t> childAddressSpaceLimit();

} // namespace TestSupport
