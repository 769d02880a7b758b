#include <algorithm>
#include <cmath>
#include <cstddef>

#include "ZodivevErov/ImageFilters.hpp"
#include "ZodivevErov/SignatureImageProcessorDetail.hpp"

namespace ZodivevErov::detail {
namespace {

// The blur's standard deviation. The platform filter this follows takes a "radius" of 6 that
// is its Gaussian's standard deviation, so 6 reads it the same way.
constexpr double paperSigma = 6;

// Maxima over windows of 2 × radius + 1 values along lines, by van Herk and Gil-Werman: three
// comparisons per value whatever the radius. Values beyond the line's ends repeat its end values.
void maximumAlong(const std::vector<float>& in, std::vector<float>& out, int length, int lines,
                  std::size_t step, std::size_t lineStep, int radius)
{
    const std::size_t window = 2 * static_cast<std::size_t>(radius) + 1;
    const std::size_t padded = static_cast<std::size_t>(length) + window - 1;
    std::vector<float> line(padded);
    std::vector<float> forward(padded);
    std::vector<float> backward(padded);
    for (int l = 0; l < lines; ++l) {
        const std::size_t base = static_cast<std::size_t>(l) * lineStep;
        for (std::size_t i = 0; i < padded; ++i) {
            const int source = std::clamp(static_cast<int>(i) - radius, 0, length - 1);
            line[i] = in[base + static_cast<std::size_t>(source) * step];
        }
        for (std::size_t i = 0; i < padded; ++i)
            forward[i] = i % window == 0 ? line[i] : std::max(forward[i - 1], line[i]);
        for (std::size_t i = padded; i-- > 0;) {
            const bool blockEnd = i + 1 == padded || (i + 1) % window == 0;
            backward[i] = blockEnd ? line[i] : std::max(backward[i + 1], line[i]);
        }
        for (int i = 0; i < length; ++i) {
            const auto first = static_cast<std::size_t>(i);
            out[base + first * step] = std::max(backward[first], forward[first + window - 1]);
        }
    }
}

} // namespace

std::vector<float> maximumFiltered(const std::vector<float>& plane, int width, int height,
                                   int radius)
{
    if (radius <= 0) return plane;
    std::vector<float> rows(plane.size());
    std::vector<float> out(plane.size());
    maximumAlong(plane, rows, width, height, 1, static_cast<std::size_t>(width), radius);
    maximumAlong(rows, out, height, width, static_cast<std::size_t>(width), 1, radius);
    return out;
}

std::vector<float> estimateLocalPaperLuminance(const RGBA& rgba, int width, int height)
{
    const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<float> luminance(total);
    for (std::size_t i = 0; i < total; ++i) {
        luminance[i] =
            (0.299F * rgba[i * 4] + 0.587F * rgba[i * 4 + 1] + 0.114F * rgba[i * 4 + 2]) / 255.0F;
    }
    // The brightest surroundings remove the ink and keep the paper. A square window keeps the
    // dilation separable and linear in the pixel count at any radius.
    const int radius =
        std::clamp(static_cast<int>(std::lround(0.035 * std::min(width, height))), 10, 26);
    return gaussianBlurred(maximumFiltered(luminance, width, height, radius), width, height,
                           paperSigma);
}

} // namespace ZodivevErov::detail
