/*
 * Table-driven checks of rectangle arithmetic and of the page geometry that PDFStructure derives
 * from inherited page entries. Each table feeds a loop that labels its row through SCOPED_TRACE,
 * so a failure points at the row. Rect values hold an origin and a size, while the number lists
 * among the inherited entries hold two opposite corners, so the same four numbers can mean
 * different areas in the two notations.
 */
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using ZodivevErov::PDFStructure;
using ZodivevErov::Rect;

namespace {

using Inherited = PDFStructure::Inherited;
using Numbers = std::vector<double>;

TEST(Rect, IntersectionNormalisesAndKeepsEdgeContact)
{
    struct Case {
        const char* name;
        Rect a;
        Rect b;
        // Empty means that the areas do not meet. A shared edge still gives a rectangle, with zero
        // width or height.
        std::optional<Rect> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"overlap", {0, 0, 10, 10}, {5, 5, 10, 10}, Rect{5, 5, 5, 5}},
        {"negative sizes read as areas", {10, 10, -10, -10}, {5, 5, 10, 10}, Rect{5, 5, 5, 5}},
        {"contained", {0, 0, 100, 100}, {10, 20, 30, 40}, Rect{10, 20, 30, 40}},
        {"shared edge", {0, 0, 10, 10}, {10, 0, 5, 10}, Rect{10, 0, 0, 10}},
        {"apart", {0, 0, 10, 10}, {11, 0, 5, 10}, std::nullopt},
        {"not a number", {nan, 0, 10, 10}, {0, 0, 10, 10}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.intersection(c.b), c.expected);
        // The result must not depend on which rectangle is asked.
        EXPECT_EQ(c.b.intersection(c.a), c.expected);
    }
    EXPECT_EQ(Rect::spanning(612, 792, 0, 0), (Rect{0, 0, 612, 792}));
    // The lower corner is 10 - 10 = 0 and 10 - 5 = 5, and both sizes turn positive.
    EXPECT_EQ((Rect{10, 10, -10, -5}).standardized(), (Rect{0, 5, 10, 5}));
}

TEST(PageGeometry, BoxesFallBackAndClip)
{
    struct Case {
        const char* name;
        // Filled in the order media box, crop box, rotation; an empty member is an absent entry.
        Inherited inherited;
        Rect media;
        Rect crop;
    };
    // The media box expected when the inherited one is absent, has no area or does not hold four
    // numbers.
    const Rect letter{0, 0, 612, 792};
    const Case cases[] = {
        {"nothing inherited", {}, letter, letter},
        {"reversed corners", {Numbers{612, 792, 0, 0}, {}, {}}, letter, letter},
        {"zero width", {Numbers{0, 0, 0, 792}, {}, {}}, letter, letter},
        {"not four numbers", {Numbers{0, 0, 100}, {}, {}}, letter, letter},
        {"offset media",
         {Numbers{10, 20, 110, 220}, {}, {}},
         {10, 20, 100, 200},
         {10, 20, 100, 200}},
        {"crop clipped",
         {Numbers{0, 0, 100, 100}, Numbers{-50, 50, 200, 300}, {}},
         {0, 0, 100, 100},
         {0, 50, 100, 50}},
        {"crop apart",
         {Numbers{0, 0, 100, 100}, Numbers{200, 200, 300, 300}, {}},
         {0, 0, 100, 100},
         {0, 0, 100, 100}},
        {"crop on an edge",
         {Numbers{0, 0, 100, 100}, Numbers{100, 0, 200, 100}, {}},
         {0, 0, 100, 100},
         {0, 0, 100, 100}},
        {"crop against default media",
         {{}, Numbers{100, 100, 200, 300}, {}},
         letter,
         {100, 100, 100, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = PDFStructure::geometry(c.inherited);
        EXPECT_EQ(g.mediaBox, c.media);
        // The crop is cut to the media box: corners -50,50 and 200,300 against 100 by 100 leave
        // 0..100 by 50..100, so {0, 50, 100, 50}. A crop that only touches an edge falls back to
        // the whole media box, although Rect::intersection counts that as contact.
        EXPECT_EQ(g.cropBox, c.crop);
        EXPECT_EQ(g.rotation, 0);
    }
}

TEST(PageGeometry, RotationIsNormalisedToQuarterTurns)
{
    struct Case {
        std::optional<std::int64_t> rotate;
        int expected;
    };
    // Multiples of 90 wrap into 0..270, so 450 gives 90 and -90 gives 270; other angles give 0.
    // The smallest 64-bit value is no multiple of 90, and its negation would not fit the type.
    const Case cases[] = {
        {{}, 0},  {90, 90},   {-90, 270}, {450, 90}, {45, 0},
        {720, 0}, {-270, 90}, {180, 180}, {-360, 0}, {std::numeric_limits<std::int64_t>::min(), 0}};
    for (const auto& c : cases) {
        // The -1 only labels the row without a rotation; no other row uses it.
        SCOPED_TRACE(c.rotate.value_or(-1));
        EXPECT_EQ(PDFStructure::geometry({{}, {}, c.rotate}).rotation, c.expected);
    }
}

TEST(PageGeometry, DisplaySpaceFollowsCropBoxAndRotation)
{
    struct Case {
        const char* name;
        Rect crop;
        int rotation;
        Rect page;
        Rect display;
    };
    // Display space starts at the lower left of the turned crop box. At 90 degrees x comes from
    // the page's y, 50, and y is 600 - (100 + 200) = 300, with width and height swapped. Without
    // rotation only the crop origin is subtracted: 100 - 10 and 50 - 20.
    const Case cases[] = {
        {"rotated 90", {0, 0, 600, 800}, 90, {100, 50, 200, 30}, {50, 300, 30, 200}},
        {"rotated 180", {0, 0, 600, 800}, 180, {100, 50, 200, 30}, {300, 720, 200, 30}},
        {"rotated 270", {0, 0, 600, 800}, 270, {100, 50, 200, 30}, {720, 100, 30, 200}},
        {"unrotated, offset crop", {10, 20, 600, 800}, 0, {100, 50, 200, 30}, {90, 30, 200, 30}},
        {"negative size input", {0, 0, 600, 800}, 90, {300, 80, -200, -30}, {50, 300, 30, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PDFStructure::PageGeometry g{c.crop, c.crop, c.rotation};
        EXPECT_EQ(g.displaySpaceRect(c.page), c.display);
    }
}

TEST(PageGeometry, WidgetOverlapNeedsMoreThanOnePoint)
{
    const Rect page{0, 0, 600, 800};
    struct Case {
        const char* name;
        int rotation;
        Rect widget;
        bool drawn;
    };
    // The expected values match an overlap, wider and higher than 1 point, between the widget and
    // its own display space rectangle. At 90 degrees {100, 100, 300, 300} lands on {100, 200, 300,
    // 300} and overlaps, while {550, 10, 50, 20} lands on {10, 0, 20, 50} and does not.
    const Case cases[] = {
        {"upright, any size above 1x1", 0, {400, 700, 1.5, 1.5}, true},
        {"upright, exactly 1 point", 0, {400, 700, 1, 5}, false},
        {"half turn, far from the centre", 180, {10, 10, 50, 20}, false},
        {"half turn, around the centre", 180, {250, 350, 100, 100}, true},
        {"quarter turn, far corner", 90, {550, 10, 50, 20}, false},
        {"quarter turn, on the diagonal", 90, {100, 100, 300, 300}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PDFStructure::PageGeometry g{page, page, c.rotation};
        EXPECT_EQ(g.pdfKitDrawsSignatureWidget(c.widget), c.drawn);
    }
}

} // namespace
