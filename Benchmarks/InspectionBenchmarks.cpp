// The whole inspection of generated signed files, beside hashing the bytes their signatures
// cover, which bounds it from below.
#include "Platform/Crypto.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

#include "ResidentMemory.hpp"
#include "Support/HostileUpdates.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>
#include <memory>

namespace {

using ZodivevErov::Bytes;

struct Generated {
    std::shared_ptr<const Bytes> bytes;
    std::vector<std::array<std::int64_t, 4>> byteRanges;
};

constexpr std::int64_t manySignatures = 100;

// 0: a 100 MB file with one signature; 1: a small file with `manySignatures` signatures, each
// an update of its own.
const Generated& generated(std::int64_t kind)
{
    static std::map<std::int64_t, Generated> files;
    auto& made = files[kind];
    if (made.bytes) return made;
    auto file = kind == 0 ? TestSupport::HostileUpdates::signedInTurn(1, 100u << 20)
                          : TestSupport::HostileUpdates::signedInTurn(manySignatures);
    made.bytes = std::make_shared<const Bytes>(std::move(file.bytes));
    made.byteRanges = std::move(file.byteRanges);
    return made;
}

// SHA-256 of every signature's two covered ranges, fed in place.
void hashCovered(const Generated& file)
{
    const ZodivevErov::ByteView bytes(*file.bytes);
    for (const auto& range : file.byteRanges) {
        Platform::Hasher hasher(Platform::DigestAlgorithm::sha256);
        hasher.update(
            bytes.subspan(static_cast<std::size_t>(range[0]), static_cast<std::size_t>(range[1])));
        hasher.update(
            bytes.subspan(static_cast<std::size_t>(range[2]), static_cast<std::size_t>(range[3])));
        benchmark::DoNotOptimize(hasher.finish());
    }
}

// Processor time, which other work on a shared machine inflates far less than wall-clock time.
double secondsSince(std::clock_t start)
{
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// The fastest of a few runs of hashCovered.
double hashingSeconds(const Generated& file)
{
    double fastest = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 3; ++run) {
        const auto start = std::clock();
        hashCovered(file);
        fastest = std::min(fastest, secondsSince(start));
    }
    return fastest;
}

// Besides time and memory, "xSHA256": how many times the processor time of hashing what the
// signatures cover (BM_SHA256) one inspection takes.
void BM_Inspect(benchmark::State& state)
{
    const auto& file = generated(state.range(0));
    const auto hashing = hashingSeconds(file);
    const auto before = ResidentMemory::statusKiB("VmRSS");
    ResidentMemory::resetPeak();
    std::size_t signatures = 0;
    const auto start = std::clock();
    for (auto _ : state) {
        const auto result = ZodivevErov::SignatureInspector::inspect(file.bytes);
        signatures = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    const auto perInspection = secondsSince(start) / static_cast<double>(state.iterations());
    state.counters["signatures"] = static_cast<double>(signatures);
    state.counters["peakMiB"] = (ResidentMemory::statusKiB("VmHWM") - before) / 1024;
    state.counters["xSHA256"] = perInspection / hashing;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes->size()));
}

void BM_SHA256(benchmark::State& state)
{
    const auto& file = generated(state.range(0));
    for (auto _ : state)
        hashCovered(file);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes->size()));
}

} // namespace

// file 0: 100 MB, one signature; file 1: many signatures.
BENCHMARK(BM_Inspect)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SHA256)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
