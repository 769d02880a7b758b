#include "ReadEverything.hpp"

#include "Support/HostilePDF.hpp"

#include <sys/resource.h>

#include <functional>

namespace {

using ZodivevErov::Bytes;

// A shape is bounded when reading it end to end ends quickly, succeeding or failing. peakMiB is
// the process's peak resident memory, which belongs to the shape when it runs alone
// (--benchmark_filter).
void BM_HostileShape(benchmark::State& state, const std::function<Bytes()>& make)
{
    const auto file = std::make_shared<const Bytes>(make());
    for (auto _ : state)
        readEverything(file);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakMiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    state.counters["fileMiB"] = static_cast<double>(file->size()) / (1024 * 1024);
}

using namespace TestSupport::HostilePDF;

BENCHMARK_CAPTURE(BM_HostileShape, sharedEndobjKids, [] { return sharedEndobjKids(120'000); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileShape, objectStreamHeaders,
                  [] { return objectStreamHeaders(8, 15'000'000); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileShape, listedObjects,
                  [] { return listedObjects(9'000'000, 12'000'000); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileShape, startxrefToItself, [] { return startxrefToItself(1'000'000); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileShape, onlyStartxrefLines, [] { return onlyStartxrefLines(8 << 20); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
