#pragma once

#include <chrono>
#include <cstdint>

#include <sys/types.h>

#include "Witness.hpp"

// poppler drawing the files the oracle hands it, in one long-lived child process: a file and a
// scale go in through a pipe, a status and both media's pages come back. Each file gets the
// limits of one renderer run; a crash, a hang or a blow-up of memory ends the process, fails
// that file's view and a new process takes the next file. Starting a process per file would
// cost more than drawing the file.
namespace RenderOracle {

class PopplerProcess {
public:
    struct Limits {
        std::chrono::seconds wallClock;
        std::chrono::seconds processorTime;
        // RLIMIT_AS of the process (not set under AddressSanitizer).
        std::uint64_t addressSpace;
    };

    explicit PopplerProcess(Limits limits) : limits_(limits) {}
    ~PopplerProcess() { (void)stop(); }
    PopplerProcess(const PopplerProcess&) = delete;
    PopplerProcess& operator=(const PopplerProcess&) = delete;

    [[nodiscard]] View render(const Bytes& pdf, double scale);

private:
    [[nodiscard]] bool running() const { return child_ > 0; }
    bool start();
    // Ends the process; says how it ended ("ended by signal 11").
    std::string stop();
    bool receive(void* data, std::size_t size, std::chrono::steady_clock::time_point deadline);

    Limits limits_;
    pid_t child_ = -1;
    int requests_ = -1;
    int replies_ = -1;
    int served_ = 0;
};

} // namespace RenderOracle
