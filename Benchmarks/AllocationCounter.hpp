#pragma once

#include <cstdint>

#include <benchmark/benchmark.h>

// Heap allocations made through operator new in this process (the benchmark executable
// replaces the global operator new to count them), so a benchmark can report how many
// allocations and bytes one iteration costs beside its time.
namespace BenchmarkSupport {

struct AllocationCount {
    std::uint64_t allocations = 0;
    std::uint64_t bytes = 0;
};

[[nodiscard]] AllocationCount allocationsSoFar();

// Heap bytes held through operator new (as malloc sized the blocks), and the most held at once
// since the last resetHeapPeak().
[[nodiscard]] std::uint64_t heapInUse();
[[nodiscard]] std::uint64_t heapPeak();
void resetHeapPeak();

// Measures the allocations of the state's timed iterations and reports them per iteration as
// the counters "allocs" and "allocBytes".
class AllocationReport {
public:
    explicit AllocationReport(benchmark::State& state);
    ~AllocationReport();

private:
    benchmark::State& state_;
    AllocationCount start_;
};

} // namespace BenchmarkSupport
