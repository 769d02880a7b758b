#pragma once

#include <fstream>
#include <string>

// The process's resident memory from /proc, for benchmarks that report how far a case raised it.
namespace ResidentMemory {

// A kilobyte figure of /proc/self/status ("VmRSS", "VmHWM").
inline double statusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
    }
    return 0;
}

// Resets the peak resident size to the current one.
inline void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace ResidentMemory
