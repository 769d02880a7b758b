// Reading an envelope beside one chain of 5,000 nested fields with names of 100 bytes (a file of
// 0.8 MB), and preparing a new envelope over it: the full names of the chain together would fill
// 1.2 GB, so a field walk that built them would cost gigabytes and seconds. Reports the time and,
// as "peakHeapMiB", the most heap one call held at once beyond what was held before.
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/BatonEnvelope.hpp"

#include "AllocationCounter.hpp"
#include "Support/TestPDF.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace ZodivevErov;
using TestSupport::TestPDF;

namespace {

constexpr std::int64_t chainDepth = 5000;

BatonEnvelope envelope(const std::string& fieldName)
{
    std::vector<BatonSlot> slots;
    slots.emplace_back(0, fieldName, "Signer", std::nullopt, "signer@example.ch", std::nullopt, 0,
                       BatonRect(50, 50, 200, 50), std::nullopt);
    return BatonEnvelope("chain-1", "Olga", std::nullopt, "olga@example.ch", std::nullopt, true,
                         std::move(slots));
}

// The chain's nodes are objects 100, 101, ...; the envelope's one slot is none of them.
const std::shared_ptr<const Bytes>& chainDocument()
{
    static const auto file = [] {
        const auto json = envelope("Signature 1").toJSON();
        TestPDF pdf;
        pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [100 0 R] >> "
                      "/PieceInfo << /NorvelSign << /Private 7 0 R >> >> >>")
            .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>")
            .object(7, "<< /Baton (" +
                           encodeBase64(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()),
                                                 json.size())) +
                           ") >>")
            .trailer("/Root 1 0 R");
        for (std::int64_t i = 0; i < chainDepth; ++i) {
            auto name = "N" + std::to_string(i);
            name.resize(100, 'x');
            const auto kids =
                i + 1 < chainDepth ? " /Kids [" + std::to_string(101 + i) + " 0 R]" : std::string();
            pdf.object(100 + i, "<< /T (" + name + ")" + kids + " >>");
        }
        return std::make_shared<const Bytes>(pdf.build().bytes);
    }();
    return file;
}

// Times `call` on the chain document, with its peak heap.
template <class Call> void measure(benchmark::State& state, Call call)
{
    const auto& file = chainDocument();
    const auto before = BenchmarkSupport::heapInUse();
    BenchmarkSupport::resetHeapPeak();
    for (auto _ : state)
        call(file);
    state.counters["peakHeapMiB"] =
        static_cast<double>(BenchmarkSupport::heapPeak() - before) / (1024 * 1024);
    state.counters["fileMiB"] = static_cast<double>(file->size()) / (1024 * 1024);
}

void BM_BatonInspectBesideFieldChain(benchmark::State& state)
{
    measure(state, [&](const std::shared_ptr<const Bytes>& file) {
        const auto status =
            BatonEnvelope::inspect(file, std::vector<SignatureInspector::SignatureInfo>{});
        if (!status || status->isTampered || !status->signedFieldNames.empty())
            state.SkipWithError("the envelope did not read as one with nothing signed");
        benchmark::DoNotOptimize(status);
    });
}
BENCHMARK(BM_BatonInspectBesideFieldChain)->Unit(benchmark::kMillisecond);

void BM_BatonPrepareBesideFieldChain(benchmark::State& state)
{
    const auto next = envelope("Signature 2");
    measure(state, [&](const std::shared_ptr<const Bytes>& file) {
        auto output = BatonEnvelope::prepare(file, next);
        if (output.size() <= file->size()) state.SkipWithError("nothing was appended");
        benchmark::DoNotOptimize(output.data());
    });
}
BENCHMARK(BM_BatonPrepareBesideFieldChain)->Unit(benchmark::kMillisecond);

} // namespace
