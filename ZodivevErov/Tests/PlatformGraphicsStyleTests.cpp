/*
 * Draws small scenes on an off-screen canvas and reads back single pixels to check stroke styles,
 * shadows and the drawing of a PDF's first page. Each scene goes through Canvas::make, some
 * drawing calls and finish(), which is called on the moved canvas and yields the image, so nothing
 * can be drawn on that canvas afterwards. Probe pixels are chosen fully inside or outside a shape
 * where an exact alpha is expected. Several tests first pass unusable numbers and then draw
 * something ordinary, because a cairo context that has met an error ignores later drawing.
 */
#include "Platform/Graphics.hpp"
#include "Platform/PDFPages.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Support/TestPDF.hpp"

using Platform::Canvas;
using Platform::LineCap;
using Platform::LineJoin;
using Platform::Shadow;
using Platform::StrokeStyle;
using ZodivevErov::Bytes;
using ZodivevErov::Color;
using ZodivevErov::Image;
using ZodivevErov::Path;

namespace {

constexpr Color black{0, 0, 0, 1};
// NaN fails every ordered comparison, so a range check written as "reject if below the limit" lets
// it through.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The alpha of the pixel at (x, y) counted from the bottom-left corner, as the canvas draws.
int alphaAt(const Image& image, int x, int y)
{
    // Image rows count from the top, canvas y from the bottom: on a 20-pixel-high image y 0 is row
    // 19. Alpha is the top byte of the pixel.
    return static_cast<int>(image.pixel(x, image.height() - 1 - y) >> 24);
}

Path rectangle(double x, double y, double w, double h)
{
    return Path().move({x, y}).line({x + w, y}).line({x + w, y + h}).line({x, y + h}).close();
}

// A horizontal line from x 10 to 30 at y 10, 4 pixels wide, on a 40 x 20 canvas.
Image strokedLine(const StrokeStyle& style)
{
    // The line covers y 8 to 12, so row 10 is wholly inside it and gives alpha 255 without edge
    // smoothing.
    auto canvas = Canvas::make(40, 20);
    canvas->stroke(Path().move({10, 10}).line({30, 10}), black, 4, style);
    return std::move(*canvas).finish();
}

} // namespace

TEST(PlatformCanvasStyle, CapsJoinsAndDashes)
{
    // A default StrokeStyle ends the line exactly at x 10 and 30: pixel 29 is full, pixels 30 and
    // 9 are empty.
    const Image butt = strokedLine(StrokeStyle{});
    EXPECT_EQ(alphaAt(butt, 29, 10), 255);
    EXPECT_EQ(alphaAt(butt, 30, 10), 0);
    EXPECT_EQ(alphaAt(butt, 9, 10), 0);
    const Image round = strokedLine(StrokeStyle{LineCap::round, LineJoin::round, {}, 0});
    // The round cap has radius 2 around (30, 10). The far corner of this pixel, (31, 11), is about
    // 1.41 away, so the pixel is fully covered.
    EXPECT_EQ(alphaAt(round, 30, 10), 255);

    // A right angle: a miter join fills the corner's outer square, a round one does not.
    const Path corner = Path().move({5, 5}).line({20, 5}).line({20, 15});
    auto miter = Canvas::make(30, 20);
    miter->stroke(corner, black, 6, StrokeStyle{});
    auto rounded = Canvas::make(30, 20);
    rounded->stroke(corner, black, 6, StrokeStyle{LineCap::butt, LineJoin::round, {}, 0});
    // With width 6 the miter's outer corner is (23, 2), so the pixel from (22, 2) to (23, 3) lies
    // inside it.
    EXPECT_EQ(alphaAt(std::move(*miter).finish(), 22, 2), 255);
    // The round join has radius 3 around (20, 5), and this pixel's nearest corner is about 2.83
    // away. A sliver is covered, hence a low bound and not 0.
    EXPECT_LT(alphaAt(std::move(*rounded).finish(), 22, 2), 32);

    // Measured from x 10, the pattern paints 10 to 14, skips 14 to 18 and paints 18 to 22. The
    // offset of 4 below starts it in the gap, which swaps the results at 11 and 15.
    const Image dashed = strokedLine(StrokeStyle{LineCap::butt, LineJoin::miter, {4, 4}, 0});
    EXPECT_EQ(alphaAt(dashed, 11, 10), 255);
    EXPECT_EQ(alphaAt(dashed, 15, 10), 0);
    EXPECT_EQ(alphaAt(dashed, 19, 10), 255);
    const Image shifted = strokedLine(StrokeStyle{LineCap::butt, LineJoin::miter, {4, 4}, 4});
    EXPECT_EQ(alphaAt(shifted, 11, 10), 0);
    EXPECT_EQ(alphaAt(shifted, 15, 10), 255);
}

TEST(PlatformCanvasStyle, DashPatternsCairoRefusesAreSolidAndLeaveTheCanvasUsable)
{
    // A negative length, a pattern with no length at all, NaN and infinity. Pixel 15 is 5 along
    // the line, so {4, infinity} taken literally would leave it in an endless gap; alpha 255 there
    // shows a solid line.
    const std::vector<std::vector<double>> patterns = {
        {-1, 2}, {0, 0}, {nan, 2}, {4, std::numeric_limits<double>::infinity()}};
    for (const auto& pattern : patterns) {
        auto canvas = Canvas::make(40, 20);
        canvas->stroke(Path().move({10, 10}).line({30, 10}), black, 4,
                       StrokeStyle{LineCap::butt, LineJoin::miter, pattern, 0});
        // Drawn after the bad dash on purpose: it would be missing if the stroke had left the
        // context in an error state.
        canvas->fill(rectangle(0, 0, 2, 2), black);
        const Image image = std::move(*canvas).finish();
        EXPECT_EQ(alphaAt(image, 15, 10), 255);
        EXPECT_EQ(alphaAt(image, 0, 0), 255);
    }
}

TEST(PlatformCanvasStyle, ShadowsFallBelowBlurredAndInsideTheClip)
{
    // A 20-pixel square at (20, 30) with its shadow 6 pixels lower.
    const auto draw = [](const Shadow& shadow, bool clipLeftHalf) {
        auto canvas = Canvas::make(60, 70);
        if (clipLeftHalf) canvas->clip(rectangle(0, 0, 30, 70));
        canvas->fill(rectangle(20, 30, 20, 20), {1, 1, 1, 1}, shadow);
        return std::move(*canvas).finish();
    };
    // The square spans y 30 to 50 and its shadow 24 to 44, so only the strip from 24 to 30 shows
    // below it. Half of 255 rounds to 128, which is the alpha 0x80 expected at y 26.
    const Image hard = draw(Shadow{{0, -6}, 0, {0, 0, 0, 0.5}}, false);
    EXPECT_EQ(alphaAt(hard, 30, 40), 255);           // the square itself
    EXPECT_EQ(hard.pixel(30, 69 - 26), 0x80000000u); // its shadow, half black
    EXPECT_EQ(alphaAt(hard, 30, 23), 0);             // below the shadow
    EXPECT_EQ(alphaAt(hard, 41, 35), 0);             // beside it
    EXPECT_EQ(alphaAt(hard, 30, 51), 0);             // above the square

    // Blur has no sharp edge to compare with, so these checks only rank pixels: y 22, outside the
    // hard shadow, is tinted but fainter than y 26 inside it.
    const Image soft = draw(Shadow{{0, -6}, 8, {0, 0, 0, 0.5}}, false);
    EXPECT_GT(alphaAt(soft, 30, 22), 0);
    EXPECT_LT(alphaAt(soft, 30, 22), alphaAt(soft, 30, 26));
    EXPECT_GT(alphaAt(soft, 42, 35), 0);
    EXPECT_LT(alphaAt(soft, 30, 51), alphaAt(soft, 30, 26));

    // The clip ends at x 30 and must hold for shape and shadow alike: pixel 29 keeps its shadow,
    // 30 has none, and (35, 40) loses the square itself.
    const Image clipped = draw(Shadow{{0, -6}, 8, {0, 0, 0, 0.5}}, true);
    EXPECT_GT(alphaAt(clipped, 29, 26), 0);
    EXPECT_EQ(alphaAt(clipped, 30, 26), 0);
    EXPECT_EQ(alphaAt(clipped, 35, 40), 0);

    // A NaN offset drops the shadow only; the shape is still filled.
    const Image unusable = draw(Shadow{{nan, -6}, 8, {0, 0, 0, 0.5}}, false);
    EXPECT_EQ(alphaAt(unusable, 30, 40), 255);
    EXPECT_EQ(alphaAt(unusable, 30, 26), 0);

    // Far-away shapes and blurs far wider than the canvas cost no more than the canvas.
    auto canvas = Canvas::make(20, 20);
    // This shape ends at y 0, just below the canvas, but its huge blur reaches in. The next one
    // throws its shadow a million pixels aside.
    canvas->fill(rectangle(-1e300, -1e300, 2e300, 1e300), black, Shadow{{0, -6}, 1e9, black});
    canvas->fill(rectangle(5, 5, 10, 10), black, Shadow{{1e6, 0}, 4, black});
    canvas->fill(rectangle(0, 18, 2, 2), black);
    const Image image = std::move(*canvas).finish();
    EXPECT_EQ(alphaAt(image, 1, 19), 255);
}

TEST(PlatformPDFFirstPage, SizeAsShownAndNothingForAFileWithoutPages)
{
    // Object 3 is written even for pages = 0, but /Kids is then empty and nothing refers to it.
    const auto file = [](const std::string& pageEntries, int pages) {
        std::string kids = pages > 0 ? "[3 0 R]" : "[]";
        return TestSupport::TestPDF()
            .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
            .object(2, "<< /Type /Pages /Kids " + kids + " /Count " + std::to_string(pages) + " >>")
            .object(3,
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] " + pageEntries + " >>")
            .trailer("/Root 1 0 R")
            .build()
            .bytes;
    };
    struct Row {
        std::string entries;
        double width;
        double height;
    };
    // The size is the one a viewer shows: a quarter turn either way swaps 200 x 300 to 300 x 200,
    // a half turn keeps it, and the crop box wins over the media box, 110 - 10 by 70 - 20.
    for (const auto& row : std::vector<Row>{{"", 200, 300},
                                            {"/Rotate 90", 300, 200},
                                            {"/Rotate 270", 300, 200},
                                            {"/Rotate -90", 300, 200},
                                            {"/Rotate 180", 200, 300},
                                            {"/CropBox [10 20 110 70]", 100, 50}}) {
        SCOPED_TRACE(row.entries);
        const Bytes pdf = file(row.entries, 1);
        const auto page = Platform::PDFPages::FirstPage::open(pdf);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->size().width, row.width);
        EXPECT_EQ(page->size().height, row.height);
    }
    const Bytes empty = file("", 0);
    EXPECT_FALSE(Platform::PDFPages::FirstPage::open(empty));
    const Bytes garbage = TestSupport::TestPDF::bytesOf("%PDF-1.7\nnothing");
    EXPECT_FALSE(Platform::PDFPages::FirstPage::open(garbage));
}

TEST(PlatformPDFFirstPage, ScalesThatCannotBeDrawnLeaveTheCanvasUsable)
{
    // Paints the whole page black, so any part of it that is drawn shows up as alpha 255.
    const std::string content = "0 g 0 0 200 300 re f";
    const Bytes pdf = TestSupport::TestPDF()
                          .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                          .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                          .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] "
                                     "/Contents 4 0 R >>")
                          .stream(4, "", Bytes(content.begin(), content.end()))
                          .trailer("/Root 1 0 R")
                          .build()
                          .bytes;
    const auto page = Platform::PDFPages::FirstPage::open(pdf);
    ASSERT_TRUE(page);
    auto canvas = Canvas::make(20, 30);
    // cairo rejects a matrix that cannot be inverted, as with scale 0, and the error would stick
    // to the canvas.
    for (const double scale : {0.0, -0.1, nan, 1e-300, std::numeric_limits<double>::infinity()})
        page->draw(*canvas, {0, 0}, scale);
    page->draw(*canvas, {nan, 0}, 0.05);
    // At 0.05 the page is 10 x 15 pixels and covers y 15 to 30. Pixel (5, 20) is therefore inside
    // it, while (5, 5) stays empty unless one of the refused draws left a mark.
    page->draw(*canvas, {0, 15}, 0.05);
    const Image image = std::move(*canvas).finish();
    EXPECT_EQ(alphaAt(image, 5, 5), 0);
    EXPECT_EQ(alphaAt(image, 5, 20), 255);
}
