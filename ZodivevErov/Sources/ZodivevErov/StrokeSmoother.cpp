/*
 * Turns captured strokes into smooth ink, either as one path or drawn straight onto a canvas. Both
 * ways first thin the points and average them with their neighbours, then map the unit square onto
 * the target rectangle. The order matters: spacing and corner limits are measured in the stroke's
 * own coordinates, so the target's size does not change which points survive. Drawing then varies
 * the line width along the stroke, which a single path cannot do.
 */
#include "ZodivevErov/StrokeSmoother.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ZodivevErov/StrokeSmootherDetail.hpp"

namespace ZodivevErov {
namespace {

Point minus(Point a, Point b)
{
    return {a.x - b.x, a.y - b.y};
}

double length(Point v)
{
    return std::hypot(v.x, v.y);
}

// The cosine of the angle between two vectors of non-zero length.
double cosine(Point a, Point b)
{
    return (a.x * b.x + a.y * b.y) / (length(a) * length(b));
}

// Whether B turns sharply between A and C: both legs longer than minLeg and the cosine of the
// turn below maxCosine.
bool isCorner(Point a, Point b, Point c, double minLeg, double maxCosine)
{
    const Point in = minus(b, a);
    const Point out = minus(c, b);
    // The length tests come first because cosine divides by both lengths, and a repeated point
    // would make one of them zero.
    return length(in) > minLeg && length(out) > minLeg && cosine(in, out) < maxCosine;
}

// Needs at least one point, which smooth ensures by returning short strokes early. Distance is
// measured from the last point kept, not the last one seen, so many tiny steps still add up to a
// kept point.
std::vector<Point> thinned(const std::vector<Point>& points, double minSpacing)
{
    const double minSquared = minSpacing * minSpacing;
    std::vector<Point> kept{points.front()};
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        const Point p = points[i];
        const Point last = kept.back();
        const Point step = minus(p, last);
        if (step.x * step.x + step.y * step.y >= minSquared) {
            // A point that is too close is still kept where the stroke turns by more than about 65
            // degrees (cosine 0.42), so that small sharp corners survive the thinning.
            kept.push_back(p);
        } else if (kept.size() > 1 && isCorner(last, p, points[i + 1], 0.0005, 0.42)) {
            kept.push_back(p);
        }
    }
    // The end point is kept however close it lies, so the stroke ends where the pen did; the test
    // avoids adding it twice.
    if (points.back() != kept.back()) kept.push_back(points.back());
    return kept;
}

bool isUsable(const Rect& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height) && r.width > 0 && r.height > 0;
}

// With flipY, y 0.25 in a rectangle at y 0 of height 100 lands at 75 instead of 25.
std::vector<Point> mapped(const std::vector<Point>& points, const Rect& r, bool flipY)
{
    std::vector<Point> out;
    out.reserve(points.size());
    for (const Point p : points) {
        out.push_back(
            {r.x + p.x * r.width, flipY ? r.y + (1 - p.y) * r.height : r.y + p.y * r.height});
    }
    return out;
}

Point midpoint(Point a, Point b)
{
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

void drawLine(const std::vector<Point>& points, double baseWidth, const Color& color,
              Platform::Canvas& into)
{
    if (points.size() == 1) {
        const Point c = points.front();
        into.fill(Path().ellipse({c.x - baseWidth / 2, c.y - baseWidth / 2, baseWidth, baseWidth}),
                  color);
        return;
    }
    if (points.size() == 2) {
        into.stroke(Path().move(points[0]).line(points[1]), color, baseWidth);
        return;
    }
    const auto widths = detail::computeSmoothedWidths(points, baseWidth);
    const auto samples = detail::sampleQuadraticSpline(points, widths);
    // Each piece is stroked on its own, since a stroke call takes one width: ends of 2 and 3 give
    // 2.5.
    for (std::size_t k = 0; k + 1 < samples.size(); ++k) {
        into.stroke(Path().move(samples[k].point).line(samples[k + 1].point), color,
                    (samples[k].width + samples[k + 1].width) / 2);
    }
}

} // namespace

std::vector<Point> StrokeSmoother::smooth(const std::vector<Point>& points, double minSpacing,
                                          int passes)
{
    if (points.size() < 3) return points;
    std::vector<Point> current = thinned(points, minSpacing);
    if (current.size() < 3) return current;
    // The copy gives both buffers the two end points. The passes write only the points between
    // them, so the ends stay fixed through each swap.
    std::vector<Point> next = current;
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t i = 1; i + 1 < current.size(); ++i) {
            const Point a = current[i - 1];
            const Point b = current[i];
            const Point c = current[i + 1];
            // At a turn of more than about 81 degrees the point keeps 80 percent of its own
            // weight, otherwise half: y 1 between two neighbours at y 0 becomes 0.8 or 0.5.
            const double t = isCorner(a, b, c, 0.0001, 0.15) ? 0.1 : 0.25;
            next[i] = {b.x * (1 - 2 * t) + a.x * t + c.x * t,
                       b.y * (1 - 2 * t) + a.y * t + c.y * t};
        }
        std::swap(current, next);
    }
    return current;
}

Path StrokeSmoother::cgPath(const std::vector<Point>& stroke, const Rect& target, bool flipY)
{
    Path path;
    if (stroke.empty()) return path;
    const auto points =
        mapped(smooth(stroke, drawingMinSpacing, drawingPasses), target.standardized(), flipY);
    if (points.size() == 1) return path.ellipse({points[0].x - 1, points[0].y - 1, 2, 2});
    path.move(points.front());
    // The points serve as control points and the curves meet at the midpoints, where neighbouring
    // curves share a direction and join without a kink. Two points skip the loop and give a
    // straight line.
    for (std::size_t i = 1; i + 1 < points.size(); ++i)
        path.quadratic(points[i], midpoint(points[i], points[i + 1]));
    return path.line(points.back());
}

void StrokeSmoother::draw(const SignatureStroke& stroke, const Rect& target, bool flipY,
                          const Color& color, std::optional<double> baseWidth,
                          Platform::Canvas& into)
{
    const Rect r = target.standardized();
    if (stroke.isEmpty() || !isUsable(r)) return;
    // A target of 600 by 150 gives a width of 3.9; below a longer side of about 215 the minimum of
    // 1.4 applies.
    const double base = baseWidth.value_or(std::max(1.4, 0.0065 * std::max(r.width, r.height)));
    for (const auto& points : stroke.strokes) {
        if (points.empty()) continue;
        drawLine(mapped(smooth(points, drawingMinSpacing, drawingPasses), r, flipY), base, color,
                 into);
    }
}

} // namespace ZodivevErov
