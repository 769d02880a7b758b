// Reading the envelope of a document whose signatures the caller already has, beside a bare
// parse of the same file: a 100 MB signed file without an envelope (one parse), the same file
// with an envelope whose first signed revision is the 100 MB one (two parses), a form of 5,000
// fields, and 5,000 fields sharing one /Kids array of a million references (the walk's budget
// bounds it). Reports the time and, as "peakHeapMiB", the most heap one read held at once
// beyond what was held before: far below the file's size, since no read copies the file.
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/BatonEnvelope.hpp"

#include "AllocationCounter.hpp"
#include "FillerPDF.hpp"
#include "Support/TestPDF.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace ZodivevErov;
using SignatureInspector::SignatureInfo;
using TestSupport::TestPDF;

namespace {

enum Input : std::int64_t { signedWithoutEnvelope, signedWithEnvelope, form5000, sharedKids };

struct Document {
    std::shared_ptr<const Bytes> file;
    std::vector<SignatureInfo> signatures;
};

std::string manifest()
{
    std::vector<BatonSlot> slots;
    for (const char* name : {"A", "B", "C"})
        slots.emplace_back(
            static_cast<std::int64_t>(slots.size()), name, "Signer " + std::string(name),
            std::nullopt, std::string(name) + "@example.ch", std::nullopt, 0,
            BatonRect(50, 50 + 60 * static_cast<double>(slots.size()), 200, 50), std::nullopt);
    const auto json = BatonEnvelope("chain-1", "Olga", std::nullopt, "olga@example.ch",
                                    std::nullopt, true, std::move(slots))
                          .toJSON();
    return encodeBase64(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// /Fields and the /Kids of 5,000 nodes: one array object of a million references to the nodes.
void addSharedKids(TestPDF& pdf)
{
    std::string array = "[";
    for (std::int64_t i = 0; i < 1'000'000; ++i)
        array += std::to_string(1000 + i % 5000) + " 0 R ";
    pdf.object(50, array + "]");
    for (std::int64_t i = 0; i < 5000; ++i)
        pdf.object(1000 + i, "<< /T (N" + std::to_string(i) + ") /Kids 50 0 R >>");
}

// A signed revision (100 MB of filler, a form of 5,000 fields with field A signed, or the
// shared million-reference array), then an update that a signature does not cover.
Document build(Input input)
{
    const std::int64_t fieldCount = input == form5000 ? 5000 : 3;
    std::string fields = "[";
    for (std::int64_t i = 0; i < fieldCount; ++i)
        fields += std::to_string(100 + i) + " 0 R ";
    fields += "]";
    if (input == sharedKids) fields = "50 0 R";
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields " + fields + " >>";
    if (input != signedWithoutEnvelope) catalog += " /PieceInfo 5 0 R";

    TestPDF pdf;
    pdf.object(1, catalog + " >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .object(5, "<< /NorvelSign << /Private 7 0 R >> >>")
        .object(7, "<< /Baton (" + manifest() + ") >>")
        .object(20, "<< /Type /Sig /ByteRange [0 10 20 30] /Contents <" + std::string(16384, '3') +
                        "> >>")
        .trailer("/Root 1 0 R");
    for (std::int64_t i = 0; i < fieldCount; ++i) {
        const std::string name =
            i < 3 ? std::string(1, static_cast<char>('A' + i)) : "F" + std::to_string(i);
        pdf.object(100 + i, "<< /FT /Sig /T (" + name + ")" + (i == 0 ? " /V 20 0 R" : "") +
                                " /Rect [0 0 0 0] >>");
    }
    if (input == signedWithoutEnvelope || input == signedWithEnvelope)
        BenchmarkSupport::addFiller(pdf, 100, 10'000);
    if (input == sharedKids) addSharedKids(pdf);
    pdf.update().object(101, "<< /FT /Sig /T (B) /Rect [0 0 0 0] /TU (updated) >>");
    const auto built = pdf.build();
    return {std::make_shared<const Bytes>(built.bytes),
            {SignatureInfo(std::nullopt, std::nullopt, "adbe.pkcs7.detached",
                           SignatureInspector::Integrity::valid, false, false,
                           SignatureInspector::TrustStatus::unverified(), std::nullopt,
                           std::nullopt, std::nullopt, built.revisionEnds.front(), false,
                           std::nullopt, SignatureInspector::TechnicalDetails{})}};
}

const Document& document(std::int64_t input)
{
    static std::map<std::int64_t, Document> documents;
    auto& built = documents[input];
    if (!built.file) built = build(static_cast<Input>(input));
    return built;
}

// Times `read` over the input, with its peak heap and the file's size.
template <class Read> void measure(benchmark::State& state, Read read)
{
    const auto& input = document(state.range(0));
    const auto before = BenchmarkSupport::heapInUse();
    BenchmarkSupport::resetHeapPeak();
    for (auto _ : state)
        read(input);
    state.counters["peakHeapMiB"] =
        static_cast<double>(BenchmarkSupport::heapPeak() - before) / (1024 * 1024);
    state.counters["fileMiB"] = static_cast<double>(input.file->size()) / (1024 * 1024);
}

void BM_BatonInspect(benchmark::State& state)
{
    measure(state, [&](const Document& input) {
        const auto status = BatonEnvelope::inspect(input.file, input.signatures);
        // The shared array uses up the walk's budget, so its envelope reads as tampered.
        const bool expected = state.range(0) != signedWithoutEnvelope;
        const bool tampered = state.range(0) == sharedKids;
        if (status.has_value() != expected || (status && status->isTampered != tampered))
            state.SkipWithError("the envelope did not read as expected");
        benchmark::DoNotOptimize(status);
    });
}
BENCHMARK(BM_BatonInspect)->ArgName("input")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The same files parsed, and nothing else read.
void BM_BatonOpenPDF(benchmark::State& state)
{
    measure(state,
            [](const Document& input) { benchmark::DoNotOptimize(PDFReader::parse(input.file)); });
}
BENCHMARK(BM_BatonOpenPDF)->ArgName("input")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace
