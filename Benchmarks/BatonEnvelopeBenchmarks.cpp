// Decoding the largest envelope a PDF may carry: its JSON is as long as the Base64 manifest cap
// allows (3 bytes of JSON per 4 of Base64), filled with realistic slots. Reports the time, the
// allocations per decode and, as "peakHeapMiB", the most heap one decode held at once beyond what
// was held before.
#include "ZodivevErov/BatonEnvelope.hpp"

#include "AllocationCounter.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using ZodivevErov::BatonEnvelope;
using ZodivevErov::BatonRect;
using ZodivevErov::BatonSlot;

namespace {

constexpr std::size_t largestJSON = BatonEnvelope::maxManifestBytes / 4 * 3;

BatonSlot slot(std::int64_t index)
{
    const std::string number = std::to_string(index + 1);
    return BatonSlot(
        index, "Signature " + number, "Zoë Müller-Lüdenscheidt " + number, std::nullopt,
        "zoe.mueller" + number + "@example.ch", "+41 79 123 45 67", index % 40,
        BatonRect(56.7, 700.25 - static_cast<double>(index % 10) * 60, 220, 48), "QES");
}

// The envelope grows slot by slot while its JSON fits, then the originator's name takes up the
// bytes left, so the JSON is exactly as long as the cap allows.
std::string largestEnvelopeJSON()
{
    const auto empty = [](std::vector<BatonSlot> slots, std::size_t padding) {
        return BatonEnvelope("chain-6f1c", "Olga Originator" + std::string(padding, 'x'),
                             std::nullopt, "olga@example.ch", "044 123 45 67", true,
                             std::move(slots));
    };
    std::vector<BatonSlot> slots;
    std::size_t size = empty({}, 0).toJSON().size();
    for (std::int64_t index = 0;; ++index) {
        auto next = slot(index);
        const std::size_t grown = size + next.toJSON().size() + (slots.empty() ? 0 : 1);
        if (grown > largestJSON) break;
        size = grown;
        slots.push_back(std::move(next));
    }
    return empty(std::move(slots), largestJSON - size).toJSON();
}

void BM_BatonDecodeJSON(benchmark::State& state)
{
    static const std::string json = largestEnvelopeJSON();
    if (json.size() != largestJSON) state.SkipWithError("the envelope does not fill the cap");
    const auto before = BenchmarkSupport::heapInUse();
    BenchmarkSupport::resetHeapPeak();
    {
        BenchmarkSupport::AllocationReport allocations(state);
        for (auto _ : state) {
            auto envelope = BatonEnvelope::fromJSON(json);
            if (!envelope) state.SkipWithError("the envelope did not decode");
            benchmark::DoNotOptimize(envelope);
        }
    }
    state.counters["peakHeapMiB"] =
        static_cast<double>(BenchmarkSupport::heapPeak() - before) / (1024 * 1024);
    state.counters["slots"] = static_cast<double>(BatonEnvelope::fromJSON(json)->slots().size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(json.size()));
}
BENCHMARK(BM_BatonDecodeJSON)->Unit(benchmark::kMillisecond);

} // namespace
