#include "ReadEverything.hpp"

#include "Support/HostilePDF.hpp"

#include <functional>

namespace {

using ZodivevErov::Bytes;

// A shape is bounded when reading it end to end ends quickly, succeeding or failing. The read
// runs in a child, so that its time (fork included) and peak resident memory (the file
// included) are the read's own, not those of the generator, which can build far more text than
// the file it compresses into.
void BM_HostileShape(benchmark::State& state, const std::function<Bytes()>& make)
{
    const auto file = std::make_shared<const Bytes>(make());
    readEverythingInChild(state, file);
    state.counters["fileMiB"] = static_cast<double>(file->size()) / (1024 * 1024);
}

using namespace TestSupport::HostilePDF;

BENCHMARK_CAPTURE(BM_HostileShape, sharedEndobjKids, [] { return sharedEndobjKids(120'000); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileShape, objectStreamHeaders,
                  [] { return objectStreamHeaders(8, 15'000'000); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileShape, listedObjects,
                  [] { return listedObjects(9'000'000, 12'000'000); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileShape, startxrefToItself, [] { return startxrefToItself(1'000'000); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileShape, onlyStartxrefLines, [] { return onlyStartxrefLines(8 << 20); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
