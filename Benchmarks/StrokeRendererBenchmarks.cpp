#include "ZodivevErov/StrokeRenderer.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

// Rendering a hand-written signature as the signing service does for a large field.
namespace {

using ZodivevErov::Point;

// 600 samples of a looping signature-like curve across the box, normalised.
ZodivevErov::SignatureStroke signature()
{
    std::vector<Point> points;
    for (int i = 0; i < 600; ++i) {
        const double t = i / 599.0;
        points.push_back({0.05 + 0.9 * t + 0.03 * std::sin(t * 60),
                          0.5 + 0.3 * std::sin(t * 23) * std::cos(t * 7)});
    }
    return {{points}};
}

void BM_RenderStroke(benchmark::State& state)
{
    const auto stroke = signature();
    const ZodivevErov::StrokeRenderer renderer;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            renderer.renderCGImage(stroke, {1800, 600}, ZodivevErov::SignatureInkColor::blue));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderStroke)->Unit(benchmark::kMillisecond);

} // namespace
