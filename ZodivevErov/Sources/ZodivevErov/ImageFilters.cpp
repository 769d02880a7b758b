/*
 * Smooths a plane of floats in two one-dimensional passes that share one set of weights: along the
 * rows into a scratch buffer, then along the columns back into the copy of the input. Both passes
 * run through the same routine and differ only in the step between values and the step between
 * lines.
 */
#include "ZodivevErov/ImageFilters.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ZodivevErov {
namespace {

std::vector<float> kernel(double sigma)
{
    // A sigma of 1.5 gives radius ceil(4.5) = 5 and 11 weights, the centre one at index 5.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> weights(2 * static_cast<std::size_t>(radius) + 1);
    double sum = 0;
    for (std::size_t k = 0; k < weights.size(); ++k) {
        const double d = static_cast<double>(k) - radius;
        const double w = std::exp(-(d * d) / (2 * sigma * sigma));
        weights[k] = static_cast<float>(w);
        sum += w;
    }
    // Dividing by the sum makes the weights add up to 1 but for rounding, so a flat plane keeps
    // its level.
    for (auto& w : weights)
        w = static_cast<float>(w / sum);
    return weights;
}

// One pass along lines of `length` values `step` apart; `lines` of them, `lineStep` apart.
void convolve(const std::vector<float>& in, std::vector<float>& out, int length, int lines,
              std::size_t step, std::size_t lineStep, const std::vector<float>& weights)
{
    const int radius = static_cast<int>(weights.size() / 2);
    const auto count = static_cast<std::size_t>(length);
    // Room for the line plus a radius of padding at both ends, so the inner loop needs no bounds
    // test.
    std::vector<float> line(count + weights.size() - 1);
    std::vector<float> sums(count);
    for (int l = 0; l < lines; ++l) {
        const std::size_t base = static_cast<std::size_t>(l) * lineStep;
        for (std::size_t k = 0; k < line.size(); ++k) {
            // With radius 2 and length 4, k from 0 to 7 reads positions 0, 0, 0, 1, 2, 3, 3, 3.
            const int clamped = std::clamp(static_cast<int>(k) - radius, 0, length - 1);
            line[k] = in[base + static_cast<std::size_t>(clamped) * step];
        }
        // Tap by tap over the whole line: each sum still adds its terms in kernel order, and
        // the inner loop runs over neighbouring values, which the compiler vectorises.
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (std::size_t k = 0; k < weights.size(); ++k) {
            const float w = weights[k];
            const float* shifted = line.data() + k;
            for (std::size_t i = 0; i < count; ++i)
                sums[i] += w * shifted[i];
        }
        for (std::size_t i = 0; i < count; ++i)
            out[base + i * step] = sums[i];
    }
}

} // namespace

std::vector<float> gaussianBlurred(std::span<const float> plane, int width, int height,
                                   double sigma)
{
    std::vector<float> in(plane.begin(), plane.end());
    // The upper limit keeps the radius at 30000 or less, which fits an int and bounds the kernel
    // at 60001 weights.
    if (width <= 0 || height <= 0 ||
        in.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) ||
        !std::isfinite(sigma) || !(sigma > 0) || sigma > 1e4) {
        return in;
    }
    const auto weights = kernel(sigma);
    std::vector<float> rows(in.size());
    convolve(in, rows, width, height, 1, static_cast<std::size_t>(width), weights);
    // Columns are lines of height values, width apart. Overwriting the input is possible because
    // this pass reads only from rows.
    convolve(rows, in, height, width, static_cast<std::size_t>(width), 1, weights);
    return in;
}

} // namespace ZodivevErov
