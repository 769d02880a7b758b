/*
 * Times three separate steps of handling a signature picture: extracting a mask from a photograph,
 * decoding a JPEG and rendering a signature block. Each benchmark prepares its input from fixed
 * formulas before its loop, so only the library call is timed and every run sees the same input.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "Platform/Graphics.hpp"
#include "Support/PageRaster.hpp"
#include "ZodivevErov/SignatureBlockRenderer.hpp"
#include "ZodivevErov/SignatureImageProcessor.hpp"

// Decoding a phone photograph, extracting the ink from one, and drawing a signature block.
namespace {

using ZodivevErov::Path;

// Shared by the drawn canvas and the JPEG page, so both photographs have 12 million pixels.
constexpr int photoWidth = 4000;
constexpr int photoHeight = 3000;

// 12 megapixels: paper lit from one side with a signature across it.
ZodivevErov::Image photograph()
{
    auto canvas = Platform::Canvas::make(photoWidth, photoHeight);
    if (!canvas) throw std::runtime_error("no canvas");
    for (int band = 0; band < 40; ++band) {
        const double x = band * photoWidth / 40.0;
        // Forty bands of 100 pixels step the light down from 0.95 at the left to 0.794 at the
        // right, so the paper has no single background level.
        const double light = 0.95 - 0.004 * band;
        canvas->fill(Path()
                         .move({x, 0})
                         .line({x + photoWidth / 40.0, 0})
                         .line({x + photoWidth / 40.0, photoHeight})
                         .line({x, photoHeight})
                         .close(),
                     {light, light, light * 0.97, 1});
    }
    Path signature;
    signature.move({500, 1500});
    for (int i = 1; i <= 60; ++i) {
        // As t runs to 1, x goes from 500 to 3500 and y stays within 1000 to 2000, well inside the
        // canvas.
        const double t = i / 60.0;
        signature.line({500 + 3000 * t, 1500 + 500 * std::sin(t * 25) * std::cos(t * 6)});
    }
    canvas->stroke(signature, {0.05, 0.07, 0.2, 1}, 14);
    // Finishing consumes the canvas, so all drawing has to come before this line.
    return std::move(*canvas).finish();
}

void BM_ExtractSignatureMask(benchmark::State& state)
{
    const auto photo = photograph();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ZodivevErov::SignatureImageProcessor::extractSignatureMask(photo, 0.5));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtractSignatureMask)->Unit(benchmark::kMillisecond);

// A 12-megapixel JPEG, rendered by poppler's pdftoppm from a page of 4000 × 3000 points.
std::optional<ZodivevErov::Bytes> photoJPEG()
{
    // PDF page content: fill the page with a paper colour, set a dark stroke 14 wide, then start a
    // path at (500, 1500).
    std::string content = "0.9 0.9 0.85 rg 0 0 4000 3000 re f 0.1 0.1 0.3 RG 14 w 500 1500 m";
    for (int i = 1; i <= 60; ++i) {
        const double t = i / 60.0;
        // Coordinates are cut to whole numbers. For i = 1 the segment added is "550 1702 l".
        content.append(" ").append(std::to_string(static_cast<int>(500 + 3000 * t)));
        content.append(" ").append(std::to_string(static_cast<int>(1500 + 500 * std::sin(t * 25))));
        content.append(" l");
    }
    // The path is only painted by this stroke operator; without it the page would show bare paper.
    content.append(" S");
    return TestSupport::pageJPEG(photoWidth, photoHeight, content);
}

void BM_DecodeImage(benchmark::State& state)
{
    const auto jpeg = photoJPEG();
    // Without a JPEG the case is reported as skipped, and returning here keeps the empty optional
    // from being dereferenced below.
    if (!jpeg) {
        state.SkipWithError("pdftoppm is missing");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(ZodivevErov::SignatureImageProcessor::decodeImage(*jpeg));
    // Throughput counts compressed JPEG bytes, not decoded pixels.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * jpeg->size()));
}
BENCHMARK(BM_DecodeImage)->Unit(benchmark::kMillisecond);

void BM_RenderSignatureBlock(benchmark::State& state)
{
    ZodivevErov::SignatureStroke stroke;
    stroke.strokes.emplace_back();
    for (int i = 0; i < 300; ++i) {
        // Dividing by 299 makes the last of the 300 points land on t = 1. The coordinates are
        // fractions, with x from 0.05 to 0.95 and y within 0.2 to 0.8.
        const double t = i / 299.0;
        stroke.strokes.back().push_back({0.05 + 0.9 * t, 0.5 + 0.3 * std::sin(t * 23)});
    }
    const ZodivevErov::SignatureBlockRenderer::Meta meta("Qualified Electronic Signature", "ZertES",
                                                         "Erika Muster", "2026-12-17", "Bern");
    for (auto _ : state)
        benchmark::DoNotOptimize(ZodivevErov::SignatureBlockRenderer::render(
            stroke, meta, {600, 180}, ZodivevErov::SignatureInkColor::blue, {}));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderSignatureBlock)->Unit(benchmark::kMillisecond);

} // namespace
