// The whole inspection of a signed file followed by a hostile update (Support/HostileUpdates):
// each shape should take well under a second and 64 MiB above the file's size, or end as
// notChecked once the audit's budget is spent.
//
// The inspection runs in a forked child under limits, so that a shape it does not bound ends as
// an error of its own rather than taking the run down. The child measures the inspection alone:
// the processor time it took (which other work on a shared machine inflates far less than the
// wall-clock time), reported as the benchmark's time, and how far its resident memory rose
// above where it stood before (the file is resident by then), the counter "peakMiB". The label
// holds every signature's integrity.
#include "ZodivevErov/SignatureInspector.hpp"

#include "ResidentMemory.hpp"
#include "Support/GuardedChild.hpp"
#include "Support/HostileUpdates.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>

namespace {

using ZodivevErov::Bytes;
namespace SignatureInspector = ZodivevErov::SignatureInspector;

// What the child hands back, in memory it shares with the parent.
struct Measured {
    double seconds = 0;
    double peakMiB = 0;
    char integrities[256] = {};
};

// The integrity of every signature, in file order.
std::string integrities(const std::vector<SignatureInspector::SignatureInfo>& signatures)
{
    std::string text;
    for (const auto& signature : signatures) {
        if (!text.empty()) text += " ";
        text += std::string(SignatureInspector::rawValue(signature.integrity()));
    }
    return text.empty() ? "no signatures" : text;
}

int inspectMeasured(const std::shared_ptr<const Bytes>& file, Measured& measured)
{
    // What the parent freed is handed back first, so that only the inspection's own
    // allocations raise the resident size.
    malloc_trim(0);
    const auto before = ResidentMemory::statusKiB("VmRSS");
    ResidentMemory::resetPeak();
    const auto start = std::clock();
    const auto signatures = SignatureInspector::inspect(file);
    measured.seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    measured.peakMiB = (ResidentMemory::statusKiB("VmHWM") - before) / 1024;
    const auto text = integrities(signatures);
    std::strncpy(measured.integrities, text.c_str(), sizeof measured.integrities - 1);
    return 0;
}

void BM_HostileUpdate(benchmark::State& state, const std::function<Bytes()>& make)
{
    const auto file = std::make_shared<const Bytes>(make());
    void* shared =
        mmap(nullptr, sizeof(Measured), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        state.SkipWithError("no shared memory for the child's figures");
        return;
    }
    auto* measured = new (shared) Measured;
    const TestSupport::ChildLimits limits{std::chrono::seconds(300), std::uint64_t{4} << 30};
    for (auto _ : state) {
        const auto result =
            TestSupport::runGuarded([&] { return inspectMeasured(file, *measured); }, limits);
        if (result.kind != TestSupport::ChildResult::Kind::exited || result.code != 0) {
            state.SkipWithError(result.description().c_str());
            break;
        }
        state.SetIterationTime(measured->seconds);
        state.counters["peakMiB"] = measured->peakMiB;
        state.SetLabel(measured->integrities);
    }
    state.counters["fileMiB"] = static_cast<double>(file->size()) / (1024 * 1024);
    munmap(shared, sizeof(Measured));
}

using namespace TestSupport::HostileUpdates;

BENCHMARK_CAPTURE(BM_HostileUpdate, smallObjects20000, [] { return manySmallObjects(20'000); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileUpdate, inheritedResources10000x10000,
                  [] { return inheritedResources(10'000, 10'000); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileUpdate, sharedAnnotations5000x5000,
                  [] { return sharedAnnotations(5'000, 5'000); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileUpdate, widgetKidsSigned40000, [] { return widgetKidsSigned(40'000); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_HostileUpdate, widgetKidsAdded40000, [] { return widgetKidsAdded(40'000); })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
