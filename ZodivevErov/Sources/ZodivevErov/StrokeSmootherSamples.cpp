/*
 * Turns a stroke's points into ink samples in two steps: computeSmoothedWidths gives each point a
 * width from the local speed, and sampleQuadraticSpline blends positions and those widths along
 * the same curves. Speed here is the plain distance between neighbouring points. Both functions
 * work on their arguments alone and share no state; the second needs exactly one width per point,
 * so the list from the first must belong to the same points.
 */
#include <algorithm>
#include <cmath>

#include "ZodivevErov/StrokeSmootherDetail.hpp"

namespace ZodivevErov::detail {
namespace {

double distance(Point a, Point b)
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

// The width factor for a speed: fast segments (relative to the stroke's mean) draw thinner.
double speedFactor(double speed, double mean)
{
    // At the mean speed the factor is 1.08 − 0.24 × 0.3 = 1.008. A standstill gives 1.248, cut to
    // 1.18, and from 2.2 times the mean on it stays at 0.72.
    return std::clamp(1.08 - 0.24 * (speed / mean - 0.7), 0.72, 1.18);
}

// Curve steps for a segment of the given length: one per 2.5 units, 3 to 12. Clamped as a
// double, so that a length that is huge or not a number never reaches an integer conversion.
int stepsFor(double length)
{
    const double steps = std::ceil(length / 2.5);
    // Written as a negation so that NaN, for which `steps > 3` is false, also lands on 3.
    if (!(steps > 3)) return 3;
    return steps > 12 ? 12 : static_cast<int>(steps);
}

} // namespace

std::vector<double> computeSmoothedWidths(const std::vector<Point>& points, double base)
{
    const std::size_t n = points.size();
    if (n == 0) return {};
    if (n == 1) return {base};

    std::vector<double> segments(n - 1);
    double total = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        segments[i] = distance(points[i], points[i + 1]);
        total += segments[i];
    }
    // The floor keeps the division in speedFactor defined when all points coincide.
    const double mean = std::max(0.001, total / static_cast<double>(n - 1));

    std::vector<double> widths(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double speed = i == 0       ? segments.front()
                             : i == n - 1 ? segments.back()
                                          : (segments[i - 1] + segments[i]) / 2;
        widths[i] = speedFactor(speed, mean) * base;
    }
    for (std::size_t i = 1; i < n; ++i)
        widths[i] = 0.76 * widths[i - 1] + 0.24 * widths[i];
    for (std::size_t i = n - 1; i-- > 0;)
        widths[i] = 0.76 * widths[i + 1] + 0.24 * widths[i];

    if (n > 3) {
        widths[0] *= 0.8;
        widths[1] *= 0.92;
        widths[n - 2] *= 0.9;
        widths[n - 1] *= 0.76;
    }
    return widths;
}

std::vector<InkSample> sampleQuadraticSpline(const std::vector<Point>& pts,
                                             const std::vector<double>& widths)
{
    const std::size_t n = pts.size();
    if (n < 3 || widths.size() != n) return {};
    std::vector<InkSample> samples;
    samples.reserve(n * 5);
    InkSample start{pts[0], widths[0]};
    samples.push_back(start);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const InkSample control{pts[i], widths[i]};
        // The last curve ends on the last point itself instead of a midpoint, so the line reaches
        // the stroke's end.
        const InkSample end =
            i + 2 == n ? InkSample{pts[i + 1], widths[i + 1]}
                       : InkSample{{(pts[i].x + pts[i + 1].x) / 2, (pts[i].y + pts[i + 1].y) / 2},
                                   (widths[i] + widths[i + 1]) / 2};
        const int steps =
            stepsFor(distance(start.point, control.point) + distance(control.point, end.point));
        // j starts at 1 because t = 0 is `start`, which is already in the list.
        for (int j = 1; j <= steps; ++j) {
            const double t = static_cast<double>(j) / steps;
            const double a = (1 - t) * (1 - t);
            const double b = 2 * (1 - t) * t;
            const double c = t * t;
            samples.push_back({{a * start.point.x + b * control.point.x + c * end.point.x,
                                a * start.point.y + b * control.point.y + c * end.point.y},
                               a * start.width + b * control.width + c * end.width});
        }
        start = end;
    }
    return samples;
}

} // namespace ZodivevErov::detail
