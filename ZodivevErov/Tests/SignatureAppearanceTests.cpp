/*
 * Checks the building blocks of a signature's appearance one at a time: number formatting, the
 * form's matrix, picture placement, the zlib stream, and the reduction of a picture to RGB bytes
 * with a soft or a 1-bit mask. Most tests walk a table of inputs and expected values worked out by
 * hand; checksums are compared with zlib's and compressed data is inflated again. The tests share
 * no state, and the random data comes from a fixed seed, so a failure repeats.
 */
#include "Platform/Compression.hpp"
#include "ZodivevErov/BoxGeometry.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SignatureAppearance.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "Support/Zlib.hpp"

using ZodivevErov::BoxGeometry;
using ZodivevErov::Bytes;
using ZodivevErov::Image;
using ZodivevErov::PDFReader;
using ZodivevErov::Rect;
using ZodivevErov::SignatureAppearance;
using ZodivevErov::SigningError;
using ZodivevErov::Size;

namespace {

std::string text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The product is taken as size_t, because the pixel count must match width × height even where an
// int product would be too small to hold it.
Image solid(int width, int height, std::uint32_t pixel)
{
    return *Image::make(
        width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, pixel));
}

} // namespace

TEST(SignatureAppearance, NumbersHaveAtMostFourDecimalsAndNoNegativeZero)
{
    // Values are rounded, not cut: 1234.56789 becomes 1234.5679. Trailing zeros go, but those of
    // 100 and 10 must stay, and -0.00004 rounds to a negative zero whose sign has to be dropped.
    const std::pair<double, const char*> cases[] = {
        {12.5, "12.5"},
        {100, "100"},
        {10, "10"},
        {0, "0"},
        {0.00004, "0"},
        {-0.00004, "0"},
        {-3.14159, "-3.1416"},
        {-0.0, "0"},
        {0.5, "0.5"},
        {-250, "-250"},
        {1234.56789, "1234.5679"},
        {1e6, "1000000"},
        {612.00001, "612"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(SignatureAppearance::number(value), expected) << value;
}

TEST(SignatureAppearance, FrameFollowsThePageRotation)
{
    const Rect field{10, 20, 200, 80};
    struct Case {
        int rotation;
        SignatureAppearance::Frame frame;
    };
    // The matrix maps the upright form onto the unrotated field. At 90 degrees the form is 80 ×
    // 200 and (x, y) goes to (200 - y, x), so its far corner (80, 200) lands on (0, 80) and the
    // field is filled exactly. An angle that is no quarter turn, such as 45, is treated as
    // upright.
    const Case cases[] = {
        {0, {{1, 0, 0, 1, 0, 0}, 200, 80}},        {90, {{0, 1, -1, 0, 200, 0}, 80, 200}},
        {180, {{-1, 0, 0, -1, 200, 80}, 200, 80}}, {270, {{0, -1, 1, 0, 0, 80}, 80, 200}},
        {45, {{1, 0, 0, 1, 0, 0}, 200, 80}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SignatureAppearance::frame(field, c.rotation), c.frame) << c.rotation;
}

TEST(SignatureAppearance, PlacementFitsThePictureAndFormContentDrawsIt)
{
    struct Case {
        const char* name;
        Size box;
        int width;
        int height;
        Rect placement;
    };
    // The picture is scaled to the tighter side and centred: 100 × 50 in a box of 400 × 100
    // becomes 200 × 100, leaving 100 on either side. A shape within 2 % of the box's is stretched
    // to fill it: 2.02 against 2 does, 2.05 does not and gets a height of 200 / 2.05. A zero side
    // has no usable ratio, so the box is returned as it is.
    const Case cases[] = {
        {"narrower picture, centred across", {400, 100}, 100, 50, {100, 0, 200, 100}},
        {"wider picture, centred up and down", {200, 100}, 400, 100, {0, 25, 200, 50}},
        {"within 2 % fills", {200, 100}, 101, 50, {0, 0, 200, 100}},
        {"just over 2 % does not",
         {200, 100},
         205,
         100,
         {0, (100 - 97.5609756097561) / 2, 200, 97.5609756097561}},
        {"zero box width", {0, 100}, 100, 50, {0, 0, 0, 100}},
        {"zero image height", {200, 100}, 100, 0, {0, 0, 200, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto placement = SignatureAppearance::imagePlacement(c.box, c.width, c.height);
        EXPECT_DOUBLE_EQ(placement.x, c.placement.x);
        EXPECT_DOUBLE_EQ(placement.y, c.placement.y);
        EXPECT_DOUBLE_EQ(placement.width, c.placement.width);
        EXPECT_DOUBLE_EQ(placement.height, c.placement.height);
    }
    // An image is painted into the unit square, so the matrix carries the placement's width and
    // height as scale and its x and y as offset, in that order.
    EXPECT_EQ(text(SignatureAppearance::formContent({100, 0, 200, 100})),
              "q 200 0 0 100 100 0 cm /Im0 Do Q");
    EXPECT_EQ(text(SignatureAppearance::formContent({0, 12.5, 200, 75.123456})),
              "q 200 0 0 75.1235 0 12.5 cm /Im0 Do Q");
}

TEST(BoxGeometry, StampIsCentredThenPushedInsideThePage)
{
    struct Case {
        const char* name;
        ZodivevErov::Point centre;
        Size box;
        Rect expected;
    };
    // A 612 × 792 page.
    const Case cases[] = {
        {"inside", {300, 400}, {200, 80}, {200, 352, 200, 80}},
        {"near the top left", {50, 780}, {200, 80}, {0, 0, 200, 80}},
        {"near the bottom right", {600, 10}, {200, 80}, {412, 712, 200, 80}},
        {"larger than the page", {300, 400}, {700, 900}, {0, 0, 700, 900}},
    };
    for (const auto& c : cases) {
        // The centre counts y from the bottom, the result from the top: 792 - 400 - 40 = 352. The
        // page height comes before the width in the call. Near the bottom right, x = 500 is pulled
        // back to 612 - 200 = 412; a box larger than the page starts at 0, so the lower limit wins
        // over the negative upper one.
        EXPECT_EQ(BoxGeometry::topLeftStampRect(c.centre, 792, 612, c.box), c.expected) << c.name;
    }
}

TEST(SignatureAppearance, Adler32MatchesZlib)
{
    const std::string wikipedia = "Wikipedia";
    EXPECT_EQ(SignatureAppearance::adler32(Bytes(wikipedia.begin(), wikipedia.end())), 0x11E60398u);
    // No bytes leave the two sums at their start values, 1 and 0.
    EXPECT_EQ(SignatureAppearance::adler32({}), 1u);
    // All 0xFF bytes make the sums grow fastest; random bytes around them.
    std::mt19937 random(7);
    Bytes data(100'000);
    for (auto& byte : data)
        byte = static_cast<std::uint8_t>(random());
    // The run of 20,000 is longer than the 5552 bytes that 32-bit sums can take between
    // reductions, so a modulo applied too late would overflow and show here.
    std::fill(data.begin() + 20'000, data.begin() + 40'000, 0xFF);
    EXPECT_EQ(SignatureAppearance::adler32(data), TestSupport::zlibAdler32(data));
}

TEST(SignatureAppearance, FlateIsAZlibStreamThatInflatesBack)
{
    // Two header bytes, the empty block 03 00, then the checksum of no data, 1, with its high byte
    // first.
    EXPECT_EQ(SignatureAppearance::flate({}), (Bytes{0x78, 0x9C, 0x03, 0, 0, 0, 0, 1}));
    // One empty final block (PDFReader::inflate refuses streams that decode to nothing).
    const auto empty = Platform::inflateRaw(
        ZodivevErov::ByteView(SignatureAppearance::flate({})).subspan(2, 2), 16);
    EXPECT_EQ(empty.outcome, Platform::InflateOutcome::complete);
    EXPECT_TRUE(empty.output.empty());
    Bytes data(50'000);
    for (std::size_t k = 0; k < data.size(); ++k)
        data[k] = static_cast<std::uint8_t>(k * k >> 5);
    const Bytes compressed = SignatureAppearance::flate(data);
    EXPECT_EQ(compressed[0], 0x78);
    EXPECT_EQ(compressed[1], 0x9C);
    const std::uint32_t checksum = TestSupport::zlibAdler32(data);
    // The checksum closes the stream in big-endian order, the reverse of how a little-endian
    // machine would store the integer.
    EXPECT_EQ(
        Bytes(compressed.end() - 4, compressed.end()),
        (Bytes{static_cast<std::uint8_t>(checksum >> 24), static_cast<std::uint8_t>(checksum >> 16),
               static_cast<std::uint8_t>(checksum >> 8), static_cast<std::uint8_t>(checksum)}));
    EXPECT_EQ(PDFReader::inflate(compressed), data);
}

TEST(SignatureAppearance, RasterSizeIsCappedAndNeverEnlarged)
{
    struct Case {
        const char* name;
        int width;
        int height;
        Size box;
        int expectedWidth;
        int expectedHeight;
    };
    // The limit on each side is 4 pixels per point: a box of 100 × 50 allows 400 × 200, so a
    // square picture becomes 200 × 200. For 8000 × 2 the cap of 4096 decides, and the height of
    // 1.02 rounds to 1. A box side of 0 still yields one pixel.
    const Case cases[] = {
        {"small picture keeps its pixels", 100, 50, {400, 100}, 100, 50},
        {"4 pixels per point", 1000, 500, {100, 50}, 400, 200},
        {"aspect kept by the tighter side", 1000, 1000, {100, 50}, 200, 200},
        {"4096 a side at most", 8000, 2, {3000, 100}, 4096, 1},
        {"at least one pixel", 3, 3, {0.1, 0}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto raster =
            SignatureAppearance::raster(solid(c.width, c.height, 0xFF336699), c.box, 4);
        EXPECT_EQ(raster.width, c.expectedWidth);
        EXPECT_EQ(raster.height, c.expectedHeight);
        EXPECT_EQ(raster.rgb.size(), 3u * c.expectedWidth * c.expectedHeight);
        // An opaque picture carries no alpha plane, so there is nothing to build a mask from.
        EXPECT_FALSE(raster.alpha);
    }
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Sizes that are not finite must be refused before any pixel count is derived from them, since
    // converting such a double to an integer is undefined.
    for (const Size box : {Size{nan, 10}, Size{10, inf}, Size{-inf, 10}}) {
        try {
            (void)SignatureAppearance::raster(solid(2, 2, 0xFF000000), box, 4);
            ADD_FAILURE() << "no error for " << box.width << " x " << box.height;
        } catch (const SigningError& error) {
            EXPECT_EQ(error, SigningError::pdf("signature field size is not finite"));
        }
    }
}

TEST(SignatureAppearance, RasterUnpremultipliesAndPaintsTransparencyWhite)
{
    struct Case {
        std::uint32_t pixel; // premultiplied 0xAARRGGBB
        std::uint8_t red;
        std::uint8_t alpha;
    };
    // Red is divided by alpha and rounded: 0x80400000 gives 64 × 255 / 128 = 127.5, so 128, and
    // 0x03010000 gives 255 / 3 = 85. At alpha 0 there is nothing to divide by, so the pixel turns
    // white whatever colour it held.
    const Case cases[] =
        {
            {0x00000000, 255, 0},   {0x00123456, 255, 0}, {0xFF123456, 0x12, 255},
            {0x80400000, 128, 128}, {0x01010000, 255, 1}, {0x03010000, 85, 3},
            {0xC8C90000, 255, 200}, // colour above alpha, clamped
        };
    std::vector<std::uint32_t> pixels;
    for (const auto& c : cases)
        pixels.push_back(c.pixel);
    // The box is far larger than the seven pixels need, so nothing is resampled and output pixel k
    // is input pixel k.
    const auto raster = SignatureAppearance::raster(
        *Image::make(static_cast<int>(pixels.size()), 1, pixels), {1000, 1000}, 4);
    ASSERT_TRUE(raster.alpha);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(raster.rgb[3 * k], cases[k].red);
        EXPECT_EQ((*raster.alpha)[k], cases[k].alpha);
    }
    // Bytes 6 to 8 belong to pixel 2, 0xFF123456; its green and blue show that the channels keep
    // their order.
    EXPECT_EQ(raster.rgb[7], 0x34);
    EXPECT_EQ(raster.rgb[8], 0x56);
}

TEST(SignatureAppearance, OpaquePictureDownscaledKeepsNoAlpha)
{
    std::vector<std::uint32_t> pixels(730 * 365);
    // Scattered colours under full alpha. Each output pixel averages 7.3 source pixels a side, so
    // weights that fall just short of 1 would give an alpha of 254 and a needless mask.
    for (std::size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = 0xFF000000u | static_cast<std::uint32_t>(k * 2654435761u >> 8 & 0xFFFFFF);
    // 730 / 7.3 = 100 pixels for a box 25 points wide.
    const auto raster = SignatureAppearance::raster(*Image::make(730, 365, pixels), {25, 12.5}, 4);
    EXPECT_EQ(raster.width, 100);
    EXPECT_EQ(raster.height, 50);
    EXPECT_FALSE(raster.alpha);
}

TEST(SignatureAppearance, HardMaskMasksBelowHalfAndBlendsTheRestOnWhite)
{
    // Without an alpha plane there is nothing to mask.
    EXPECT_FALSE(SignatureAppearance::hardMask({2, 1, Bytes(6, 7), std::nullopt}));
    // 9 × 2 pixels: rows of 2 mask bytes, the second holding only the ninth pixel.
    const Bytes alpha = {0,   127, 128, 255, 10,  200, 255, 255, 0, //
                         255, 255, 255, 255, 255, 255, 255, 255, 0};
    Bytes rgb(18 * 3, 100);
    rgb[3 * 2] = 0; // pixel 2 red
    const auto mask = SignatureAppearance::hardMask({9, 2, rgb, alpha});
    ASSERT_TRUE(mask);
    // A set bit hides the pixel, which happens below alpha 128. The first eight alphas hide pixels
    // 0, 1 and 4, so the bits are 11001000, or 0xC8. The ninth pixel takes the top bit of its own
    // byte, because every row starts on a new byte.
    EXPECT_EQ(mask->mask, (Bytes{0xC8, 0x80, 0x00, 0x80}));
    EXPECT_EQ(mask->rgb[3 * 0], 100); // masked pixels keep their colour
    EXPECT_EQ(mask->rgb[3 * 1 + 1], 100);
    EXPECT_EQ(mask->rgb[3 * 2], 127);     // (127 × 255 + 0 × 128 + 127) / 255
    EXPECT_EQ(mask->rgb[3 * 2 + 1], 177); // (127 × 255 + 100 × 128 + 127) / 255
    EXPECT_EQ(mask->rgb[3 * 3], 100);     // opaque: unchanged
    EXPECT_EQ(mask->rgb[3 * 5], 133);     // (55 × 255 + 100 × 200 + 127) / 255
}
