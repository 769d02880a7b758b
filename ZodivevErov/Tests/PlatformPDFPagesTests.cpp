// Every page drawn by poppler, as the rendering oracle compares them: on white, at a scale, with
// the annotations of the screen or of print.
#include "Platform/PDFPages.hpp"

#include "Support/TestPDF.hpp"

#include <gtest/gtest.h>

using namespace ZodivevErov;
using Platform::PDFPages::Medium;
using TestSupport::TestPDF;

namespace {

constexpr std::uint32_t black = 0xFF000000;
constexpr std::uint32_t white = 0xFFFFFFFF;

// Page 1, 200 × 100, is black on its left half and carries a square on its right half that is
// printed but not shown on screen (NoView and Print); page 2 is 100 × 50 turned by 90 degrees;
// page 3 is too large to draw.
Bytes threePages()
{
    return TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R] /Count 3 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R "
                   "/Annots [5 0 R] >>")
        .stream(4, "", TestPDF::bytesOf("0 g 0 0 100 100 re f"))
        .object(5, "<< /Type /Annot /Subtype /Square /Rect [100 0 200 100] /F 36 /AP << /N 8 0 R "
                   ">> >>")
        .object(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] /Rotate 90 >>")
        .object(7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1000000 1000000] >>")
        .stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 100 100]",
                TestPDF::bytesOf("0 g 0 0 100 100 re f"))
        .trailer("/Root 1 0 R")
        .build()
        .bytes;
}

} // namespace

TEST(PlatformPDFPagesRender, DrawsEveryPageForScreenOrPrint)
{
    const auto pdf = threePages();
    struct Case {
        Medium medium;
        std::uint32_t annotated; // the right half of page 1
    };
    for (const auto& c : {Case{Medium::screen, white}, Case{Medium::print, black}}) {
        SCOPED_TRACE(c.medium == Medium::screen ? "screen" : "print");
        const auto pages = Platform::PDFPages::renderPages(pdf, 0.5, c.medium);
        ASSERT_TRUE(pages);
        ASSERT_EQ(pages->size(), 3u);
        const auto& first = (*pages)[0];
        EXPECT_EQ(first.size, (Size{200, 100}));
        ASSERT_TRUE(first.image);
        EXPECT_EQ(first.image->width(), 100);
        EXPECT_EQ(first.image->height(), 50);
        EXPECT_EQ(first.image->pixel(25, 25), black);
        EXPECT_EQ(first.image->pixel(75, 25), c.annotated);
        const auto& turned = (*pages)[1];
        EXPECT_EQ(turned.size, (Size{50, 100}));
        ASSERT_TRUE(turned.image);
        EXPECT_EQ(turned.image->width(), 25);
        EXPECT_EQ(turned.image->pixel(10, 10), white);
        EXPECT_EQ((*pages)[2].size, (Size{1000000, 1000000}));
        EXPECT_FALSE((*pages)[2].image);
    }
    EXPECT_FALSE(
        Platform::PDFPages::renderPages(TestPDF::bytesOf("%PDF-1.7\nnothing"), 1, Medium::screen));
}
