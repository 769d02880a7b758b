// The update assembly over a 100 MB source, and whole seals of it (B-B, B-LT and visible) beside
// one SHA-256 pass over the same file. For a seal, "peakMiB" is how far the process's resident
// memory rose above where it stood once the input was built, the signed file it hands back
// included; "budgetMiB" is the most it may rise: that file (input and updates) plus 64 MiB. Run
// one case alone for a clean figure: --benchmark_filter=BM_SealLarge/0.
#include "Platform/Crypto.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PAdESSealerDetail.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/SigningClock.hpp"
#include "ZodivevErov/SigningService.hpp"

#include "AllocationCounter.hpp"
#include "ResidentMemory.hpp"
#include "Support/TestCMSSources.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKI.hpp"
#include "Support/TestPKICMS.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using TestSupport::TestPDF;
using ZodivevErov::PAdESSealer;
using ZodivevErov::PDFStructure;

namespace {

// A one-page document of about 100 MB, nearly all of it one page-content stream, with a
// classic table (form 0) or a cross-reference stream (form 1).
std::shared_ptr<const ZodivevErov::Bytes> largeSource(bool xrefStream)
{
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>")
        .stream(4, "", ZodivevErov::Bytes(100 * 1024 * 1024, '%'))
        .object(5, "<< /Producer (Benchmark) >>")
        .trailer("/Root 1 0 R /Info 5 0 R /ID [<00112233445566778899AABBCCDDEEFF>"
                 "<00112233445566778899AABBCCDDEEFF>]");
    if (xrefStream) pdf.xref(TestPDF::XRefForm::stream);
    return std::make_shared<const ZodivevErov::Bytes>(pdf.build().bytes);
}

// The objects of an invisible signature: a new form, the revised catalog and page, the widget
// and a signature dictionary with a 16 KB placeholder.
std::vector<std::pair<std::int64_t, ZodivevErov::Bytes>> sealObjects(const PDFStructure& s)
{
    const auto next = s.maxObjectNumber + 1;
    const auto form = next, widget = next + 1, signature = next + 2;
    const auto ref = [](std::int64_t n) { return std::to_string(n) + " 0 R"; };
    using ZodivevErov::PDFByteUtilities::insertBeforeClosing;
    return {
        {form, PAdESSealer::objectBytes(form, "<< /Fields [" + ref(widget) + "] /SigFlags 3 >>")},
        {s.rootObjectNumber,
         PAdESSealer::objectBytes(s.rootObjectNumber,
                                  PAdESSealer::augmentedCatalog(s.rootDictBody, form))},
        {s.pageObjectNumber,
         PAdESSealer::objectBytes(
             s.pageObjectNumber,
             insertBeforeClosing(s.pageDictBody, " /Annots [" + ref(widget) + "]"))},
        {widget, PAdESSealer::objectBytes(
                     widget, "<< /Type /Annot /Subtype /Widget /FT /Sig /T " +
                                 PAdESSealer::pdfString("Signature1", widget, s.crypt) +
                                 " /Rect [0 0 0 0] /P " + ref(s.pageObjectNumber) + " /V " +
                                 ref(signature) + " /F 132 >>")},
        {signature, PAdESSealer::objectBytes(
                        signature, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter "
                                   "/adbe.pkcs7.detached /ByteRange [0 ########## ########## "
                                   "##########] /Contents <" +
                                       std::string(32 * 1024, '0') + "> >>")},
    };
}

// One update appended to the 100 MB source: the cost is the single copy of the source into an
// output reserved once, so allocations stay a handful whatever the size.
void BM_AssembleUpdate(benchmark::State& state)
{
    const auto source = largeSource(state.range(0) == 1);
    const auto structure = PDFStructure::parse(source, 0);
    const auto objects = sealObjects(structure);
    const auto facts = ZodivevErov::detail::updateSource(structure);
    const auto last = objects.back().first;
    {
        const BenchmarkSupport::AllocationReport report(state);
        for (auto _ : state) {
            auto update = PAdESSealer::assembleUpdate(source, objects, last, facts);
            benchmark::DoNotOptimize(update.file.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source->size()));
    state.SetLabel(state.range(0) == 1 ? "xref stream" : "xref table");
}
BENCHMARK(BM_AssembleUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor under BM_AssembleUpdate: one plain copy of the same source into a fresh buffer.
void BM_AssembleUpdateBaselineCopy(benchmark::State& state)
{
    const auto source = largeSource(false);
    {
        const BenchmarkSupport::AllocationReport report(state);
        for (auto _ : state) {
            ZodivevErov::Bytes copy(*source);
            benchmark::DoNotOptimize(copy.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source->size()));
}
BENCHMARK(BM_AssembleUpdateBaselineCopy)->Unit(benchmark::kMillisecond);

// The RSA-2048 signer returning its certificate as validation material, as a B-LT source does;
// like its base it keeps no copy of what it signs.
class MaterialSource final : public TestSupport::OpenSSLCMSSource,
                             public ZodivevErov::RevocationProviding {
public:
    [[nodiscard]] std::optional<ZodivevErov::RevocationMaterial> revocationMaterial() const override
    {
        return ZodivevErov::RevocationMaterial{{TestSupport::cmsTestIdentities().rsa.der}, {}, {}};
    }
};

// Dark wavy ink on white, the picture of a visible signature.
ZodivevErov::Image inkPicture()
{
    constexpr int width = 600, height = 200;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0xFFFFFFFFu);
    for (int x = 0; x < width; ++x) {
        const int centre = height / 2 + static_cast<int>(height / 3 * std::sin(x / 37.0));
        for (int y = centre - 3; y <= centre + 3; ++y)
            pixels[static_cast<std::size_t>(y) * width + x] = 0xFF12141Au;
    }
    return *ZodivevErov::Image::make(width, height, std::move(pixels));
}

// Whole seals of the 100 MB source through the signing service, as an application signs: an
// invisible B-B signature by the RSA-2048 signer (argument 0), the same raised to B-LT with the
// signer's certificate in a document security store (argument 1), and a visible B-B signature
// (argument 2).
void BM_SealLarge(benchmark::State& state)
{
    const auto form = state.range(0);
    const auto source = largeSource(false);
    const std::shared_ptr<ZodivevErov::CMSSource> signer =
        form == 1 ? std::shared_ptr<ZodivevErov::CMSSource>(std::make_shared<MaterialSource>())
                  : std::make_shared<TestSupport::OpenSSLCMSSource>();
    std::optional<PAdESSealer::VisibleSignature> visible;
    if (form == 2) visible.emplace(inkPicture(), 0, ZodivevErov::Rect{50, 50, 180, 60});
    const ZodivevErov::SigningClock::Override clock(TestSupport::utc(2024, 3, 1, 12));
    std::size_t outputSize = 0;
    const auto before = ResidentMemory::statusKiB("VmRSS");
    ResidentMemory::resetPeak();
    for (auto _ : state) {
        auto sealed = ZodivevErov::SigningService::sealResult(
            source, signer, 16384, ZodivevErov::SealKind::signature, visible, std::nullopt, false,
            std::nullopt, false);
        const bool longTerm =
            sealed.validationLevel == ZodivevErov::SigningService::ValidationLevel::bLT;
        if (longTerm != (form == 1)) {
            state.SkipWithError("unexpected validation level");
            break;
        }
        outputSize = sealed.data.size();
        benchmark::DoNotOptimize(sealed.data.data());
    }
    constexpr double mebibyte = 1024.0 * 1024.0;
    state.counters["peakMiB"] = (ResidentMemory::statusKiB("VmHWM") - before) / 1024;
    state.counters["budgetMiB"] = static_cast<double>(outputSize) / mebibyte + 64;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source->size()));
    state.SetLabel(form == 1 ? "B-LT" : form == 2 ? "visible" : "B-B");
}
BENCHMARK(BM_SealLarge)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The floor under BM_SealLarge: one SHA-256 pass over the same file.
void BM_SealLargeBaselineDigest(benchmark::State& state)
{
    const auto source = largeSource(false);
    const auto before = ResidentMemory::statusKiB("VmRSS");
    ResidentMemory::resetPeak();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Platform::digest(Platform::DigestAlgorithm::sha256, *source));
    }
    state.counters["peakMiB"] = (ResidentMemory::statusKiB("VmHWM") - before) / 1024;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source->size()));
}
BENCHMARK(BM_SealLargeBaselineDigest)->Unit(benchmark::kMillisecond);

} // namespace
