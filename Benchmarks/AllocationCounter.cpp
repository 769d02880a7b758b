#include "AllocationCounter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> allocationCount{0};
std::atomic<std::uint64_t> allocatedBytes{0};

} // namespace

// libstdc++ routes the array and nothrow forms through this one.
void* operator new(std::size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace BenchmarkSupport {

AllocationCount allocationsSoFar()
{
    return {allocationCount.load(std::memory_order_relaxed),
            allocatedBytes.load(std::memory_order_relaxed)};
}

AllocationReport::AllocationReport(benchmark::State& state)
    : state_(state), start_(allocationsSoFar())
{
}

AllocationReport::~AllocationReport()
{
    const auto end = allocationsSoFar();
    const auto perIteration = benchmark::Counter::kAvgIterations;
    state_.counters["allocs"] =
        benchmark::Counter(static_cast<double>(end.allocations - start_.allocations), perIteration);
    state_.counters["allocBytes"] =
        benchmark::Counter(static_cast<double>(end.bytes - start_.bytes), perIteration);
}

} // namespace BenchmarkSupport
