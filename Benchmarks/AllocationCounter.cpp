/*
 * Replaces the global operator new and delete so that each block updates process-wide atomic
 * counters. The allocation count and requested bytes only grow, so AllocationReport subtracts its
 * first reading from its last. The bytes in use rise and fall, and the peak follows their highest
 * value until it is reset.
 */
#include "AllocationCounter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

std::atomic<std::uint64_t> allocationCount{0};
std::atomic<std::uint64_t> allocatedBytes{0};
std::atomic<std::uint64_t> bytesInUse{0};
std::atomic<std::uint64_t> peakInUse{0};

void held(void* memory)
{
    // The usable size is counted, not the requested one, because delete can ask malloc for that
    // figure again from the pointer alone.
    const auto size = malloc_usable_size(memory);
    const auto now = bytesInUse.fetch_add(size, std::memory_order_relaxed) + size;
    auto peak = peakInUse.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once another thread has stored a higher
    // value.
    while (now > peak && !peakInUse.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void released(void* memory)
{
    if (memory != nullptr) {
        bytesInUse.fetch_sub(malloc_usable_size(memory), std::memory_order_relaxed);
    }
}

} // namespace

// libstdc++ routes the array and nothrow forms through this one.
void* operator new(std::size_t size)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory here.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        held(memory);
        return memory;
    }
    throw std::bad_alloc();
}

// Not inlined: where the map code of this file would inline it, g++ 12 pairs its free with the
// operator new above and warns of a mismatch.
[[gnu::noinline]] void operator delete(void* memory) noexcept
{
    // Must come before free, which makes the block's size unreadable.
    released(memory);
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    ::operator delete(memory);
}

namespace BenchmarkSupport {

AllocationCount allocationsSoFar()
{
    return {allocationCount.load(std::memory_order_relaxed),
            allocatedBytes.load(std::memory_order_relaxed)};
}

std::uint64_t heapInUse()
{
    return bytesInUse.load(std::memory_order_relaxed);
}

std::uint64_t heapPeak()
{
    return peakInUse.load(std::memory_order_relaxed);
}

void resetHeapPeak()
{
    peakInUse.store(heapInUse(), std::memory_order_relaxed);
}

AllocationReport::AllocationReport(benchmark::State& state)
    : state_(state), start_(allocationsSoFar())
{
}

AllocationReport::~AllocationReport()
{
    // Read before the counters are filled, since those map entries allocate too.
    const auto end = allocationsSoFar();
    const auto perIteration = benchmark::Counter::kAvgIterations;
    state_.counters["allocs"] =
        benchmark::Counter(static_cast<double>(end.allocations - start_.allocations), perIteration);
    state_.counters["allocBytes"] =
        benchmark::Counter(static_cast<double>(end.bytes - start_.bytes), perIteration);
}

} // namespace BenchmarkSupport
