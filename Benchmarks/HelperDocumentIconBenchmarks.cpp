// The document icon of an A4 page of text and shapes, 512 pixels square: drawn in process (the
// page through poppler, the two blurred shadows and the badge), and as the helper makes it, by the
// renderer program in a limited child, the file read and the PNG written and decoded included.
#include "Helper/Shared/HelperDocumentIconDrawing.hpp"
#include "Helper/Shared/HelperDocumentIconRendererDetail.hpp"

#include "Platform/Files.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using ZodivevErov::Bytes;

Bytes a4Page()
{
    std::string content = "0.9 0.9 0.95 rg 50 700 495 90 re f BT /F1 11 Tf 0 g 56 660 Td 14 TL ";
    for (int line = 0; line < 40; ++line)
        content += "(Line " + std::to_string(line) +
                   " of the agreement, set in Helvetica to fill the page with text.) ' ";
    content += "ET";
    return TestSupport::TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font "
                   "<< /F1 5 0 R >> >> /Contents 4 0 R >>")
        .stream(4, "", Bytes(content.begin(), content.end()))
        .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        .trailer("/Root 1 0 R")
        .build()
        .bytes;
}

void BM_DrawDocumentIcon(benchmark::State& state)
{
    const Bytes pdf = a4Page();
    const Helper::HelperPDFStatus status{Helper::HelperPDFStatus::Qualified{}};
    for (auto _ : state) {
        auto icon = Helper::HelperDocumentIconRenderer::drawDocumentIcon(pdf, status, 512);
        if (!icon) state.SkipWithError("no icon");
        benchmark::DoNotOptimize(icon);
    }
}

void BM_RenderDocumentIconIsolated(benchmark::State& state)
{
    const TestSupport::TemporaryDirectory folder;
    const auto path = (folder.path() / "A4.pdf").string();
    TestSupport::writeFile(path, a4Page());
    const auto file = Platform::linkStatus(path);
    const Helper::HelperPDFScanner::FileMetadata metadata{file->size, file->modification.tv_sec,
                                                          file->modification.tv_nsec};
    const Helper::HelperPDFStatus status{Helper::HelperPDFStatus::Qualified{}};
    const auto limits = Helper::HelperDocumentIconRenderer::rendererLimits();
    for (auto _ : state) {
        auto icon = Helper::HelperDocumentIconRenderer::renderDocumentIcon(
            path, metadata, status, 512, ZE_ICON_RENDERER, limits);
        if (!icon.image) state.SkipWithError("no icon");
        benchmark::DoNotOptimize(icon);
    }
}

} // namespace

BENCHMARK(BM_DrawDocumentIcon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderDocumentIconIsolated)->Unit(benchmark::kMillisecond)->UseRealTime();
