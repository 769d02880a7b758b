/*
 * Builds one-page PDFs around a small test picture, has pdftoppm rasterize them and compares a few
 * pixels with the colours expected at those spots. The picture goes through appearanceObjects,
 * whose objects are placed in a hand-written file beside the page and its annotation. The test
 * then writes that file to a temporary directory, decodes the PNG that comes back and probes it at
 * fractions of the field. Since the field's place on the turned page comes from PageGeometry, the
 * drawing and the geometry have to agree for the probes to hit.
 */
#include "Platform/PNG.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/SignatureAppearance.hpp"
#include "ZodivevErov/SignatureAppearanceDetail.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"

// How a viewer shows the appearance objects: poppler renders pages rotated every way, with the
// picture as a signature widget's or a stamp's normal appearance, under a soft and a 1-bit mask.
namespace {

using ZodivevErov::Image;
using ZodivevErov::PDFStructure;
using ZodivevErov::Rect;
using ZodivevErov::SignatureAppearance;

constexpr double pageWidth = 300;
constexpr double pageHeight = 400;

// 120 × 60 pixels: a transparent band over the top quarter, red below it on the left, blue on
// the right.
Image picture()
{
    std::vector<std::uint32_t> pixels(120 * 60);
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 120; ++x) {
            // Pixels are 0xAARRGGBB, so 0 is fully transparent. The band takes 15 of 60 rows,
            // which is everything above 0.75 of the height: probes at 0.9 land in it, those at
            // 0.35 in the colours below.
            pixels[static_cast<std::size_t>(y * 120 + x)] = y < 15   ? 0
                                                            : x < 60 ? 0xFFFF0000u
                                                                     : 0xFF0000FFu;
        }
    }
    return *Image::make(120, 60, pixels);
}

std::string number(double value)
{
    return SignatureAppearance::number(value);
}

// A one-page file whose only annotation shows the picture in the field.
ZodivevErov::Bytes pageWithAppearance(int rotation, const Rect& field, bool widget, bool soft)
{
    // Objects 1 to 4 are written by hand below, so the appearance takes its numbers from 5
    // upwards; a lower start would give two objects the same number.
    std::int64_t next = 5;
    const auto appearance = ZodivevErov::detail::appearanceObjects(
        picture(), field, rotation, soft, std::nullopt, [&] { return next++; });
    const std::string rect = "[" + number(field.minX()) + " " + number(field.minY()) + " " +
                             number(field.maxX()) + " " + number(field.maxY()) + "]";
    const std::string ap = "/AP << /N " + std::to_string(appearance.formObj) + " 0 R >>";
    TestSupport::TestPDF pdf;
    // A widget is also a form field, so its catalog lists object 4 in the AcroForm; the stamp is a
    // plain annotation and needs no form.
    pdf.object(1, widget ? "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] "
                           "/SigFlags 3 >> >>"
                         : "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(pageWidth) + " " +
                       number(pageHeight) + "] /Rotate " + std::to_string(rotation) +
                       " /Annots [4 0 R] >>")
        .object(4, widget ? "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /F 4 "
                            "/Rect " +
                                rect + " /P 3 0 R " + ap + " >>"
                          : "<< /Type /Annot /Subtype /Stamp /F 4 /Rect " + rect + " /P 3 0 R " +
                                ap + " >>");
    // These objects already refer to one another, and /AP refers to the form, by the numbers
    // handed out above, so they must be placed under exactly those numbers.
    for (const auto& [objectNumber, bytes] : appearance.objects)
        pdf.placedObject(objectNumber, bytes);
    return pdf.trailer("/Root 1 0 R").build().bytes;
}

std::string describe(std::uint32_t pixel)
{
    char text[16];
    std::snprintf(text, sizeof text, "#%06X", pixel & 0xFFFFFF);
    return text;
}

// Compares red, green and blue separately and ignores the alpha byte. A channel may be off by 24,
// which leaves room for the renderer's colour handling: 231 passes for 255, 230 does not.
bool near(std::uint32_t pixel, std::uint32_t rgb)
{
    for (const int shift : {16, 8, 0}) {
        const int seen = static_cast<int>(pixel >> shift & 0xFF);
        const int wanted = static_cast<int>(rgb >> shift & 0xFF);
        if (std::abs(seen - wanted) > 24) return false;
    }
    return true;
}

} // namespace

TEST(SignatureAppearanceRendering, UprightInTheFieldAtEveryRotation)
{
    if (!TestSupport::haveProgram("pdftoppm")) ZE_REFERENCE_MISSING("pdftoppm is not installed");
    const TestSupport::TemporaryDirectory directory;
    for (const int rotation : {0, 90, 180, 270}) {
        // The field shows 120 × 60 points on the rotated page.
        const bool sideways = rotation == 90 || rotation == 270;
        // At a quarter turn the page's width and height trade places on screen, so the field is
        // made 60 × 120 in page coordinates to be seen as 120 × 60, the picture's own shape.
        const Rect field{60, 100, sideways ? 60.0 : 120.0, sideways ? 120.0 : 60.0};
        PDFStructure::PageGeometry geometry;
        geometry.mediaBox = geometry.cropBox = {0, 0, pageWidth, pageHeight};
        geometry.rotation = rotation;
        const Rect shown = geometry.displaySpaceRect(field);
        // The 300 × 400 page is 300 high once it lies on its side.
        const double shownHeight = sideways ? pageWidth : pageHeight;
        for (const bool widget : {true, false}) {
            for (const bool soft : {true, false}) {
                SCOPED_TRACE(std::to_string(rotation) + (widget ? " widget" : " stamp") +
                             (soft ? " soft mask" : " hard mask"));
                const auto pdf = directory.path() / "page.pdf";
                const auto png = directory.path() / "page.png";
                TestSupport::writeFile(pdf, pageWithAppearance(rotation, field, widget, soft));
                // At 72 dpi one pixel is one point, so page coordinates serve as pixel
                // coordinates. With -singlefile the output is page.png, without a page number.
                const auto run = TestSupport::runCommand(
                    "pdftoppm -r 72 -singlefile -png " + TestSupport::quoted(pdf) + " " +
                    TestSupport::quoted(directory.path() / "page") + " 2>&1");
                // The file names are reused by every combination, so a failed run must end the
                // test here, before the preceding run's picture could be decoded in its place.
                ASSERT_EQ(run.exitCode, 0) << run.output;
                const auto image = Platform::decodePNG(TestSupport::readFile(png));
                ASSERT_TRUE(image);
                ASSERT_EQ(image->height(), static_cast<int>(shownHeight));

                // (fx, fy): fractions of the shown field from its bottom-left corner.
                const auto probe = [&](double fx, double fy) {
                    const double x = shown.x + fx * shown.width;
                    // Display space counts y upwards and image rows count downwards. For a field
                    // shown at y = 100 and 60 high on a page 400 high, fy = 0.9 gives 400 - 154 =
                    // row 246.
                    const double y = shownHeight - (shown.y + fy * shown.height);
                    return image->pixel(static_cast<int>(x), static_cast<int>(y));
                };
                // A wrong turn or a mirrored picture would swap red, blue and the band among these
                // spots. The probe at -0.1 lies 12 points left of the field and catches a picture
                // that spills over its edge.
                const std::pair<std::pair<double, double>, std::uint32_t> expectations[] = {
                    {{0.25, 0.35}, 0xFF0000},                          // red, lower left
                    {{0.75, 0.35}, 0x0000FF},                          // blue, lower right
                    {{0.25, 0.9}, 0xFFFFFF},                           // the page through the band
                    {{0.75, 0.9}, 0xFFFFFF},  {{-0.1, 0.5}, 0xFFFFFF}, // beside the field
                };
                for (const auto& [where, rgb] : expectations) {
                    const auto seen = probe(where.first, where.second);
                    EXPECT_TRUE(near(seen, rgb))
                        << "at " << where.first << ", " << where.second << ": " << describe(seen)
                        << " instead of " << describe(rgb);
                }
            }
        }
    }
}
