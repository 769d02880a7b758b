// The ink-stroke pipeline on arbitrary doubles, not-a-number and infinities included: captured
// points are normalised into a box, smoothed, given widths, sampled along the spline and
// rendered small. The steps' own guarantees are checked on the way.
//
// Input: byte 0 chooses the pass count (bits 1-3) and whether the box comes from the input
// (bit 0); bytes 1 and 2 the render size; then the box as four doubles when chosen; then points,
// each a flag byte (bit 0 starts a new stroke) and two doubles.
#include "ZodivevErov/StrokeGeometry.hpp"
#include "ZodivevErov/StrokeRenderer.hpp"
#include "ZodivevErov/StrokeSmoother.hpp"
#include "ZodivevErov/StrokeSmootherDetail.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using ZodivevErov::Point;
using ZodivevErov::Rect;
using ZodivevErov::StrokeSmoother;

namespace {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    [[nodiscard]] std::size_t left() const { return size_ - at_; }
    std::uint8_t byte() { return data_[at_++]; }
    double number()
    {
        double value = 0;
        std::memcpy(&value, data_ + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Smoothing mixes neighbours with weights that sum to 1, so it stays in the square up to rounding.
bool inUnitSquare(Point p)
{
    constexpr double slack = 1e-12;
    return p.x >= -slack && p.x <= 1 + slack && p.y >= -slack && p.y <= 1 + slack;
}

// The raw steps take any numbers; they must neither crash nor convert a wild double to int.
void exerciseRawSteps(const std::vector<Point>& points, int passes)
{
    const auto smoothed = StrokeSmoother::smooth(points, 0.005, passes);
    const auto widths = ZodivevErov::detail::computeSmoothedWidths(smoothed, 3.9);
    if (widths.size() != smoothed.size()) __builtin_trap();
    const auto samples = ZodivevErov::detail::sampleQuadraticSpline(smoothed, widths);
    if (smoothed.size() >= 3 && (samples.size() < 1 + 3 * (smoothed.size() - 2) ||
                                 samples.size() > 1 + 12 * (smoothed.size() - 2))) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    if (in.left() < 3) return 0;
    const std::uint8_t control = in.byte();
    const int passes = control >> 1 & 7;
    const double width = 1 + in.byte() % 64;
    const double height = 1 + in.byte() % 64;
    Rect box{0, 0, 100, 50};
    if ((control & 1) != 0) {
        if (in.left() < 32) return 0;
        box = {in.number(), in.number(), in.number(), in.number()};
    }
    std::vector<std::vector<Point>> raw;
    while (in.left() >= 17) {
        if (raw.empty() || (in.byte() & 1) != 0) raw.emplace_back();
        const double x = in.number();
        raw.back().push_back({x, in.number()});
    }

    for (const auto& points : raw)
        exerciseRawSteps(points, passes);

    const auto stroke = ZodivevErov::StrokeGeometry::normalizedStroke(raw, box);
    for (const auto& points : stroke.strokes) {
        if (points.empty()) __builtin_trap();
        for (const Point p : points) {
            if (!inUnitSquare(p)) __builtin_trap();
        }
        const auto smoothed = StrokeSmoother::smooth(points, 0.005, passes);
        if (smoothed.size() > points.size()) __builtin_trap();
        for (const Point p : smoothed) {
            if (!inUnitSquare(p)) __builtin_trap();
        }
        exerciseRawSteps(points, passes);
        (void)StrokeSmoother::cgPath(points, {0, 0, width, height}, true);
    }

    const auto image = ZodivevErov::StrokeRenderer().renderCGImage(
        stroke, {width, height},
        (control & 0x10) != 0 ? ZodivevErov::SignatureInkColor::blue
                              : ZodivevErov::SignatureInkColor::black);
    if (image.has_value() == stroke.isEmpty()) __builtin_trap();
    if (image && (image->width() != width || image->height() != height)) __builtin_trap();
    return 0;
}
