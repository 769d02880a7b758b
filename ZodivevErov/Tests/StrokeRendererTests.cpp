/*
 * Renders strokes given in unit coordinates and judges the result by its pixels: by alpha summed
 * over a column or the whole image, which tolerates antialiasing, or by exact pixel values where
 * the ink is opaque. Most cases share one horizontal line, so a column near its middle crosses it
 * at a right angle and the column's coverage is the line's width.
 */
#include "ZodivevErov/StrokeRenderer.hpp"

#include <gtest/gtest.h>

#include <limits>

using ZodivevErov::Image;
using ZodivevErov::SignatureInkColor;
using ZodivevErov::SignatureStroke;
using ZodivevErov::Size;
using ZodivevErov::StrokeRenderer;

namespace {

// The painted area of a column in pixels: the alpha of its pixels summed, in units of 255.
double columnCoverage(const Image& image, int x)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        sum += image.pixel(x, y) >> 24;
    return sum / 255;
}

double totalCoverage(const Image& image)
{
    double sum = 0;
    for (const auto pixel : image.pixels())
        sum += pixel >> 24;
    return sum / 255;
}

// In a 600 × 180 image this runs from x = 60 to 540 along y = 90, the edge between rows 89 and 90.
const SignatureStroke horizontal{{{{0.1, 0.5}, {0.9, 0.5}}}};

} // namespace

TEST(StrokeRenderer, GivesNoImageForNothingToDrawOrNoSize)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const StrokeRenderer renderer;
    EXPECT_FALSE(renderer.renderCGImage(SignatureStroke{{{}, {}}}, {100, 100}, {}));
    EXPECT_FALSE(renderer.renderCGImage(SignatureStroke{}, {100, 100}, {}));
    // 0.4 rounds to no pixel at all, and 1e300 is finite but far beyond the range of an int.
    for (const Size size :
         {Size{0.4, 100}, Size{100, -3}, Size{nan, 100}, Size{100, inf}, Size{1e300, 10}}) {
        EXPECT_FALSE(renderer.renderCGImage(horizontal, size, {}))
            << size.width << "x" << size.height;
    }
    // Halves round away from zero; rounding to even would give 10 and 2.
    const auto rounded = renderer.renderCGImage(horizontal, {10.5, 2.5}, {});
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->width(), 11);
    EXPECT_EQ(rounded->height(), 3);
}

TEST(StrokeRenderer, BaseWidthGrowsWithTheLongerSide)
{
    const StrokeRenderer renderer;
    const auto wide = renderer.renderCGImage(horizontal, {600, 180}, {});
    ASSERT_TRUE(wide);
    // cairo's antialiasing measures coverage on a grid of sub-pixel rows.
    EXPECT_NEAR(columnCoverage(*wide, 300), 3.9, 0.1);
    const auto small = renderer.renderCGImage(horizontal, {100, 50}, {});
    ASSERT_TRUE(small);
    // Growth is less than proportional: six times 1.4 would be 8.4, not 3.9.
    EXPECT_NEAR(columnCoverage(*small, 50), 1.4, 0.1);
}

TEST(StrokeRenderer, OpaqueInkHasExactlyTheColoursBytes)
{
    const StrokeRenderer renderer;
    for (const auto value : SignatureInkColor::allCases) {
        const SignatureInkColor ink(value);
        SCOPED_TRACE(ink.rawValue());
        const auto image = renderer.renderCGImage(horizontal, {600, 180}, ink);
        ASSERT_TRUE(image);
        const auto [r, g, b] = ink.rgbBytes();
        // The line covers about 88.05 to 91.95, so rows 89 and 90 lie wholly inside it and show
        // the ink unblended.
        EXPECT_EQ(image->pixel(300, 89), 0xFF000000u | r << 16 | g << 8 | b);
        EXPECT_EQ(image->pixel(300, 90), image->pixel(300, 89));
    }
}

TEST(StrokeRenderer, OnePointIsADiscAndTheTopOfTheBoxIsTheTopOfTheImage)
{
    const StrokeRenderer renderer;
    const auto dot = renderer.renderCGImage(SignatureStroke{{{{0.5, 0.5}}}}, {600, 180}, {});
    ASSERT_TRUE(dot);
    // A disc of diameter 3.9 around (300, 90).
    EXPECT_NEAR(totalCoverage(*dot), 3.14159 * 1.95 * 1.95, 0.3);
    // The farthest corner of this pixel is 1.41 from the centre, inside the radius of 1.95; pixel
    // 296 ends 3 away from it.
    EXPECT_EQ(dot->pixel(299, 89) >> 24, 255u);
    EXPECT_EQ(dot->pixel(296, 89), 0u);

    const auto top = renderer.renderCGImage(SignatureStroke{{{{0.1, 0}, {0.5, 0.02}, {0.9, 0}}}},
                                            {100, 100}, {});
    ASSERT_TRUE(top);
    double topRows = 0;
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 100; ++x)
            topRows += top->pixel(x, y) >> 24;
    }
    EXPECT_NEAR(topRows / 255, totalCoverage(*top), 1e-9);
    // Without this an empty image would pass, as 0 equals 0 above.
    EXPECT_GT(topRows, 0);
}
