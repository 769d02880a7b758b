// Preparing an envelope over a 100 MB source: 3 slots on 2 pages of a sound file (0), and 50
// slots on 50 pages of a file whose cross-reference data needs repair (1). Reports the time, the
// allocations and, as "peakPerFile", the most heap held at once (the source included) over the
// source's size.
#include "ZodivevErov/BatonEnvelope.hpp"

#include "AllocationCounter.hpp"
#include "Support/TestPDF.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using TestSupport::TestPDF;
using ZodivevErov::BatonEnvelope;
using ZodivevErov::BatonRect;
using ZodivevErov::BatonSlot;
using ZodivevErov::Bytes;

namespace {

// Pages 10, 11, ... sharing one content stream of about 100 MB.
std::shared_ptr<const Bytes> source(std::int64_t pages, bool needsRepair)
{
    TestPDF pdf;
    std::string kids;
    // Page i is object 10 + i, clear of objects 1, 2 and 4.
    for (std::int64_t i = 0; i < pages; ++i)
        kids += std::to_string(10 + i) + " 0 R ";
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>")
        .stream(4, "", Bytes(100 * 1024 * 1024, '%'));
    for (std::int64_t i = 0; i < pages; ++i)
        pdf.object(10 + i,
                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>");
    pdf.trailer("/Root 1 0 R /ID [<00112233><44556677>]");
    // This offset is below the stream's 104,857,600 bytes, so it points into the filler and not at
    // a cross-reference section.
    if (needsRepair) pdf.startxref("99999999");
    return std::make_shared<const Bytes>(pdf.build().bytes);
}

BatonEnvelope envelope(const std::vector<std::int64_t>& pages)
{
    std::vector<BatonSlot> slots;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto index = static_cast<std::int64_t>(i);
        // The second coordinate steps by 60 and starts over every ten slots: 100 for i = 0, 640
        // for i = 9, 100 again for i = 10. It therefore stays within the page height of 842.
        slots.emplace_back(
            index, "Signature " + std::to_string(i + 1), "Signer " + std::to_string(i + 1),
            std::nullopt, std::nullopt, std::nullopt, pages[i],
            BatonRect(56.7, 100 + static_cast<double>(i % 10) * 60, 220, 48), std::nullopt);
    }
    return BatonEnvelope("chain-1", "Olga Originator", std::nullopt, "olga@example.ch",
                         std::nullopt, false, std::move(slots));
}

void BM_BatonPrepare(benchmark::State& state)
{
    const bool repair = state.range(0) == 1;
    // Zero-based page indexes, one per slot: page 0 carries two slots and page 1 one. The source
    // below needs a page for each index, hence 2 pages here and 50 for the indexes 0 to 49.
    std::vector<std::int64_t> pages = {0, 0, 1};
    if (repair) {
        pages.clear();
        for (std::int64_t page = 0; page < 50; ++page)
            pages.push_back(page);
    }
    const auto pdf = source(repair ? 50 : 2, repair);
    const auto slots = envelope(pages);
    // Read once the source and the envelope exist, so the peak minus this value is what the
    // prepare calls add.
    const auto before = BenchmarkSupport::heapInUse();
    BenchmarkSupport::resetHeapPeak();
    {
        // The inner block ends the report right after the loop, which keeps the allocations of the
        // counters and label below out of its figures.
        const BenchmarkSupport::AllocationReport report(state);
        for (auto _ : state) {
            auto output = BatonEnvelope::prepare(pdf, slots);
            if (output.size() <= pdf->size()) state.SkipWithError("nothing was appended");
            benchmark::DoNotOptimize(output.data());
        }
    }
    const auto fileBytes = static_cast<double>(pdf->size());
    const auto peak = static_cast<double>(BenchmarkSupport::heapPeak() - before);
    state.counters["fileMiB"] = fileBytes / (1024 * 1024);
    // The source is part of the earlier reading, so its size is added back. If prepare held one
    // more full copy of a 100 MB file, this would give (100 + 100) / 100 = 2.
    state.counters["peakPerFile"] = (fileBytes + peak) / fileBytes;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pdf->size()));
    state.SetLabel(repair ? "50 slots on 50 pages, repaired" : "3 slots on 2 pages");
}
BENCHMARK(BM_BatonPrepare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
