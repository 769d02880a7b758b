/*
 * Tests the document icons on two levels: the layout as numbers, and the finished picture by
 * sampling single pixels. The drawing tests ask iconGeometry where card, badge and symbol lie and
 * probe the colours there, so they depend on the geometry tests for the layout being right. The
 * PDFs are built in memory, and positions count upwards from the lower edge until at() turns them
 * into image rows.
 */
#include "Helper/Shared/HelperDocumentIconDrawing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Helper/Shared/HelperDocumentIconDrawingDetail.hpp"
#include "Helper/Shared/HelperDocumentIconRendererDetail.hpp"
#include "Platform/Files.hpp"
#include "Platform/PDFPages.hpp"
#include "Platform/PNG.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"

using Helper::HelperPDFStatus;
using Helper::HelperDocumentIconRenderer::drawDocumentIcon;
using Helper::HelperDocumentIconRenderer::drawStatusSymbol;
using namespace Helper::HelperDocumentIconRenderer::detail;
using ZodivevErov::Bytes;
using ZodivevErov::Image;
using ZodivevErov::Path;
using ZodivevErov::Point;
using ZodivevErov::Rect;
using ZodivevErov::Size;
using ZodivevErov::SwissCoatOfArms;
using ZodivevErov::SwissOfficialAuthority;

namespace {

// One page of width × height points with the content stream; `pageEntries` go into the page
// dictionary (a /Rotate, a /CropBox).
Bytes pagePDF(int width, int height, const std::string& content,
              const std::string& pageEntries = "")
{
    // The extra entries stand beside the /MediaBox and do not replace it, so a /CropBox passed in
    // selects a part of the larger page.
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
                             std::to_string(width) + " " + std::to_string(height) + "] " +
                             pageEntries + " /Contents 4 0 R >>";
    return TestSupport::TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, page)
        .stream(4, "", Bytes(content.begin(), content.end()))
        .trailer("/Root 1 0 R")
        .build()
        .bytes;
}

// A page of 200 x 300 points that shows at once whether it is upright and unmirrored: red left
// half, blue right half, a black band along the top.
constexpr const char* orientedContent = "1 0 0 rg 0 0 100 300 re f 0 0 1 rg 100 0 100 300 re f "
                                        "0 0 0 rg 0 270 200 30 re f";

Bytes orientedPage(const std::string& pageEntries = "")
{
    return pagePDF(200, 300, orientedContent, pageEntries);
}

// The channels run from 0 to 255 but are held as int, so that products such as 255 * 255 in at()
// and differences in expectColor() cannot wrap.
struct RGBA {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
};

// The pixel at a point of the canvas's y-up space, un-premultiplied.
RGBA at(const Image& image, Point p)
{
    // Image rows count from the top, so y is mirrored: in an image 256 high, y = 0.5 is row 255
    // and y = 255.5 is row 0. The point must lie inside the image, as y = 256 would already give
    // row -1.
    const int x = static_cast<int>(std::floor(p.x));
    const int y = image.height() - 1 - static_cast<int>(std::floor(p.y));
    // A pixel is packed with alpha in the highest byte, followed by red, green and blue.
    const std::uint32_t v = image.pixel(x, y);
    RGBA c{static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
           static_cast<int>(v & 0xFF), static_cast<int>(v >> 24)};
    // Alpha 0 is left out because it would divide by zero, and alpha 255 because nothing would
    // change. In between, a stored red of 64 at alpha 128 becomes 64 * 255 / 128 = 127.
    if (c.alpha > 0 && c.alpha < 255) {
        c.red = c.red * 255 / c.alpha;
        c.green = c.green * 255 / c.alpha;
        c.blue = c.blue * 255 / c.alpha;
    }
    return c;
}

// The opaque colour of the fractions, each channel within a few steps.
void expectColor(const RGBA& actual, double red, double green, double blue,
                 const std::string& where)
{
    // The margin of 4 steps absorbs rounding in blending: 0.43 is 109.65 and accepts 106 to 113.
    const auto near = [](int byte, double fraction) {
        return std::abs(byte - fraction * 255) <= 4;
    };
    // Alpha has no margin. A probe that touches a translucent edge or the shadow fails even if its
    // colour is close.
    EXPECT_TRUE(actual.alpha == 255 && near(actual.red, red) && near(actual.green, green) &&
                near(actual.blue, blue))
        << where << ": " << actual.red << " " << actual.green << " " << actual.blue << " "
        << actual.alpha;
}

// A point of the rectangle at fractions of its width and height.
Point within(const Rect& r, double fx, double fy)
{
    // fy counts from the lower edge, so 0.97 lies just below the top of the rectangle.
    return {r.x + fx * r.width, r.y + fy * r.height};
}

SwissOfficialAuthority authority(SwissCoatOfArms coat)
{
    SwissOfficialAuthority a;
    a.coatOfArms = coat;
    return a;
}

HelperPDFStatus advanced(std::optional<SwissOfficialAuthority> a = std::nullopt)
{
    HelperPDFStatus::Advanced value;
    value.authority = std::move(a);
    return {value};
}

// The authority decides the badge's form. Without one it is wide and holds two seals; with one it
// is round and shows the coat of arms.
HelperPDFStatus qualified(std::optional<SwissOfficialAuthority> a = std::nullopt)
{
    HelperPDFStatus::Qualified value;
    value.authority = std::move(a);
    return {value};
}

HelperPDFStatus pending()
{
    return {HelperPDFStatus::Pending{1, 2, "B"}};
}

HelperPDFStatus standard()
{
    return {HelperPDFStatus::Standard{"A", 0}};
}

HelperPDFStatus tampered()
{
    return {HelperPDFStatus::Tampered{"altered"}};
}

// Takes the page size from the opened PDF, so that /Rotate and /CropBox are already applied to it.
// Both results are used directly, so callers must pass a readable page, a signed status and a side
// of at least 64.
Rect geometryOf(const Bytes& pdf, const HelperPDFStatus& status, int side)
{
    const auto page = Platform::PDFPages::FirstPage::open(pdf);
    const auto g = iconGeometry(page->size(), status, side);
    return g->card;
}

} // namespace

TEST(HelperDocumentIconGeometry, CardBadgeAndSymbolFollowThePageAndStatus)
{
    struct Row {
        const char* name;
        Size page;
        HelperPDFStatus status;
        int side;
        bool drawn;
        Rect card;  // fractions of the side
        Rect badge; // fractions of the side
    };
    // The badge's height as a fraction of the side. Its other measures follow from it: 0.72 of it
    // lies left of the card's right edge, and 0.1 of it hangs below the card.
    const double h = 0.255;
    const double a4 = 595.0 / 842.0;
    // The page's longer side takes 0.86 of the icon and the shorter one follows the aspect ratio,
    // here 0.7067 * 0.86 = 0.6077.
    const double a4Width = a4 * 0.86;
    // In portrait the card's right edge is at 0.8039, which puts the badge at 0.8039 - 0.1836 =
    // 0.6203 and its right edge at 0.8753. In landscape the card ends at 0.93 and the same rule
    // would push the badge to 1.0014, so it is held at 1 - 0.255 - 0.03 = 0.715. The card's centre
    // is at height 0.515 in either case, slightly above the middle.
    const std::vector<Row> rows = {
        {"portrait A4",
         {595, 842},
         advanced(),
         512,
         true,
         {(1 - a4Width) / 2, 0.085, a4Width, 0.86},
         {(1 + a4Width) / 2 - 0.72 * h, 0.085 - 0.1 * h, h, h}},
        {"landscape A4 keeps 3 % clear on the right",
         {842, 595},
         advanced(),
         512,
         true,
         {0.07, 0.015 + (1 - 0.86 * a4) / 2, 0.86, 0.86 * a4},
         {1 - h - 0.03, 0.015 + (1 - 0.86 * a4) / 2 - 0.1 * h, h, h}},
        {"1 x 1000 clamped to 0.55",
         {1, 1000},
         standard(),
         512,
         true,
         {(1 - 0.55 * 0.86) / 2, 0.085, 0.55 * 0.86, 0.86},
         {(1 + 0.55 * 0.86) / 2 - 0.72 * h, 0.085 - 0.1 * h, h, h}},
        {"0 x 0 counts as a square",
         {0, 0},
         tampered(),
         512,
         true,
         {0.07, 0.085, 0.86, 0.86},
         {1 - h - 0.03, 0.085 - 0.1 * h, h, h}},
        {"63 pixels draw nothing", {595, 842}, advanced(), 63, false, {}, {}},
        {"unsigned draws nothing", {595, 842}, HelperPDFStatus{}, 512, false, {}, {}},
        {"64 pixels draw",
         {0, 0},
         pending(),
         64,
         true,
         {0.07, 0.085, 0.86, 0.86},
         {1 - h - 0.03, 0.085 - 0.1 * h, h, h}},
        {"qualified without authority: a wide badge",
         {0, 0},
         qualified(),
         512,
         true,
         {0.07, 0.085, 0.86, 0.86},
         {1 - 1.18 * h - 0.03, 0.085 - 0.1 * h, 1.18 * h, h}},
        {"qualified with an authority: round",
         {0, 0},
         qualified(authority(SwissCoatOfArms::zh)),
         512,
         true,
         {0.07, 0.085, 0.86, 0.86},
         {1 - h - 0.03, 0.085 - 0.1 * h, h, h}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto g = iconGeometry(row.page, row.status, row.side);
        // Rows that draw nothing end after this check, so their empty rectangles are never
        // compared.
        ASSERT_EQ(g.has_value(), row.drawn);
        if (!g) continue;
        const double s = row.side;
        // Dividing by the side lets one set of fractions and one tolerance serve both 512 and 64
        // pixels.
        const auto expectRect = [s](const Rect& actual, const Rect& fractions) {
            EXPECT_NEAR(actual.x / s, fractions.x, 1e-9);
            EXPECT_NEAR(actual.y / s, fractions.y, 1e-9);
            EXPECT_NEAR(actual.width / s, fractions.width, 1e-9);
            EXPECT_NEAR(actual.height / s, fractions.height, 1e-9);
        };
        expectRect(g->card, row.card);
        expectRect(g->badge, row.badge);
        // The symbol: 0.68 of the badge's height, centred on it.
        EXPECT_NEAR(g->symbol.width, 0.68 * g->badge.height, 1e-9);
        // The symbol's size comes from the badge's height and not its width, so in the wide badge
        // it stays as large as in a round one and gains room at the sides.
        EXPECT_NEAR(g->symbol.x + g->symbol.width / 2, g->badge.x + g->badge.width / 2, 1e-9);
        EXPECT_NEAR(g->symbol.y + g->symbol.height / 2, g->badge.y + g->badge.height / 2, 1e-9);
        // The page is centred in the card and fills it in one direction.
        const double pw = std::max(1.0, row.page.width) * g->pageScale;
        // The floor of 1 has to match the geometry's treatment of an empty page: 0 x 0 is measured
        // as 1 x 1 and therefore fills the square card.
        const double ph = std::max(1.0, row.page.height) * g->pageScale;
        // Equal margins left and right, and in the next line below and above, mean that the page
        // is centred whatever its scale.
        EXPECT_NEAR(g->pageOrigin.x - g->card.x, g->card.maxX() - (g->pageOrigin.x + pw), 1e-9);
        EXPECT_NEAR(g->pageOrigin.y - g->card.y, g->card.maxY() - (g->pageOrigin.y + ph), 1e-9);
        // One direction is enough because of the clamp. The 1 x 1000 page fills the height of its
        // card, but the card is 0.55 as wide as it is high, so white is left on both sides.
        EXPECT_TRUE(std::abs(pw - g->card.width) < 1e-9 || std::abs(ph - g->card.height) < 1e-9);
    }
}

TEST(HelperDocumentIconGeometry, PageRotatedBy90IsShownLandscapeWithoutASecondSwap)
{
    // The 200 x 300 page turned by 90 degrees is already reported as 300 x 200. If the geometry
    // swapped the sides once more, the card would be portrait again.
    const Rect card = geometryOf(orientedPage("/Rotate 90"), standard(), 512);
    EXPECT_NEAR(card.width, 0.86 * 512, 1e-9);
    EXPECT_LT(card.height, card.width);
    // -270 degrees is the same quarter turn as 90, so the cards have to be identical and no
    // tolerance is needed.
    const Rect upright = geometryOf(orientedPage("/Rotate -270"), standard(), 512);
    EXPECT_EQ(upright, card);
    // A half turn keeps the page portrait, so here the height is the long side.
    EXPECT_NEAR(geometryOf(orientedPage("/Rotate 180"), standard(), 512).height, 0.86 * 512, 1e-9);
}

TEST(HelperDocumentIconSeal, TwentyFourCurvesWhoseTopLiesAtTheOuterRadius)
{
    const Point center{40, 30};
    const double outerR = 20;
    // With 12 as the last argument the outline takes two curves for each of twelve steps, which
    // gives the 24 counted below.
    const Path seal = certificateSealPath(center, outerR, 0.84, 12);
    std::vector<Point> ends;
    Point current{};
    double top = -1e9;
    Point topPoint{};
    int curves = 0;
    // A quadratic element stores only its control point and its end, so its start has to be
    // carried along from the previous move or curve.
    for (const auto& element : seal.elements()) {
        if (const auto* move = std::get_if<Path::Move>(&element)) current = move->to;
        const auto* q = std::get_if<Path::Quadratic>(&element);
        if (q == nullptr) continue;
        ++curves;
        // The control points lie beyond the outline, so only the curve itself can tell its top.
        EXPECT_GT(std::hypot(q->control.x - center.x, q->control.y - center.y), outerR * 0.84);
        // The 201 samples include t = 0.5 exactly, where a curve symmetric about the vertical axis
        // has its peak. That is why the comparison after the loop can ask for 1e-9 and not for the
        // coarseness of the sampling.
        for (int i = 0; i <= 200; ++i) {
            const double t = i / 200.0;
            const Point p{
                (1 - t) * (1 - t) * current.x + 2 * t * (1 - t) * q->control.x + t * t * q->to.x,
                (1 - t) * (1 - t) * current.y + 2 * t * (1 - t) * q->control.y + t * t * q->to.y};
            if (p.y > top) {
                top = p.y;
                topPoint = p;
            }
        }
        current = q->to;
    }
    EXPECT_EQ(curves, 24);
    EXPECT_TRUE(std::holds_alternative<Path::Close>(seal.elements().back()));
    // With the centre at (40, 30) and a radius of 20, the highest point must be (40, 50): a tip
    // points straight up and the outline does not exceed the given radius.
    EXPECT_NEAR(topPoint.x, center.x, 1e-9);
    EXPECT_NEAR(top - center.y, outerR, 1e-9);
    // Element 0 is the opening move, so the first curve is at index 1. A quadratic curve only
    // bends towards its control point, so for the tip to reach the radius that point has to lie
    // beyond it.
    const auto* first = std::get_if<Path::Quadratic>(&seal.elements()[1]);
    ASSERT_NE(first, nullptr);
    EXPECT_GT(first->control.y - center.y, outerR);
}

TEST(HelperDocumentIconDrawing, PageIsUprightAndUnmirroredInsideTheCard)
{
    struct Row {
        const char* name;
        Bytes pdf;
        // Where red, blue and the black band appear, as fractions of the card.
        Point red;
        Point blue;
        Point black;
        bool landscape;
    };
    // A clockwise quarter turn takes (fx, fy) to (fy, 1 - fx). Red at fx = 0.25 therefore appears
    // at height 0.75, and the band along the top moves to the right edge. In the crop row the
    // drawing is shifted by (50, 60) together with the box, so ignoring the box's origin would
    // move the colours away from the probes.
    const std::vector<Row> rows = {
        {"upright", orientedPage(), {0.25, 0.5}, {0.75, 0.6}, {0.5, 0.97}, false},
        {"turned 90 degrees clockwise",
         orientedPage("/Rotate 90"),
         {0.4, 0.75},
         {0.4, 0.25},
         {0.97, 0.7},
         true},
        {"a crop box away from the origin",
         pagePDF(300, 400, std::string("1 0 0 1 50 60 cm ") + orientedContent,
                 "/CropBox [50 60 250 360]"),
         {0.25, 0.5},
         {0.75, 0.6},
         {0.5, 0.97},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes& pdf = row.pdf;
        const auto icon = drawDocumentIcon(pdf, standard(), 256);
        ASSERT_TRUE(icon);
        ASSERT_EQ(icon->width(), 256);
        ASSERT_EQ(icon->height(), 256);
        const Rect card = geometryOf(pdf, standard(), 256);
        // Checked before the colours, since the probe positions only make sense on a card of the
        // expected orientation.
        EXPECT_EQ(card.width > card.height, row.landscape);
        expectColor(at(*icon, within(card, row.red.x, row.red.y)), 1, 0, 0, "red half");
        expectColor(at(*icon, within(card, row.blue.x, row.blue.y)), 0, 0, 1, "blue half");
        expectColor(at(*icon, within(card, row.black.x, row.black.y)), 0, 0, 0, "top band");
    }
}

// Sends the turned page through the separate renderer program and probes the same places as the
// drawing in this process, so a second rotation or a missing one on that route would show.
TEST(HelperDocumentIconDrawing, RendererProgramShowsATurnedPageTurnedClockwise)
{
    const TestSupport::TemporaryDirectory folder;
    const auto path = folder.path() / "turned.pdf";
    const Bytes pdf = orientedPage("/Rotate 90");
    TestSupport::writeFile(path, pdf);
    // Read after the file is written, because the size and modification time handed to the
    // renderer must describe the finished file.
    const auto file = Platform::linkStatus(path);
    ASSERT_TRUE(file);
    const auto icon = Helper::HelperDocumentIconRenderer::renderDocumentIcon(
                          path, {file->size, file->modification.tv_sec, file->modification.tv_nsec},
                          standard(), 256, ZE_ICON_RENDERER,
                          Helper::HelperDocumentIconRenderer::confinedRendererLimits(
                              path.string(), ZE_ICON_RENDERER))
                          .image;
    ASSERT_TRUE(icon);
    // The geometry is computed from the bytes in memory, which are the same as those in the file.
    const Rect card = geometryOf(pdf, standard(), 256);
    EXPECT_GT(card.width, card.height);
    expectColor(at(*icon, within(card, 0.4, 0.75)), 1, 0, 0, "left half, now on top");
    expectColor(at(*icon, within(card, 0.4, 0.25)), 0, 0, 1, "right half, now below");
    expectColor(at(*icon, within(card, 0.97, 0.7)), 0, 0, 0, "top band, now on the right");
}

TEST(HelperDocumentIconDrawing, WhiteCardWithBorderAndAShadowBelow)
{
    // Large enough for the border to cover whole pixels, so that its colour can be read without
    // blending at the edges.
    const int side = 1024;
    const Bytes pdf = pagePDF(200, 300, "");
    const auto icon = drawDocumentIcon(pdf, standard(), side);
    ASSERT_TRUE(icon);
    // The card is 587.09 wide and starts at x = 218.45. Its edge cuts through pixel 218, so the
    // border is read at card.x + 1, in pixel 219, and the white inside it at card.x + 4, in pixel
    // 222.
    const Rect card = geometryOf(pdf, standard(), side);
    expectColor(at(*icon, within(card, 0.3, 0.6)), 1, 1, 1, "card");
    // The border, 4 pixels wide here: black at 0.13 over white on the pixel fully inside it.
    expectColor(at(*icon, {card.x + 1, card.y + card.height / 2}), 1 - 0.13, 1 - 0.13, 1 - 0.13,
                "border");
    expectColor(at(*icon, {card.x + 4, card.y + card.height / 2}), 1, 1, 1, "inside the border");
    // The shadow falls downwards: darker below the card than above it.
    const RGBA below = at(*icon, {card.x + card.width / 2, card.y - 0.016 * side});
    // Both shadow probes lie about 16 pixels outside the card, one below and one above, so only
    // the shadow's offset can make them differ.
    const RGBA above = at(*icon, {card.x + card.width / 2, card.maxY() + 0.016 * side});
    EXPECT_GT(below.alpha, 20);
    EXPECT_LT(below.alpha, 0.24 * 255);
    // at() has divided the alpha out, so a red of 0 means that the shadow is black and not merely
    // faint.
    EXPECT_EQ(below.red, 0);
    EXPECT_LT(above.alpha, below.alpha / 2);
    // The corner must stay fully transparent: the shadow fades out before the icon's edge and is
    // not cut off there.
    EXPECT_EQ(at(*icon, {1, 1}).alpha, 0);
}

TEST(HelperDocumentIconDrawing, BadgeSymbolColoursPerStatus)
{
    struct Probe {
        Point at; // from the badge's centre, in units of the symbol's radius
        double red, green, blue;
        const char* what;
    };
    struct Row {
        const char* name;
        HelperPDFStatus status;
        std::vector<Probe> probes;
    };
    // Puts the probe inside the ring's line and off its softened edge. At 512 pixels the symbol's
    // radius is 44.4, so the probe sits about 40.3 pixels from the centre.
    const double pendingRing = 1 - 0.092;
    const double advancedCheck = 0.88 * (1 - 0.45 * 0.184);
    const double o = 0.29; // the qualified seals' offset from the centre
    // Negative y points downwards, so the checks are probed at their low corner. The rear seal is
    // the front seal's green at 0.68 over white, which makes the green channel 0.69 * 0.68 + 0.32
    // = 0.789; it is read at x = -0.99, far from the front seal. The tampered row also probes
    // beside the bar, to show that the bar is narrow.
    const std::vector<Row> rows = {
        {"pending",
         pending(),
         {{{0, 0}, 1, 1, 1, "centre"}, {{pendingRing, 0}, 0.43, 0.43, 0.46, "dash"}}},
        {"standard",
         standard(),
         {{{0, 0.4}, 1, 1, 1, "inside the ring"},
          {{0, -pendingRing}, 0.43, 0.44, 0.47, "ring"},
          {{-0.12 * pendingRing, -0.36 * pendingRing}, 0.43, 0.44, 0.47, "check"}}},
        {"advanced",
         advanced(),
         {{{0, 0.5}, 1, 1, 1, "inside the seal"},
          {{-0.12 * advancedCheck, -0.36 * advancedCheck}, 0.14, 0.69, 0.36, "check"}}},
        {"qualified",
         qualified(),
         {{{o, 0.5}, 0.14, 0.69, 0.36, "front seal"},
          {{o - 0.12, -0.36}, 1, 1, 1, "check"},
          {{-o - 0.7, 0},
           0.14 * 0.68 + 0.32,
           0.69 * 0.68 + 0.32,
           0.36 * 0.68 + 0.32,
           "rear seal"}}},
        {"tampered",
         tampered(),
         {{{0.6, 0}, 0.88, 0.18, 0.18, "seal"},
          {{0, 0.2}, 1, 1, 1, "bar"},
          {{0, -0.36}, 1, 1, 1, "dot"},
          {{0.3, 0.2}, 0.88, 0.18, 0.18, "beside the bar"}}},
    };
    const Bytes pdf = pagePDF(595, 842, "");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto icon = drawDocumentIcon(pdf, row.status, 512);
        ASSERT_TRUE(icon);
        const auto g = iconGeometry({595, 842}, row.status, 512);
        const Point c = within(g->badge, 0.5, 0.5);
        // The probes are scaled by half the symbol's width, not by the badge, so the same numbers
        // hold for the wide badge.
        const double r = g->symbol.width / 2;
        for (const auto& probe : row.probes)
            expectColor(at(*icon, {c.x + probe.at.x * r, c.y + probe.at.y * r}), probe.red,
                        probe.green, probe.blue, probe.what);
    }
}

TEST(HelperDocumentIconDrawing, CoatOfArmsForAnAuthorityTwoSealsWhenItsImageFails)
{
    const Bytes pdf = pagePDF(595, 842, "");
    // The 120 pixels must match 10 x 12. Magenta occurs in none of the status symbols, so finding
    // it proves that the supplied image was drawn.
    const auto magenta = std::make_shared<const Image>(
        *Image::make(10, 12, std::vector<std::uint32_t>(120, 0xFFFF00FFu)));
    // Comparing the whole list shows that the image is requested once, and for the authority's own
    // coat of arms.
    std::vector<SwissCoatOfArms> asked;
    const CoatImage coats = [&](SwissCoatOfArms coat) {
        asked.push_back(coat);
        return magenta;
    };
    // Stands for an image that cannot be loaded; the icon must still be drawn, with the seals in
    // its place.
    const CoatImage failing = [](SwissCoatOfArms) { return nullptr; };
    const auto status = qualified(authority(SwissCoatOfArms::zg));
    const auto g = iconGeometry({595, 842}, status, 512);
    const Point c = within(g->badge, 0.5, 0.5);
    const double r = g->symbol.width / 2;

    const auto withCoat = drawDocumentIcon(pdf, status, 512, coats);
    ASSERT_TRUE(withCoat);
    EXPECT_EQ(asked, std::vector{SwissCoatOfArms::zg});
    expectColor(at(*withCoat, c), 1, 0, 1, "coat of arms");
    // 0.68 of the badge high, its aspect kept, 2 % of the badge below centre.
    expectColor(at(*withCoat, {c.x, c.y - 1.03 * r}), 1, 0, 1, "coat's lower edge");
    // The coat is as high as the symbol, 2r, and is lowered by 0.02 of the badge, about 0.06r. It
    // spans from -1.06r to 0.94r, so -1.03r is still magenta while r is already white.
    expectColor(at(*withCoat, {c.x, c.y + r}), 1, 1, 1, "above the coat");
    // An image of 10 x 12 at a height of 2r is 1.67r wide and ends 0.83r from the centre, so 0.9r
    // lies just outside. A stretched coat would reach this probe.
    expectColor(at(*withCoat, {c.x + 0.9 * r, c.y}), 1, 1, 1, "beside the coat");

    const auto withoutCoat = drawDocumentIcon(pdf, status, 512, failing);
    ASSERT_TRUE(withoutCoat);
    // The layout follows the status alone and knows nothing of the failed image, so the two seals
    // are drawn in a round badge here and not in the wide one.
    EXPECT_EQ(g->badge.width, g->badge.height);
    expectColor(at(*withoutCoat, {c.x + 0.29 * r, c.y + 0.5 * r}), 0.14, 0.69, 0.36, "front seal");

    // The built-in coat of arms takes the symbol's place.
    const auto real = drawDocumentIcon(pdf, status, 512);
    ASSERT_TRUE(real);
    // Only a difference from the fallback is required, so the built-in artwork may change.
    // Subtracting from 511 mirrors y into image rows, as at() does.
    EXPECT_NE(real->pixel(static_cast<int>(c.x), 511 - static_cast<int>(c.y)),
              withoutCoat->pixel(static_cast<int>(c.x), 511 - static_cast<int>(c.y)));
}

TEST(HelperDocumentIconDrawing, NothingForAnUnreadableFileOrTooSmallASize)
{
    const Bytes pdf = orientedPage();
    EXPECT_FALSE(drawDocumentIcon(pdf, standard(), 63));
    // 64 is the smallest side that draws, so this pair of calls pins the limit from both sides.
    EXPECT_TRUE(drawDocumentIcon(pdf, standard(), 64));
    EXPECT_FALSE(drawDocumentIcon(pdf, HelperPDFStatus{}, 512));
    EXPECT_FALSE(drawDocumentIcon(Bytes{'%', 'P', 'D', 'F'}, standard(), 512));
    // A well-formed PDF with an empty page tree, unlike the bare four bytes above: it can be
    // parsed, but there is no first page to draw.
    const auto noPages = TestSupport::TestPDF()
                             .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                             .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
                             .trailer("/Root 1 0 R")
                             .build();
    EXPECT_FALSE(drawDocumentIcon(noPages.bytes, standard(), 512));
    // One pixel above the largest canvas must give no icon.
    EXPECT_FALSE(drawDocumentIcon(pdf, standard(), Platform::Canvas::maxSide + 1));
}

TEST(HelperDocumentIconDrawing, StatusSymbolAloneOnATransparentSquare)
{
    const Image symbol = drawStatusSymbol(tampered(), 52);
    ASSERT_EQ(symbol.width(), 52);
    EXPECT_EQ(at(symbol, {1, 1}).alpha, 0);
    // The symbol fills 0.68 of the square here too, so its radius is 0.68 * 52 / 2 = 17.68 around
    // the centre at 26.
    expectColor(at(symbol, {26 + 0.6 * 17.68, 26}), 0.88, 0.18, 0.18, "seal");
    // An unsigned status still returns an image, so "nothing" means that each pixel is zero.
    const Image none = drawStatusSymbol(HelperPDFStatus{}, 52);
    for (const auto pixel : none.pixels())
        ASSERT_EQ(pixel, 0u);
    // A side of 0 is raised to 1, so the caller never receives an image without pixels.
    EXPECT_EQ(drawStatusSymbol(standard(), 0).width(), 1);
}

// Writes the icon of each status for one page into the build directory, to be looked at.
TEST(HelperDocumentIconDrawing, WritesTheFiveStatusIcons)
{
    const Bytes pdf = orientedPage();
    const std::filesystem::path folder = std::filesystem::current_path() / "DocumentIcons";
    // Succeeds when the folder is already there, so repeated runs overwrite the earlier icons.
    std::filesystem::create_directories(folder);
    const std::vector<std::pair<const char*, HelperPDFStatus>> statuses = {
        {"pending", pending()},     {"standard", standard()}, {"advanced", advanced()},
        {"qualified", qualified()}, {"tampered", tampered()},
    };
    for (const auto& [name, status] : statuses) {
        const auto icon = drawDocumentIcon(pdf, status, 512);
        ASSERT_TRUE(icon) << name;
        const auto png = Platform::encodePNG(*icon);
        ASSERT_TRUE(png) << name;
        // The stream is a temporary that closes at the end of the statement. This flushes the
        // data, so the size read next is complete; with a named stream still open, part of it
        // could be missing.
        std::ofstream(folder / (std::string(name) + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()),
                   static_cast<std::streamsize>(png->size()));
        EXPECT_EQ(std::filesystem::file_size(folder / (std::string(name) + ".png")), png->size());
    }
}
