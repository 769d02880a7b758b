/*
 * Checks the canvas itself and text drawing by reading back exact pixel values. Coordinates are
 * the part to watch: shapes are placed with the origin at the bottom left, while Image stores its
 * rows from the top, and the helper at() converts between the two. Pixels are 32-bit ARGB with
 * alpha in the top byte, so 0 means untouched. Every scene ends with finish() on the moved canvas,
 * which is why a test that wants to draw again makes a second canvas.
 */
#include "Platform/Graphics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using Platform::Canvas;
using ZodivevErov::Color;
using ZodivevErov::Image;
using ZodivevErov::Path;
using ZodivevErov::Point;
using ZodivevErov::Rect;

namespace {

// The pixel at (x, y) counted from the bottom-left corner, as the canvas draws.
std::uint32_t at(const Image& image, int x, int y)
{
    return image.pixel(x, image.height() - 1 - y);
}

std::uint32_t alphaOf(std::uint32_t pixel)
{
    return pixel >> 24;
}

Path rectangle(double x, double y, double w, double h)
{
    return Path().move({x, y}).line({x + w, y}).line({x + w, y + h}).line({x, y + h}).close();
}

} // namespace

TEST(PlatformCanvas, MakeTakesSidesFromOneToCairosLimitAndStartsTransparent)
{
    // Zero, negative and oversized sides give an empty result, not a clamped canvas.
    EXPECT_FALSE(Canvas::make(0, 5));
    EXPECT_FALSE(Canvas::make(5, -1));
    EXPECT_FALSE(Canvas::make(Canvas::maxSide + 1, 1));
    auto canvas = Canvas::make(3, 2);
    ASSERT_TRUE(canvas);
    const Image image = std::move(*canvas).finish();
    EXPECT_EQ(image.width(), 3);
    EXPECT_EQ(image.height(), 2);
    // All six pixels must be 0, colour bytes included, or later blending would start from a stray
    // colour.
    for (const auto pixel : image.pixels())
        EXPECT_EQ(pixel, 0u);
}

TEST(PlatformCanvas, OriginIsBottomLeftWithYUp)
{
    auto canvas = Canvas::make(10, 10);
    ASSERT_TRUE(canvas);
    canvas->fill(rectangle(0, 0, 4, 2), {1, 0, 0, 1});
    const Image image = std::move(*canvas).finish();
    // The rectangle covers x 0 to 4 and y 0 to 2, which are image rows 9 and 8. This test reads
    // through pixel() directly, so that a flip could not be hidden by the same flip in at().
    EXPECT_EQ(image.pixel(0, 9), 0xFFFF0000u); // bottom row of the image
    EXPECT_EQ(image.pixel(3, 8), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(0, 0), 0u);
    EXPECT_EQ(image.pixel(4, 9), 0u);
    EXPECT_EQ(at(image, 0, 2), 0u);
}

TEST(PlatformCanvas, OpaqueColoursHaveTheBytesTheirFractionsRoundTo)
{
    // cairo alone would truncate 0.07 to 17 and 0.10 to 25.
    struct Case {
        double fraction;
        std::uint32_t byte;
    };
    // The fractions scale to 17.85, 25.5, 20.4 and 142.8. The value 0.08 must go down to 20, which
    // tells rounding from always rounding up.
    const Case cases[] = {{0.07, 18}, {0.10, 26}, {0.08, 20}, {0.56, 143}, {0, 0}, {1, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        auto canvas = Canvas::make(4, 4);
        ASSERT_TRUE(canvas);
        canvas->fill(rectangle(0, 0, 4, 4), {c.fraction, c.fraction, c.fraction, 1});
        const Image image = std::move(*canvas).finish();
        // Shifts bind tighter than the bitwise or, so byte 18 gives 0xFF121212.
        EXPECT_EQ(at(image, 1, 1), 0xFF000000u | c.byte << 16 | c.byte << 8 | c.byte);
    }
}

TEST(PlatformCanvas, AntialiasingOffLeavesOnlyWholePixels)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        auto canvas = Canvas::make(40, 40);
        ASSERT_TRUE(canvas);
        canvas->setAntialiasing(on);
        // The fractional bounds and the curved outline cut through pixels, so smoothing must leave
        // some partly covered. The run with smoothing on proves that the shape can show the
        // difference.
        canvas->fill(Path().ellipse({3.3, 4.1, 30.2, 25.7}), {0, 0, 0, 1});
        const Image image = std::move(*canvas).finish();
        bool partial = false;
        for (const auto pixel : image.pixels())
            partial = partial || (alphaOf(pixel) != 0 && alphaOf(pixel) != 255);
        EXPECT_EQ(partial, on);
    }
}

TEST(PlatformCanvas, StrokesHaveRoundCapsAndQuadraticsBendAsQuadratics)
{
    auto canvas = Canvas::make(100, 100);
    ASSERT_TRUE(canvas);
    // Without a style argument the ends are round: the cap has radius 3 and reaches x 7, so pixel
    // 8 is full and pixel 6 is empty.
    canvas->stroke(Path().move({10, 10}).line({20, 10}), {0, 0, 0, 1}, 6);
    // Apex of the curve from (0, 10) over (50, 90) to (100, 10): y = 10/4 + 90/2 + 10/4 = 50.
    canvas->stroke(Path().move({0, 10}).quadratic({50, 90}, {100, 10}), {0, 0, 1, 1}, 2);
    const Image image = std::move(*canvas).finish();
    EXPECT_EQ(alphaOf(at(image, 8, 9)), 255u); // inside the cap left of the line's start
    EXPECT_EQ(alphaOf(at(image, 6, 9)), 0u);
    // With width 2 the line covers about y 49 to 51 at the apex. Were (50, 90) used for both
    // control points of a cubic, the apex would be at 10/8 + 2 * 270/8 + 10/8 = 70 and this pixel
    // would be empty.
    EXPECT_EQ(at(image, 50, 49), 0xFF0000FFu);
    EXPECT_EQ(alphaOf(at(image, 50, 53)), 0u);
    EXPECT_EQ(alphaOf(at(image, 50, 46)), 0u);
}

TEST(PlatformCanvas, ImagesAreDrawnUprightAndTheirEdgesStayOpaqueWhenScaled)
{
    // Rows from the top: red, green / blue, white.
    auto source = Image::make(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
    ASSERT_TRUE(source);
    auto canvas = Canvas::make(30, 30);
    ASSERT_TRUE(canvas);
    canvas->drawImage(*source, {5, 5, 20, 20});
    const Image image = std::move(*canvas).finish();
    // Each source pixel becomes 10 x 10, with centres 5 pixels in from the edge. The probes lie
    // nearer the edge than that, where smoothing has no second colour to mix in.
    EXPECT_EQ(at(image, 7, 22), 0xFFFF0000u);  // top left
    EXPECT_EQ(at(image, 22, 22), 0xFF00FF00u); // top right
    EXPECT_EQ(at(image, 7, 7), 0xFF0000FFu);   // bottom left
    // A smoothing filter that read transparent pixels beyond the source would make these outermost
    // pixels translucent.
    for (const auto& [x, y] : {std::pair{5, 5}, {24, 5}, {5, 24}, {24, 24}})
        EXPECT_EQ(alphaOf(at(image, x, y)), 255u) << x << "," << y;
    EXPECT_EQ(at(image, 4, 4), 0u);
    EXPECT_EQ(at(image, 25, 25), 0u);
}

TEST(PlatformCanvas, HostileGeometryDrawsNothingAndLeavesTheCanvasUsable)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    auto source = Image::make(1, 1, {0xFFFF0000});
    ASSERT_TRUE(source);
    auto canvas = Canvas::make(20, 20);
    ASSERT_TRUE(canvas);
    canvas->fill(Path().move({nan, 1}).line({5, 5}).line({1, 5}), {1, 0, 0, 1});
    canvas->fill(rectangle(0, 0, inf, 5), {1, 0, 0, 1});
    canvas->fill(Path().ellipse({5, 5, 0, 10}), {1, 0, 0, 1});
    canvas->fill(Path().ellipse({5, 5, 1e-200, 1e-200}), {1, 0, 0, 1});
    canvas->stroke(Path().move({1, 1}).line({5, 5}), {1, 0, 0, 1}, nan);
    // One turn of an arc is drawn whatever the sweep asks for, quickly.
    canvas->stroke(Path().arc({10, 10}, 3, 0, 1e15), {1, 0, 0, 0}, 1);
    canvas->drawImage(*source, {1, 1, nan, 3});
    canvas->drawImage(*source, {1, 1, 1e-300, 1e-300});
    {
        // Untouched pixels show that nothing was drawn, but a canvas stuck in an error state would
        // look just the same. The second canvas settles that: it repeats two of the bad calls and
        // then expects an ordinary fill to appear.
        const Image before = std::move(*canvas).finish();
        for (const auto pixel : before.pixels())
            ASSERT_EQ(pixel, 0u);
    }
    auto again = Canvas::make(20, 20);
    ASSERT_TRUE(again);
    again->fill(Path().ellipse({5, 5, 0, 10}), {1, 0, 0, 1});
    again->drawImage(*source, {1, 1, 1e-300, 1e-300});
    again->fill(rectangle(0, 0, 20, 20), {0, 1, 0, 1});
    EXPECT_EQ(at(std::move(*again).finish(), 10, 10), 0xFF00FF00u);
}

TEST(PlatformCanvas, EraseClearsOnlyTheInsideAndClipLastsUntilRestored)
{
    auto canvas = Canvas::make(20, 10);
    ASSERT_TRUE(canvas);
    canvas->fill(rectangle(0, 0, 20, 10), {0, 0, 1, 1});
    canvas->erase(rectangle(0, 0, 5, 10));
    // The state is saved before the clip is set, so restoring it removes the clip; in the other
    // order the clip would be part of the saved state and stay.
    canvas->saveState();
    canvas->clip(rectangle(10, 0, 5, 10));
    canvas->fill(rectangle(0, 0, 20, 10), {1, 0, 0, 1});
    canvas->restoreState();
    canvas->fill(rectangle(15, 0, 5, 5), {0, 1, 0, 1});
    const Image image = std::move(*canvas).finish();
    EXPECT_EQ(at(image, 2, 5), 0u);
    EXPECT_EQ(at(image, 7, 5), 0xFF0000FFu);
    EXPECT_EQ(at(image, 12, 5), 0xFFFF0000u);
    // Outside the clip, which covers x 10 to 15, and above the green rectangle, so the blue of the
    // first fill must have survived the red one.
    EXPECT_EQ(at(image, 17, 7), 0xFF0000FFu);
    EXPECT_EQ(at(image, 17, 2), 0xFF00FF00u) << "the clip ends with restoreState";
}

TEST(PlatformCanvas, NearestInterpolationKeepsPixelEdgesSharp)
{
    const auto checker = Image::make(2, 1, {0xFF000000, 0xFFFFFFFF});
    ASSERT_TRUE(checker);
    for (const auto interpolation :
         {Platform::Interpolation::nearest, Platform::Interpolation::good}) {
        auto canvas = Canvas::make(10, 5);
        ASSERT_TRUE(canvas);
        canvas->drawImage(*checker, {0, 0, 10, 5}, interpolation);
        const Image image = std::move(*canvas).finish();
        // The border between the two source pixels falls at x 5. Nearest keeps pure black and
        // white on both sides, whereas a linear blend would make pixel 4 about 40 percent white.
        // The comparison below also requires that the smooth mode is not sharp.
        const bool sharp = at(image, 4, 2) == 0xFF000000u && at(image, 5, 2) == 0xFFFFFFFFu;
        EXPECT_EQ(sharp, interpolation == Platform::Interpolation::nearest);
    }
}

TEST(PlatformText, WidthsScaleWithTheSizeAndTheHeavierFaceIsWider)
{
    const double regular = Platform::textWidth("Norvel Sign", 10, Platform::FontWeight::regular);
    EXPECT_GT(regular, 40);
    // Advances rounded to whole pixels at each size would break this proportion.
    EXPECT_NEAR(Platform::textWidth("Norvel Sign", 30, Platform::FontWeight::regular), 3 * regular,
                0.01);
    EXPECT_GT(Platform::textWidth("Norvel Sign", 10, Platform::FontWeight::black), regular);
    EXPECT_EQ(Platform::textWidth("", 10, Platform::FontWeight::regular), 0);
    // A size that is not a number must give 0 and not NaN, which would spread through a caller's
    // layout sums.
    EXPECT_EQ(Platform::textWidth("x", std::numeric_limits<double>::quiet_NaN(),
                                  Platform::FontWeight::regular),
              0);
}

TEST(PlatformText, GlyphsStandUprightOnTheirBaseline)
{
    auto canvas = Canvas::make(60, 60);
    ASSERT_TRUE(canvas);
    // "L" at 40 px from (10, 10): its stem rises above the baseline, its foot runs right.
    canvas->drawText("L", {10, 10}, 40, Platform::FontWeight::black, {0, 0, 0, 1});
    const Image image = std::move(*canvas).finish();
    // The stem is probed 25 pixels above the baseline and the foot 2 above it. A glyph flipped
    // vertically would hang below y 10 and fail both.
    EXPECT_EQ(alphaOf(at(image, 16, 35)), 255u) << "stem";
    EXPECT_EQ(alphaOf(at(image, 30, 12)), 255u) << "foot, just above the baseline";
    EXPECT_EQ(alphaOf(at(image, 30, 35)), 0u) << "no foot at the top: not mirrored";
    EXPECT_EQ(alphaOf(at(image, 16, 7)), 0u) << "nothing below the baseline";
}
