/*
 * Maps captured points to fractions of the signature box, stroke by stroke, and leaves out what
 * cannot be mapped.
 */
#include "ZodivevErov/StrokeGeometry.hpp"

#include <cmath>

namespace ZodivevErov {
namespace {

bool isFinite(Point p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

double clampedToUnit(double value)
{
    if (value <= 0) return 0;
    return value > 1 ? 1 : value;
}

} // namespace

SignatureStroke StrokeGeometry::normalizedStroke(const std::vector<std::vector<Point>>& raw,
                                                 const Rect& box)
{
    const Rect b = box.standardized();
    // Guards the divisions below; a size that is NaN fails here as well.
    const bool usable = isFinite({b.x, b.y}) && std::isfinite(b.width) && std::isfinite(b.height) &&
                        b.width > 0 && b.height > 0;
    SignatureStroke result;
    if (!usable) return result;
    for (const auto& stroke : raw) {
        std::vector<Point> normalized;
        normalized.reserve(stroke.size());
        for (const Point p : stroke) {
            // A NaN would fail both comparisons in clampedToUnit and come out unchanged, so it
            // must be dropped first.
            if (!isFinite(p)) continue;
            // With a box at x 10 that is 200 wide, x 60 becomes 0.25, and x 250 gives 1.2, which
            // is clamped to 1.
            normalized.push_back(
                {clampedToUnit((p.x - b.x) / b.width), clampedToUnit((p.y - b.y) / b.height)});
        }
        if (!normalized.empty()) result.strokes.push_back(std::move(normalized));
    }
    return result;
}

} // namespace ZodivevErov
