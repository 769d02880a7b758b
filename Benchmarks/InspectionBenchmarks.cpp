// The whole inspection of generated signed files, beside hashing the bytes their signatures
// cover, which bounds it from below.
#include "Platform/Crypto.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

#include "ResidentMemory.hpp"
#include "Support/TestSignedPDF.hpp"

#include <benchmark/benchmark.h>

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
    auto file = TestSupport::unsignedPDF({.fillerBytes = kind == 0 ? 100u << 20 : 0});
    for (std::int64_t k = 0; k < (kind == 0 ? 1 : manySignatures); ++k) {
        auto signed1 = TestSupport::appendSignature(file);
        made.byteRanges.push_back(signed1.byteRange);
        file = std::move(signed1.bytes);
    }
    made.bytes = std::make_shared<const Bytes>(std::move(file));
    return made;
}

void BM_Inspect(benchmark::State& state)
{
    const auto& file = generated(state.range(0));
    const auto before = ResidentMemory::statusKiB("VmRSS");
    ResidentMemory::resetPeak();
    std::size_t signatures = 0;
    for (auto _ : state) {
        const auto result = ZodivevErov::SignatureInspector::inspect(file.bytes);
        signatures = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["signatures"] = static_cast<double>(signatures);
    state.counters["peakMiB"] = (ResidentMemory::statusKiB("VmHWM") - before) / 1024;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes->size()));
}

// SHA-256 of every signature's two covered ranges, fed in place.
void BM_SHA256(benchmark::State& state)
{
    const auto& file = generated(state.range(0));
    const ZodivevErov::ByteView bytes(*file.bytes);
    for (auto _ : state) {
        for (const auto& range : file.byteRanges) {
            Platform::Hasher hasher(Platform::DigestAlgorithm::sha256);
            hasher.update(bytes.subspan(static_cast<std::size_t>(range[0]),
                                        static_cast<std::size_t>(range[1])));
            hasher.update(bytes.subspan(static_cast<std::size_t>(range[2]),
                                        static_cast<std::size_t>(range[3])));
            benchmark::DoNotOptimize(hasher.finish());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes->size()));
}

} // namespace

// file 0: 100 MB, one signature; file 1: many signatures.
BENCHMARK(BM_Inspect)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SHA256)->ArgName("file")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
