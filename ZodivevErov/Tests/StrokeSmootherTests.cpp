/*
 * Checks each stage that turns raw pen samples into something to draw: normalizing into the unit
 * square, thinning and smoothing, widths taken from speed, sampling of the spline, and the path
 * placed in a target rectangle. Most stages are called on their own with small inputs worked by
 * hand, compared exactly where the arithmetic allows it. The last test joins two stages: it builds
 * its expected path from the output of smooth, because cgPath smooths the points itself.
 */
#include "ZodivevErov/StrokeGeometry.hpp"
#include "ZodivevErov/StrokeSmoother.hpp"
#include "ZodivevErov/StrokeSmootherDetail.hpp"

#include <gtest/gtest.h>

#include <limits>

using ZodivevErov::Path;
using ZodivevErov::Point;
using ZodivevErov::Rect;
using ZodivevErov::SignatureStroke;
using ZodivevErov::StrokeGeometry;
using ZodivevErov::StrokeSmoother;
using ZodivevErov::detail::computeSmoothedWidths;
using ZodivevErov::detail::sampleQuadraticSpline;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

} // namespace

TEST(StrokeGeometry, NormalizesIntoTheUnitSquareClampingAndDropping)
{
    const std::vector<std::vector<Point>> raw = {
        {{10, 20}, {110, 70}, {60, 45}},
        {},
        {{-5, 20}, {200, 300}, {nan, 30}, {60, inf}},
    };
    // With the box {10, 20, 100, 50} the point {60, 45} becomes ((60 - 10) / 100, (45 - 20) / 50)
    // = (0.5, 0.5). Points outside are clamped to the edge; a point with a NaN or infinite
    // coordinate is dropped, and so is a line without points.
    const SignatureStroke expected{{{{0, 0}, {1, 1}, {0.5, 0.5}}, {{0, 0}, {1, 1}}}};
    EXPECT_EQ(StrokeGeometry::normalizedStroke(raw, {10, 20, 100, 50}), expected);
    // The same area stored with negative sides.
    EXPECT_EQ(StrokeGeometry::normalizedStroke(raw, {110, 70, -100, -50}), expected);

    // A side of zero or a value that is not finite gives an empty stroke instead of NaN
    // coordinates.
    for (const Rect box : {Rect{0, 0, 0, 10}, Rect{0, 0, 10, 0}, Rect{0, 0, nan, 10},
                           Rect{0, 0, inf, 10}, Rect{nan, 0, 10, 10}}) {
        EXPECT_TRUE(StrokeGeometry::normalizedStroke(raw, box).isEmpty());
    }
    EXPECT_TRUE(StrokeGeometry::normalizedStroke({{}, {}}, {0, 0, 1, 1}).strokes.empty());
    // Emptiness is a matter of points, not of lines: two lines without points are empty, and a
    // single point in either line is enough to change that.
    EXPECT_TRUE((SignatureStroke{{{}, {}}}).isEmpty());
    EXPECT_FALSE((SignatureStroke{{{}, {{0, 0}}}}).isEmpty());
}

TEST(StrokeSmoother, ThinsCloseSamplesButKeepsCorners)
{
    struct Case {
        const char* name;
        std::vector<Point> in;
        std::vector<Point> out; // with 0 passes
    };
    // The distance of 0.005 used below lies above the gaps of 0.001 and 0.003 and below the other
    // gaps except the repeated point, so each case shows how one close sample is treated.
    const Case cases[] = {
        {"two points stay", {{0, 0}, {0.001, 0}}, {{0, 0}, {0.001, 0}}},
        {"a close first pair collapses", {{0, 0}, {0.001, 0}, {1, 0}}, {{0, 0}, {1, 0}}},
        {"a close sample on a straight run goes",
         {{0, 0}, {0.1, 0}, {0.103, 0}, {0.2, 0.001}},
         {{0, 0}, {0.1, 0}, {0.2, 0.001}}},
        {"a close sample at a corner stays",
         {{0, 0}, {0.1, 0}, {0.103, 0}, {0.103, 0.1}},
         {{0, 0}, {0.1, 0}, {0.103, 0}, {0.103, 0.1}}},
        {"a last point equal to the last kept one is not repeated",
         {{0, 0}, {0.5, 0}, {0.5, 0}},
         {{0, 0}, {0.5, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StrokeSmoother::smooth(c.in, 0.005, 0), c.out);
        // A negative number of passes acts like none.
        EXPECT_EQ(StrokeSmoother::smooth(c.in, 0.005, -2), c.out);
    }
}

TEST(StrokeSmoother, PassesPullInteriorPointsLessAtCorners)
{
    const auto smoothedMiddle = [](Point middle, int passes) {
        return StrokeSmoother::smooth({{0, 0}, middle, {1, 0}}, 0.005, passes)[1];
    };
    // A gentle bend moves with t = 0.25, a corner (cosine below 0.15) with t = 0.1.
    EXPECT_EQ(smoothedMiddle({0.5, 0.1}, 1).x, 0.5);
    // A point keeps 1 - 2t of its height and takes t from each neighbour. The neighbours lie at 0,
    // so one pass gives 0.1 × 0.5 = 0.05, a second halves it to 0.025, and the corner keeps 0.5 ×
    // 0.8 = 0.4.
    EXPECT_DOUBLE_EQ(smoothedMiddle({0.5, 0.1}, 1).y, 0.05);
    EXPECT_DOUBLE_EQ(smoothedMiddle({0.5, 0.5}, 1).y, 0.4);
    EXPECT_DOUBLE_EQ(smoothedMiddle({0.5, 0.1}, 2).y, 0.025);
    // The first and last points stay put however many passes run, so a stroke does not shrink at
    // its ends.
    const auto ends = StrokeSmoother::smooth({{0, 0}, {0.5, 0.5}, {1, 0}}, 0.005, 3);
    EXPECT_EQ(ends.front(), (Point{0, 0}));
    EXPECT_EQ(ends.back(), (Point{1, 0}));
}

TEST(StrokeSmoother, WidthsFollowSpeedWithSmoothingAndTaperedEnds)
{
    // Segments 1, 2, 1, 4 (mean 2) at base width 2, worked by hand.
    const auto widths = computeSmoothedWidths({{0, 0}, {1, 0}, {3, 0}, {4, 0}, {8, 0}}, 2);
    const double expected[] = {1.7129878386, 1.9365937031, 2.0664015205, 1.8202815480,
                               1.5110765445};
    // The loop below indexes five widths, so a wrong count has to stop the test here.
    ASSERT_EQ(widths.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(widths[i], expected[i], 1e-9) << i;

    EXPECT_TRUE(computeSmoothedWidths({}, 2).empty());
    // One point has no segment and so no speed; it gets the plain base width.
    EXPECT_EQ(computeSmoothedWidths({{3, 3}}, 2), std::vector<double>{2});
    // Three points are not tapered; equal speeds give the factor 1.08 - 0.24 × 0.3.
    for (const double w : computeSmoothedWidths({{0, 0}, {1, 0}, {2, 0}}, 1))
        EXPECT_DOUBLE_EQ(w, 1.008);
    // A very fast last segment is limited to 0.72 × base before smoothing.
    const auto fast = computeSmoothedWidths({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1003, 0}}, 1);
    EXPECT_GT(fast.back(), 0.72 * 0.76 * 0.999);
}

TEST(StrokeSmoother, SplineTakesThreeToTwelveStepsPerInteriorPoint)
{
    const auto samples = sampleQuadraticSpline({{0, 0}, {1, 1}, {2, 0}}, {1, 2, 3});
    ASSERT_EQ(samples.size(), 4u); // the start and 3 steps
    EXPECT_EQ(samples.front().point, (Point{0, 0}));
    EXPECT_EQ(samples.back().point, (Point{2, 0}));
    EXPECT_DOUBLE_EQ(samples.back().width, 3);

    // The control points span a length of about 1414, which reaches the cap: the start and 12
    // steps.
    const auto long_ = sampleQuadraticSpline({{0, 0}, {500, 500}, {1000, 0}}, {1, 1, 1});
    EXPECT_EQ(long_.size(), 13u);
    // Four points: the first curve ends at the midpoint of the second and third point.
    const auto four = sampleQuadraticSpline({{0, 0}, {5, 0}, {10, 0}, {15, 0}}, {1, 1, 3, 3});
    // Two interior points give two curves of three steps each after the start. Index 3 is the end
    // of the first curve, at (5 + 10) / 2 = 7.5, where the width is the mean (1 + 3) / 2 = 2.
    ASSERT_EQ(four.size(), 1u + 3 + 3);
    EXPECT_EQ(four[3].point, (Point{7.5, 0}));
    EXPECT_DOUBLE_EQ(four[3].width, 2);

    // Fewer than three points, or a width count that differs from the point count, gives no
    // samples.
    EXPECT_TRUE(sampleQuadraticSpline({{0, 0}, {1, 1}}, {1, 1}).empty());
    EXPECT_TRUE(sampleQuadraticSpline({{0, 0}, {1, 1}, {2, 0}}, {1, 1}).empty());
    // A length that is not a number takes the fewest steps.
    EXPECT_EQ(sampleQuadraticSpline({{0, 0}, {nan, 1}, {2, 0}}, {1, 1, 1}).size(), 4u);
}

TEST(StrokeSmoother, PathRunsThroughMidpointsInTheTarget)
{
    const Rect target{10, 20, 100, 50};
    EXPECT_TRUE(StrokeSmoother::cgPath({}, target, true).isEmpty());
    // The flag turns y over: 0 maps to the far edge at 70, so a circle of radius 1 is centred on
    // (60, 70).
    EXPECT_EQ(StrokeSmoother::cgPath({{0.5, 0}}, target, true), Path().ellipse({59, 69, 2, 2}));
    EXPECT_EQ(StrokeSmoother::cgPath({{0, 0}, {1, 1}}, target, false),
              Path().move({10, 20}).line({110, 70}));
    EXPECT_EQ(StrokeSmoother::cgPath({{0, 0}, {1, 1}}, target, true),
              Path().move({10, 70}).line({110, 20}));

    const std::vector<Point> zigzag = {{0, 0}, {0.25, 1}, {0.5, 0}, {0.75, 1}};
    // These are the distance and the number of passes that cgPath uses; a change there has to be
    // repeated here.
    const auto smoothed = StrokeSmoother::smooth(zigzag, 0.005, 3);
    const auto map = [&](Point p) { return Point{10 + p.x * 100, 20 + p.y * 50}; };
    const auto mid = [&](Point a, Point b) { return map({(a.x + b.x) / 2, (a.y + b.y) / 2}); };
    // Interior points are control points and the midpoints between them are where curves meet. The
    // final half segment, from the last midpoint to the last point, is a straight line.
    const Path expected = Path()
                              .move(map(smoothed[0]))
                              .quadratic(map(smoothed[1]), mid(smoothed[1], smoothed[2]))
                              .quadratic(map(smoothed[2]), mid(smoothed[2], smoothed[3]))
                              .line(map(smoothed[3]));
    EXPECT_EQ(StrokeSmoother::cgPath(zigzag, target, false), expected);
}
