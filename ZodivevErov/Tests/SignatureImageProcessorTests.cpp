/*
 * Checks the signature image pipeline both as a whole and step by step: decoding a picture,
 * extracting its ink as a cropped mask, tinting the mask and encoding it as PNG. The drawn scenes
 * and filled planes are made in memory, so expected sizes and colours can be worked out by hand.
 * Extraction, tinting and decoding go through the public class, while speck removal, thresholds,
 * percentiles and filters are called directly on tiny planes. The JPEG and HEIC test gets its
 * inputs from external programs and needs them installed.
 */
#include "ZodivevErov/SignatureImageProcessor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/Graphics.hpp"
#include "Support/PageRaster.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPNG.hpp"
#include "ZodivevErov/ImageFilters.hpp"
#include "ZodivevErov/SignatureImageProcessorDetail.hpp"

using ZodivevErov::Bytes;
using ZodivevErov::Image;
using ZodivevErov::Path;
using ZodivevErov::SignatureImageProcessor;
namespace detail = ZodivevErov::detail;

namespace {

// The path points, the shadow ramp and the limits in the tests are written for this size: the wave
// runs from x = 60 to 340 and the ramp starts at 250. A change here means reworking all of them.
constexpr int sceneWidth = 400;
constexpr int sceneHeight = 200;

// A hand-written wave across the middle of a 400 × 200 scene, dark ink on transparency.
Image strokes()
{
    auto canvas = Platform::Canvas::make(sceneWidth, sceneHeight);
    if (!canvas) throw std::runtime_error("no canvas");
    const Path wave = Path()
                          .move({60, 90})
                          .cubic({100, 170}, {140, 160}, {160, 100})
                          .cubic({180, 40}, {220, 40}, {240, 110})
                          .cubic({260, 160}, {300, 150}, {340, 80});
    // This colour is about 13, 13, 26 in bytes, while the mask is expected in 18, 20, 26. A result
    // that merely copied the source colour would therefore fail.
    canvas->stroke(wave, {0.05, 0.05, 0.1, 1}, 5);
    return std::move(*canvas).finish();
}

// The same strokes on paper lit from the left, darkening to the right, with a soft shadow
// falling over the right third.
Image photographed(const Image& ink)
{
    // The buffer is sized from the ink but indexed by the scene constants, so the ink must be
    // exactly 400 × 200.
    std::vector<std::uint32_t> pixels(ink.pixels().size());
    for (int y = 0; y < sceneHeight; ++y) {
        for (int x = 0; x < sceneWidth; ++x) {
            // The ramp goes from 0 at x = 250 to 1 at x = 390 and is smoothed in the next line. At
            // x = 320 it is 0.5, its smoothed value is also 0.5, and the paper is 0.95 - 0.12 -
            // 0.125 = 0.705. The gradual start matters, since a sudden step in brightness could
            // pass for a stroke.
            const double ramp = std::clamp((x - 250.0) / 140.0, 0.0, 1.0);
            const double paper = 0.95 - 0.15 * x / sceneWidth - 0.25 * ramp * ramp * (3 - 2 * ramp);
            const std::uint32_t over = ink.pixel(x, y);
            const double a = (over >> 24) / 255.0;
            // Source-over blending for one channel: the ink part is already multiplied by its
            // alpha, so only the paper is weighted by 1 - a. The ink part is at most a and the
            // paper stays below 1, so the sum fits a byte without clamping.
            const auto mix = [&](int shift) {
                const double inkPart = (over >> shift & 0xFF) / 255.0; // premultiplied
                return static_cast<std::uint32_t>(std::lround(255 * (paper * (1 - a) + inkPart)));
            };
            // Alpha is forced to 255, which leaves the extraction no transparency to go by; it has
            // to tell ink from paper by brightness.
            pixels[static_cast<std::size_t>(y) * sceneWidth + x] =
                0xFF000000 | mix(16) << 16 | mix(8) << 8 | mix(0);
        }
    }
    return *Image::make(sceneWidth, sceneHeight, std::move(pixels));
}

// The pixel is packed as alpha, red, green, blue from the top byte down. The width is widened
// before the multiplication, so the product is not computed in int.
Image filled(int width, int height, std::uint32_t pixel)
{
    return *Image::make(
        width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, pixel));
}

// Rows and columns at each edge that hold no ink.
int narrowestMargin(const Image& image)
{
    // Each margin starts at the full side length and can only shrink, so an image without ink
    // reports its shorter side, not 0.
    int top = image.height(), left = image.width(), bottom = image.height(), right = image.width();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Any alpha above 0 counts as ink, so even the faintest edge pixel of a stroke must
            // keep clear of the border.
            if (image.pixel(x, y) >> 24 == 0) continue;
            top = std::min(top, y);
            // The - 1 makes this a count of empty rows: ink on the last row gives 0.
            bottom = std::min(bottom, image.height() - 1 - y);
            left = std::min(left, x);
            right = std::min(right, image.width() - 1 - x);
        }
    }
    return std::min({top, left, bottom, right});
}

} // namespace

TEST(SignatureImageProcessor, TransparentAndPhotographedStrokesGiveTheSameCrop)
{
    const Image ink = strokes();
    // Both inputs hold the same wave in the same place, once readable from alpha and once only
    // from brightness. The crops may differ by up to 4 pixels, because the soft stroke edges need
    // not be cut at the same point.
    const auto fromAlpha = SignatureImageProcessor::extractSignatureMask(ink, 0.5);
    const auto fromPaper = SignatureImageProcessor::extractSignatureMask(photographed(ink), 0.5);
    ASSERT_TRUE(fromAlpha);
    ASSERT_TRUE(fromPaper);
    // The wave spans about 60..340 × 40..170 (with the line width): the shadow adds nothing.
    EXPECT_NEAR(fromPaper->width(), fromAlpha->width(), 4);
    EXPECT_NEAR(fromPaper->height(), fromAlpha->height(), 4);
    // The wave is about 285 wide, and with 6 % on each side the crop is about 319. Had the shadow
    // counted as ink, the crop would run from about x = 57 to the right edge, some 343 pixels
    // before any margin.
    EXPECT_LT(fromPaper->width(), 340);
    for (const auto& result : {*fromAlpha, *fromPaper}) {
        // Six pixels is the smallest margin, the one the 5 × 5 case below ends up with; a crop
        // this large gets more.
        EXPECT_GE(narrowestMargin(result), 6);
        // Alpha sits in the top byte, so the numerically largest word belongs to one of the most
        // opaque pixels.
        const auto darkest = *std::max_element(result.pixels().begin(), result.pixels().end());
        EXPECT_GE(darkest >> 24, 250u);
        // Opaque ink is 18, 20, 26.
        EXPECT_EQ(darkest & 0xFFFFFF, (18u << 16 | 20u << 8 | 26u) * (darkest >> 24 == 255));
    }
}

TEST(SignatureImageProcessor, SizeGateAndWorkingSize)
{
    EXPECT_FALSE(SignatureImageProcessor::extractSignatureMask(filled(4, 400, 0xFF000000), 0.5));
    // 5 × 5: twenty opaque pixels under a transparent top row take the alpha path.
    std::vector<std::uint32_t> small(25, 0xFF000000);
    // Clearing the first five values empties row 0 and leaves ink of 5 × 4. The crop follows the
    // ink and not the image, hence 4 + 12 for the height, where 12 is a margin of 6 on both sides.
    std::fill(small.begin(), small.begin() + 5, 0);
    const auto five =
        SignatureImageProcessor::extractSignatureMask(*Image::make(5, 5, std::move(small)), 0.5);
    ASSERT_TRUE(five);
    EXPECT_EQ(five->width(), 5 + 12);
    EXPECT_EQ(five->height(), 4 + 12);

    // 3000 × 1500 is worked at 1200 × 600: the outline of 1800 × 900, 20 wide, becomes
    // 728 × 368 with margins of 44 (6 %) and 29 (8 %).
    auto canvas = Platform::Canvas::make(3000, 1500);
    // The white fill covers the whole canvas, so no pixel is transparent and the outline must be
    // found as dark on light.
    ASSERT_TRUE(canvas);
    canvas->fill(Path().move({0, 0}).line({3000, 0}).line({3000, 1500}).line({0, 1500}).close(),
                 {1, 1, 1, 1});
    canvas->stroke(
        Path().move({600, 300}).line({2400, 300}).line({2400, 1200}).line({600, 1200}).close(),
        {0, 0, 0, 1}, 20);
    const auto large =
        SignatureImageProcessor::extractSignatureMask(std::move(*canvas).finish(), 0.5);
    ASSERT_TRUE(large);
    // The scale is 1200 / 3000 = 0.4: 1800 becomes 720 and the line width 20 becomes 8, which
    // gives 728; likewise 360 + 8 = 368. With margins the crop is 816 × 426, and 2 pixels are
    // allowed for rounding at the edges.
    EXPECT_NEAR(large->width(), 728 + 2 * 44, 2);
    EXPECT_NEAR(large->height(), 368 + 2 * 29, 2);
}

TEST(SignatureImageProcessor, UniformPaperHasNoSignature)
{
    // Sensitivity 1 gives the lowest ink threshold, so pure white is tried at the setting most
    // eager to find ink.
    EXPECT_FALSE(SignatureImageProcessor::extractSignatureMask(filled(300, 200, 0xFFCCCCCC), 0.5));
    EXPECT_FALSE(SignatureImageProcessor::extractSignatureMask(filled(300, 200, 0xFFFFFFFF), 1));
}

TEST(SignatureImageProcessor, LoneSpecksGoAndTouchingPairsStay)
{
    // Cells are addressed as row * width + column, so 4 * 7 + 3 is row 4, column 3.
    detail::Mask mask(7 * 7, 0);
    mask[1 * 7 + 1] = 200;                   // alone
    mask[4 * 7 + 3] = mask[4 * 7 + 4] = 200; // a touching pair
    mask[0 * 7 + 6] = 200;                   // on the edge: never touched
    const auto out = detail::suppressIsolatedSpecks(mask, 7, 7);
    EXPECT_EQ(out[1 * 7 + 1], 0);
    EXPECT_EQ(out[4 * 7 + 3], 200);
    EXPECT_EQ(out[4 * 7 + 4], 200);
    EXPECT_EQ(out[0 * 7 + 6], 200);
    // A faint pixel beside one strong one is a speck; the strong one alone as well.
    detail::Mask faint(5 * 5, 0);
    // The pixel of 20 has one strong neighbour, just as each of the touching pair above has, and
    // still goes: its own strength counts too. The 200 goes because a neighbour of 20 is too weak
    // to support it.
    faint[2 * 5 + 2] = 20;
    faint[2 * 5 + 3] = 200;
    const auto faintOut = detail::suppressIsolatedSpecks(faint, 5, 5);
    EXPECT_EQ(faintOut[2 * 5 + 2], 0);
    EXPECT_EQ(faintOut[2 * 5 + 3], 0);
    // In a 2 × 1 mask each pixel lies on the edge, so the mask must come back unchanged.
    EXPECT_EQ(detail::suppressIsolatedSpecks(detail::Mask{9, 9}, 2, 1), (detail::Mask{9, 9}));
}

TEST(SignatureImageProcessor, SensitivityMovesTheThresholdByEightHundredthsAndIsClamped)
{
    // low 0.1, high 0.9: base = max(0.155, min(0.28, 0.276)) = 0.276.
    const struct {
        double sensitivity;
        double threshold;
    } rows[] = {{0.5, 0.276}, {1, 0.196}, {0, 0.356}, {7, 0.196}, {-3, 0.356}};
    // The threshold is 0.276 - 0.16 * (sensitivity - 0.5): sensitivity 1 gives 0.276 - 0.08 =
    // 0.196 and 0 gives 0.356. The rows with 7 and -3 must match those two, which shows that the
    // sensitivity is clamped to 0..1 first.
    for (const auto& row : rows)
        EXPECT_NEAR(detail::inkThreshold(0.1, 0.9, row.sensitivity), row.threshold, 1e-12)
            << row.sensitivity;
    // Exact comparison works here because the clamp returns the limit itself, not a computed
    // value.
    EXPECT_EQ(detail::inkThreshold(0.6, 1, 0), 0.55) << "clamped above";
    EXPECT_EQ(detail::inkThreshold(0, 0.01, 1), 0.04) << "clamped below";

    std::array<std::uint32_t, 256> hist{};
    hist[0] = 75;
    hist[200] = 25;
    // The result is the first bin whose running count reaches the share asked for. Of 100 values,
    // 0.75 needs 75 and bin 0 holds exactly that; 0.76 needs 76, which is reached at bin 200. With
    // a stated total of 200, 0.9 needs 180, but the histogram holds 100, so the result falls back
    // to 1.
    EXPECT_EQ(detail::percentileBin(hist, 100, 0.75), 0.0F);
    EXPECT_EQ(detail::percentileBin(hist, 100, 0.76), 200.0F / 255.0F);
    EXPECT_EQ(detail::percentileBin(hist, 200, 0.9), 1.0F) << "never reached";
}

TEST(SignatureImageProcessor, FiltersRepeatTheirEdges)
{
    // 1 × 7 and 7 × 1 planes with one bright value: the maximum spreads by the radius.
    const std::vector<float> line{0, 0, 0, 1, 0, 0, 0};
    // The bright value at index 3 spreads to indices 1 to 5 for radius 2. The next call swaps
    // width and height, so the vertical pass is tested as well as the horizontal one.
    EXPECT_EQ(detail::maximumFiltered(line, 7, 1, 2), (std::vector<float>{0, 1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(detail::maximumFiltered(line, 1, 7, 1), (std::vector<float>{0, 0, 1, 1, 1, 0, 0}));
    const std::vector<float> edge{1, 0, 0, 0, 0, 0, 0};
    // A bright first value spreads inwards to index 3 and must not wrap round to the far end.
    EXPECT_EQ(detail::maximumFiltered(edge, 7, 1, 3), (std::vector<float>{1, 1, 1, 1, 0, 0, 0}));

    // A constant plane stays constant (edges repeat, weights sum to one); a step is smoothed
    // symmetrically.
    const std::vector<float> flat(30 * 20, 0.7F);
    for (const float v : ZodivevErov::gaussianBlurred(flat, 30, 20, 6))
        EXPECT_NEAR(v, 0.7F, 1e-5);
    std::vector<float> step(40, 0);
    std::fill(step.begin() + 20, step.end(), 1.0F);
    const auto smooth = ZodivevErov::gaussianBlurred(step, 40, 1, 3);
    // Samples 19 and 20 mirror each other across the step, so a centred kernel makes them add up
    // to 1. An unblurred step would pass that as 0 + 1, which is why sample 19 must also have
    // risen above 0.3.
    EXPECT_NEAR(smooth[19] + smooth[20], 1.0F, 1e-5);
    EXPECT_GT(smooth[19], 0.3F);
    // Sample 0 is 20 away from the step. A filter that wrapped round would pull in the ones from
    // the far end.
    EXPECT_NEAR(smooth[0], 0, 1e-6);
}

TEST(SignatureImageProcessor, TintKeepsOnlyAlpha)
{
    const auto image = Image::make(3, 1, {0xFF00FF00, 0x80FFFFFF, 0x00000000});
    const auto blue = SignatureImageProcessor::tinted(*image, ZodivevErov::SignatureInkColor::blue);
    ASSERT_TRUE(blue);
    EXPECT_EQ(blue->pixel(0, 0), 0xFF0F3D8Fu);
    // Each channel is scaled by 128 / 255 and rounded: 15 gives 8 (0x08), 61 gives 31 (0x1F) and
    // 143 gives 72 (0x48). The white of the source leaves no trace.
    EXPECT_EQ(blue->pixel(1, 0), 0x80081F48u) << "premultiplied: 15, 61, 143 at alpha 128";
    EXPECT_EQ(blue->pixel(2, 0), 0u);
}

TEST(SignatureImageProcessor, DecodesPNGAndReducesLargeOnes)
{
    const Image ink = strokes();
    const auto png = SignatureImageProcessor::encodePNG(ink);
    ASSERT_TRUE(png);
    const auto back = SignatureImageProcessor::decodeImage(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), sceneWidth);
    EXPECT_EQ(back->height(), sceneHeight);
    // PNG stores colour that is not multiplied by alpha, so translucent pixels are divided by
    // alpha on writing and multiplied again on reading. Opaque pixels lose nothing in this.
    int differing = 0;
    for (std::size_t i = 0; i < ink.pixels().size(); ++i)
        if (back->pixels()[i] != ink.pixels()[i]) ++differing;
    EXPECT_LT(differing, 20) << "only translucent edge pixels may move by rounding";

    const auto wide = SignatureImageProcessor::encodePNG(filled(2400, 600, 0xFF336699));
    const auto reduced = SignatureImageProcessor::decodeImage(*wide);
    ASSERT_TRUE(reduced);
    // The longer side is brought down to 1200, a factor of 0.5, and 600 becomes 300. Averaging
    // equal pixels gives the same pixel, so the flat colour must survive exactly.
    EXPECT_EQ(reduced->width(), 1200);
    EXPECT_EQ(reduced->height(), 300);
    EXPECT_EQ(reduced->pixel(600, 150), 0xFF336699u);

    const auto small = SignatureImageProcessor::decodeImage(
        *SignatureImageProcessor::encodePNG(filled(100, 50, 0xFF000000)));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width(), 100) << "never enlarged";
    EXPECT_EQ(small->height(), 50);
}

TEST(SignatureImageProcessor, RefusesOtherFormatsAndHugeDeclaredSizes)
{
    const Bytes gif{0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                    0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04,
                    0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                    0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    Bytes bmp{'B', 'M', 58,   0,    0, 0, 0, 0, 0,  0, 54, 0, 0, 0, 40, 0, 0,   0, 1,    0,
              0,   0,   1,    0,    0, 0, 1, 0, 24, 0, 0,  0, 0, 0, 4,  0, 0,   0, 0x13, 0x0B,
              0,   0,   0x13, 0x0B, 0, 0, 0, 0, 0,  0, 0,  0, 0, 0, 0,  0, 255, 0};
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                            "<rect width='10' height='10'/></svg>";
    for (const Bytes& other : {gif, bmp, Bytes(svg.begin(), svg.end()), Bytes{}, Bytes{0xFF, 0xD8}})
        EXPECT_FALSE(SignatureImageProcessor::decodeImage(other)) << other.size();

    // A PNG header declaring 20000 × 20000 pixels (above 2^27) is refused before decoding.
    TestSupport::TestPNGSpec spec{.width = 20000, .height = 20000, .colourType = 0};
    // A single row stands in for 20000, which keeps the input small. The declared 400,000,000
    // pixels exceed 2^27 = 134,217,728, so the refusal can rest on the header.
    spec.rows.assign(1, Bytes(20000, 0));
    EXPECT_FALSE(SignatureImageProcessor::decodeImage(TestSupport::makePNG(spec)));
}

TEST(SignatureImageProcessor, DecodesJPEGUprightByItsOrientationAndHEIC)
{
    if (!TestSupport::haveProgram("pdftoppm")) ZE_REFERENCE_MISSING("missing: pdftoppm");
    // A 100 × 50 page, blue on its left half, rendered to JPEG by poppler.
    const auto rendered = TestSupport::pageJPEG(100, 50, "0 0 1 rg 0 0 50 50 re f");
    ASSERT_TRUE(rendered);
    Bytes jpeg = *rendered;
    const auto plain = SignatureImageProcessor::decodeImage(jpeg);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->width(), 100);
    EXPECT_EQ(plain->height(), 50);

    // An APP1 segment right after the start marker: Exif, a little-endian TIFF header and one
    // IFD entry, Orientation (0x0112) = 6, to be turned 90 degrees clockwise.
    const Bytes app1{0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,    0,    'I',  'I',
                     0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03, 0x00,
                     0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Offset 2 is just past the two-byte start marker. The segment's length field of 0x22 = 34
    // counts itself and the data but not the 0xFF 0xE1 marker, so it must change if bytes are
    // added.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    const auto turned = SignatureImageProcessor::decodeImage(jpeg);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width(), 50);
    EXPECT_EQ(turned->height(), 100);
    EXPECT_GT(turned->pixel(25, 10) & 0xFF, 200u) << "the left half is now on top";
    // Blue and white both have a high blue byte, so the red byte is what tells them apart: it is
    // high at the bottom, where the white right half has to end up.
    EXPECT_GT(turned->pixel(25, 90) >> 16 & 0xFF, 200u);

    if (!TestSupport::haveProgram("heif-enc")) ZE_REFERENCE_MISSING("missing: heif-enc");
    const TestSupport::TemporaryDirectory directory;
    TestSupport::writeFile(directory.path() / "strokes.png",
                           *SignatureImageProcessor::encodePNG(photographed(strokes())));
    const auto encoded = TestSupport::runCommand(
        "heif-enc -q 90 -o " + TestSupport::quoted(directory.path() / "strokes.heic") + " " +
        TestSupport::quoted(directory.path() / "strokes.png") + " >/dev/null 2>&1");
    // This has to stop the test on failure, because the next step reads the file that heif-enc
    // writes.
    ASSERT_EQ(encoded.exitCode, 0);
    const auto heic = SignatureImageProcessor::decodeImage(
        TestSupport::readFile(directory.path() / "strokes.heic"));
    ASSERT_TRUE(heic);
    EXPECT_EQ(heic->width(), sceneWidth);
    EXPECT_EQ(heic->height(), sceneHeight);
    EXPECT_TRUE(SignatureImageProcessor::extractSignatureMask(*heic, 0.5));
}
