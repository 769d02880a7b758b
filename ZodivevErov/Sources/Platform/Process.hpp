#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Child processes of the helper: other programs run on the user's behalf.
namespace Platform::Process {

// Starts the program (an absolute path, no search) with the arguments, its standard streams on
// /dev/null and no other descriptor of ours, and waits until it exits. The exit status is not
// read; false when the program could not be started.
bool runAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// What a confined program may reach: no new privileges, no socket of any family (socket and
// socketpair fail with EACCES), only the given environment, and, where the kernel offers
// Landlock, no file but those below `readable` (which it may also run) and `writable`; where it
// offers Landlock's scopes (Linux 6.12), neither an abstract Unix socket nor a signal to a
// process outside the confinement either. Paths that do not exist are passed over.
struct Confinement {
    std::vector<std::string> environment; // "NAME=value" each
    std::vector<std::filesystem::path> readable;
    std::vector<std::filesystem::path> writable;
};

// Whether the kernel can keep a confined program from opening files (Landlock).
[[nodiscard]] bool canConfineFiles();

// What a program run by runLimited may use. The core file size is always 0.
struct Limits {
    // RLIMIT_AS in bytes; none when absent.
    std::optional<std::uint64_t> addressSpace;
    // RLIMIT_CPU: the program gets SIGXCPU when it has used this much, which ends it unless it
    // catches the signal, and SIGKILL a second later.
    std::chrono::seconds processorTime{10};
    // Wall-clock time from the start until the output is complete and the program has exited.
    std::chrono::milliseconds deadline{15000};
    // The most standard output kept.
    std::size_t maxOutputBytes = 4u << 20;
    // None: this process's environment, and the program may reach whatever the user may.
    std::optional<Confinement> confinement;
};

struct LimitedRun {
    enum class Ending {
        exited,        // `code` is the exit status
        signalled,     // `code` is the signal that ended it
        timedOut,      // it had not finished its output and exited by the deadline
        outputTooLong, // it wrote more than maxOutputBytes
        failed,        // no pipe or process could be made, or it could not be waited for
    };
    Ending ending = Ending::failed;
    int code = 0;
    // Everything it wrote to its standard output, up to maxOutputBytes.
    std::vector<std::uint8_t> output;

    [[nodiscard]] bool succeeded() const { return ending == Ending::exited && code == 0; }
    // For a log line: "exit status 3", "signal 11", "timed out", ...
    [[nodiscard]] std::string description() const;
};

// Runs the program (an absolute path, no search; it may not exist, which ends in exit status 127)
// with the arguments and this process's environment, or the confinement's, under the limits, its
// standard output captured and its standard input and error on /dev/null, no other descriptor of
// ours open. Once its output has ended and it has exited, at the deadline, or past maxOutputBytes
// the program is killed and waited for, so no process is left behind whatever the ending. Safe to
// call from several threads at once: the child calls nothing but async-signal-safe functions
// between fork and exec.
[[nodiscard]] LimitedRun runLimited(const std::filesystem::path& program,
                                    const std::vector<std::string>& arguments,
                                    const Limits& limits);

} // namespace Platform::Process
