/*
 * Times the building of appearance objects for two synthetic pictures and reports how many bytes
 * those objects take. The benchmark argument picks the picture and its field, and the picture is
 * finished before the timed loop starts. Both generators fill a row-major array of opaque
 * 0xAARRGGBB pixels.
 */
#include "ZodivevErov/SignatureAppearanceDetail.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

// The appearance objects of a visible signature: a camera photo downscaled into a small field,
// and an opaque ink picture that fits its field pixel for pixel.
namespace {

using ZodivevErov::Image;

// Smooth gradients with a little noise, as a photo of paper compresses.
Image photo(int width, int height)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    // A fixed seed gives the same picture on every run, so times and sizes stay comparable.
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top three bits give a jitter of 0 to 7. Red therefore peaks at 200 + 39 + 7 =
            // 246 and cannot spill into the alpha bits when shifted.
            const auto jitter = noise >> 29;
            const auto r = static_cast<std::uint32_t>(200 + 40 * x / width) + jitter;
            const auto g = static_cast<std::uint32_t>(190 + 50 * y / height) + jitter;
            const auto b = static_cast<std::uint32_t>(180 + 30 * (x + y) / (width + height));
            pixels[static_cast<std::size_t>(y) * width + x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
    return *Image::make(width, height, std::move(pixels));
}

// Dark wavy lines on white.
Image ink(int width, int height)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0xFFFFFFFFu);
    for (int x = 0; x < width; ++x) {
        // For a height of 240 the centre swings between 40 and 200, so the seven-pixel line covers
        // rows 37 to 203 at most and stays inside the array.
        const int centre = height / 2 + static_cast<int>(height / 3 * std::sin(x / 37.0));
        for (int y = centre - 3; y <= centre + 3; ++y)
            pixels[static_cast<std::size_t>(y) * width + x] = 0xFF12141Au;
    }
    return *Image::make(width, height, std::move(pixels));
}

void run(benchmark::State& state, const Image& image, const ZodivevErov::Rect& field)
{
    std::size_t written = 0;
    for (auto _ : state) {
        // Numbering restarts at 10 in each iteration, so every pass produces objects with the same
        // numbers.
        std::int64_t next = 10;
        const auto result = ZodivevErov::detail::appearanceObjects(
            image, field, 0, true, std::nullopt, [&] { return next++; });
        // Cleared per pass, so the counter reports one result's size rather than a sum over
        // iterations.
        written = 0;
        for (const auto& [number, bytes] : result.objects)
            written += bytes.size();
        benchmark::DoNotOptimize(written);
    }
    state.counters["objectBytes"] = static_cast<double>(written);
    state.SetItemsProcessed(state.iterations());
}

void BM_AppearanceObjects(benchmark::State& state)
{
    if (state.range(0) == 0) {
        state.SetLabel("4000x3000 photo in a 200x80 pt field");
        run(state, photo(4000, 3000), {0, 0, 200, 80});
    } else {
        state.SetLabel("opaque 800x240 ink picture in a 200x60 pt field");
        run(state, ink(800, 240), {0, 0, 200, 60});
    }
}
BENCHMARK(BM_AppearanceObjects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
