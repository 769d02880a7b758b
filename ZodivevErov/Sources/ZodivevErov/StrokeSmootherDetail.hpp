#pragma once

#include <vector>

#include "ZodivevErov/Geometry.hpp"

// The steps of StrokeSmoother::draw, open for tests.
namespace ZodivevErov::detail {

// One sample of the drawn line.
struct InkSample {
    Point point;
    double width = 0;

    friend bool operator==(const InkSample&, const InkSample&) = default;
};

// One width per point: `base` scaled by the local speed (fast segments thinner), smoothed
// forwards and backwards, the ends tapered when there are more than 3 points.
[[nodiscard]] std::vector<double> computeSmoothedWidths(const std::vector<Point>& points,
                                                        double base);

// Samples of the quadratic spline through the midpoints of the points, 3 to 12 per interior
// point, widths interpolated alike. Empty for fewer than 3 points or a width count that differs
// from the point count.
[[nodiscard]] std::vector<InkSample> sampleQuadraticSpline(const std::vector<Point>& pts,
                                                           const std::vector<double>& widths);

} // namespace ZodivevErov::detail
