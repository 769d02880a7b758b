// The revision audit of one signature: a 100 MB signed file followed by a small signature update,
// and an update that relocates 10,000 objects unchanged. Each reports its time and, as the
// counter "peakMiB", how far the process's resident memory rose above where it stood before.
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/RevisionAudit.hpp"

#include "ResidentMemory.hpp"
#include "Support/TestPDF.hpp"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

using TestSupport::TestPDF;
using ZodivevErov::Bytes;
using ZodivevErov::PDFReader;
namespace RevisionAudit = ZodivevErov::RevisionAudit;

namespace {

// A built file together with the offset where its first revision ends. The audit treats everything
// after that offset as the later update.
struct SignedFile {
    std::shared_ptr<const Bytes> bytes;
    std::int64_t signedEnd = 0;
};

// The base revision both cases start from. Its page draws /Im0 from object 6, which is not defined
// here, so each caller must add that object before building.
TestPDF document()
{
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                   "/Resources << /XObject << /Im0 6 0 R >> >> /Annots [] >>")
        .stream(4, "", TestPDF::bytesOf("q 612 0 0 792 0 0 cm /Im0 Do Q"))
        .object(5, "<< /Fields [] >>")
        .trailer("/Root 1 0 R");
    return pdf;
}

// A signature in a new field: value dictionary, widget, appearance, the page's /Annots and the
// AcroForm's /Fields.
void sign(TestPDF& pdf)
{
    // Objects 3 and 5 are written again under their old numbers, differing from the base only in
    // /Annots, /Fields and /SigFlags. Objects 7 to 9 are new.
    pdf.update()
        .object(7, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached "
                   "/ByteRange [0 10 20 30] /Contents <" +
                       std::string(16384, '0') + "> >>")
        .object(8, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /V 7 0 R "
                   "/Rect [0 0 0 0] /P 3 0 R /F 132 /AP << /N 9 0 R >> >>")
        .stream(9, "/Type /XObject /Subtype /Form /BBox [0 0 0 0]", {})
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                   "/Resources << /XObject << /Im0 6 0 R >> >> /Annots [8 0 R] >>")
        .object(5, "<< /Fields [8 0 R] /SigFlags 3 >>");
}

SignedFile largeImage()
{
    auto pdf = document();
    pdf.stream(6, "/Type /XObject /Subtype /Image /Width 1 /Height 1",
               Bytes(std::size_t{100} * 1024 * 1024, 0x7F));
    // The image goes in before this call opens the update, so its 100 MB belong to the first
    // revision and the update stays small.
    sign(pdf);
    auto file = pdf.build();
    // Moving out the bytes leaves revisionEnds intact, so it can still be read here. Its front is
    // the end of the first revision, before the update.
    return {std::make_shared<const Bytes>(std::move(file.bytes)), file.revisionEnds.front()};
}

SignedFile manyRelocated()
{
    // Numbering starts at 10 to stay clear of the base document's objects 1 to 6, giving 10 to
    // 10009.
    constexpr std::int64_t first = 10;
    constexpr std::int64_t count = 10'000;
    auto pdf = document();
    pdf.stream(6, "/Type /XObject /Subtype /Image /Width 1 /Height 1", Bytes(1, 0));
    const auto note = [](std::int64_t n) {
        return "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (note " +
               std::to_string(n) + ") /C [1 0.5 0] >>";
    };
    for (auto n = first; n < first + count; ++n)
        pdf.object(n, note(n));
    pdf.update();
    // The same text is written for each number again, so the update changes where the objects lie
    // but not what they say.
    for (auto n = first; n < first + count; ++n)
        pdf.object(n, note(n));
    auto file = pdf.build();
    return {std::make_shared<const Bytes>(std::move(file.bytes)), file.revisionEnds.front()};
}

void run(benchmark::State& state, const SignedFile& file, RevisionAudit::Verdict expected)
{
    // Parsed once outside the loop. The callback hands out a pointer to this reader, so it must
    // outlive every verdict call, and its parsing is not part of the measured time.
    const auto latest = PDFReader::parse(file.bytes);
    // Read after the file and reader exist, so their memory counts as baseline. The peak must then
    // be reset, or the high-water mark from building the file would be reported as the audit's
    // own.
    const auto before = ResidentMemory::statusKiB("VmRSS");
    ResidentMemory::resetPeak();
    for (auto _ : state) {
        const auto verdict =
            RevisionAudit::verdict(file.bytes, file.signedEnd, [&] { return &latest; });
        // A wrong answer turns the case into an error, so its time cannot pass for a valid result.
        if (verdict != expected) state.SkipWithError("unexpected verdict");
        benchmark::DoNotOptimize(verdict);
    }
    // Both figures are in KiB: a peak of 153600 over a baseline of 102400 gives 50 MiB. The peak
    // was reset once, so it covers all iterations of this run.
    state.counters["peakMiB"] = (ResidentMemory::statusKiB("VmHWM") - before) / 1024;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(file.bytes->size()));
}

void BM_RevisionAudit(benchmark::State& state, SignedFile (*make)())
{
    // Keyed by the builder function, so each registered case keeps its own file across repeated
    // calls and builds it only while its bytes are still null.
    static std::map<SignedFile (*)(), SignedFile> files;
    auto& file = files[make];
    if (!file.bytes) file = make();
    run(state, file, RevisionAudit::Verdict::allowed);
}
BENCHMARK_CAPTURE(BM_RevisionAudit, signatureAfter100MB, &largeImage)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RevisionAudit, updateRelocating10000, &manyRelocated)
    ->Unit(benchmark::kMillisecond);

} // namespace
