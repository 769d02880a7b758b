/*
 * Exercises the PNG decoder, encoder and text reader. The decoding tests describe an image as a
 * spec of raw rows, let makePNG turn it into file bytes, and compare the decoded pixels, which are
 * 32-bit words with alpha in the top byte and colours already multiplied by it. The refusal tests
 * damage good bytes by hand and expect an empty result. The round-trip tests start from an image
 * instead, so there the encoder and the decoder check each other.
 */
#include "Platform/PNG.hpp"

#include "Support/TestPNG.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using TestSupport::makePNG;
using TestSupport::TestPNGSpec;
using ZodivevErov::Bytes;

// 3 × 3 RGB at 16 bits whose high bytes tell the pixel's place; the low bytes are noise.
TestPNGSpec interlacedRGB16()
{
    // At 16 bits a sample takes two bytes, high byte first, so an RGB pixel takes six. The rows
    // are given in plain order, top to bottom; only the interlaced flag asks for another order in
    // the file.
    TestPNGSpec spec{.width = 3, .height = 3, .bitDepth = 16, .colourType = 2, .interlaced = true};
    for (std::uint8_t y = 0; y < 3; ++y) {
        Bytes row;
        row.reserve(3 * 6);
        for (std::uint8_t x = 0; x < 3; ++x) {
            // At x = 1, y = 2 the high bytes are 0x21, 0x20 and 0x31, so the decoded pixel must be
            // 0xFF212031. Each place has its own value, so a pixel put in the wrong place by the
            // interlacing passes shows up.
            row.insert(row.end(), {static_cast<std::uint8_t>(0x10 * y + x), 0xEE, 0x20, 0x99,
                                   static_cast<std::uint8_t>(0x30 + x), 0x01});
        }
        spec.rows.push_back(row);
    }
    return spec;
}

// One byte per pixel, so a row is just width bytes of mid grey. An image one pixel high or wide
// reaches the side limit with little data.
Bytes greyImage(std::uint32_t width, std::uint32_t height)
{
    return makePNG({.width = width,
                    .height = height,
                    .bitDepth = 8,
                    .colourType = 0,
                    .rows = std::vector<Bytes>(height, Bytes(width, 0x80))});
}

TEST(PlatformPNG, DecodesEveryColourTypeToPremultipliedARGB)
{
    // Three RGB entries: 0 is red, 1 is blue and 2 is green.
    const Bytes palette = {255, 0, 0, 0, 0, 255, 0, 255, 0};
    struct Case {
        std::string name;
        TestPNGSpec spec;
        std::vector<std::uint32_t> expected;
    };
    // Premultiplying rounds to the nearest value: at alpha 127, samples 3, 2 and 1 give 1.49,
    // 0.996 and 0.498, hence 1, 1 and 0, where truncation would turn the 2 into 0. Packed pixels
    // start at the high bits: 0x90 is 10 01 00, the indices 2, 1, 0, and 0xA0 begins 1, 0, 1.
    // Palette entries beyond the end of tRNS are opaque, and a grey key hides only the exact
    // sample, so 0x40 vanishes while 0x41 stays.
    const std::vector<Case> cases = {
        {"RGBA, premultiplied with rounding",
         {.width = 2,
          .height = 2,
          .colourType = 6,
          .rows = {{255, 0, 0, 128, 10, 20, 30, 0}, {200, 100, 50, 255, 3, 2, 1, 127}}},
         {0x80800000, 0x00000000, 0xFFC86432, 0x7F010100}},
        {"RGB", {.width = 1, .height = 1, .colourType = 2, .rows = {{1, 2, 3}}}, {0xFF010203}},
        {"palette with a tRNS shorter than the palette",
         {.width = 3,
          .height = 1,
          .colourType = 3,
          .rows = {{0, 1, 2}},
          .palette = palette,
          .transparency = {0, 128}},
         {0x00000000, 0x80000080, 0xFF00FF00}},
        {"palette of 2-bit indices",
         {.width = 3,
          .height = 1,
          .bitDepth = 2,
          .colourType = 3,
          .rows = {{0x90}},
          .palette = palette},
         {0xFF00FF00, 0xFF0000FF, 0xFFFF0000}},
        {"grey of 1 bit",
         {.width = 3, .height = 1, .bitDepth = 1, .colourType = 0, .rows = {{0xA0}}},
         {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}},
        {"grey with a transparent key",
         {.width = 2,
          .height = 1,
          .colourType = 0,
          .rows = {{0x40, 0x41}},
          .transparency = {0, 0x40}},
         {0x00000000, 0xFF414141}},
        {"grey and alpha of 16 bits keep the high bytes",
         {.width = 1,
          .height = 1,
          .bitDepth = 16,
          .colourType = 4,
          .rows = {{0x12, 0x34, 0xFF, 0x99}}},
         {0xFF121212}},
        {"Adam7 interlaced RGB of 16 bits",
         interlacedRGB16(),
         {0xFF002030, 0xFF012031, 0xFF022032, 0xFF102030, 0xFF112031, 0xFF122032, 0xFF202030,
          0xFF212031, 0xFF222032}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = Platform::decodePNG(makePNG(c.spec));
        // Stops here on failure, because the lines below dereference the image.
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), static_cast<int>(c.spec.width));
        EXPECT_EQ(image->height(), static_cast<int>(c.spec.height));
        // Copied into a vector so that size and content are compared in one step and a mismatch
        // prints whole.
        EXPECT_EQ(std::vector<std::uint32_t>(image->pixels().begin(), image->pixels().end()),
                  c.expected);
    }
}

TEST(PlatformPNG, RefusesOversizedDamagedAndForeignInput)
{
    const Bytes valid = greyImage(4, 4);
    // The 20 bytes cut are the 12-byte IEND chunk, the 4-byte CRC of the chunk before it and the
    // last 4 bytes of that chunk's data.
    Bytes truncated(valid.begin(), valid.end() - 20); // inside IDAT
    Bytes badHeaderCRC = valid;
    badHeaderCRC[29] ^= 0x01; // IHDR's CRC: signature 8, length 4, type 4, data 13
    // The header claims 4 rows, the data holds 2.
    const Bytes missingRows =
        makePNG({.width = 4, .height = 4, .colourType = 0, .rows = {{1, 2, 3, 4}, {5, 6, 7, 8}}});
    // A header whose pixels would need 17 GB, with nothing behind it.
    Bytes hugeHeaderOnly = TestSupport::pngSignature();
    // Width and height are 65,535 each, at 8 bits and colour type 6, which is four bytes per
    // pixel: 65,535 × 65,535 × 4 = 17,179,344,900 bytes. The chunk carries a proper CRC, so the
    // header itself is well formed.
    const auto ihdr =
        TestSupport::pngChunk("IHDR", Bytes{0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 8, 6, 0, 0, 0});
    hugeHeaderOnly.insert(hugeHeaderOnly.end(), ihdr.begin(), ihdr.end());

    // The undamaged image and both images exactly at the side limit must decode first. Otherwise
    // the refusals below could come from the helper's output rather than from the damage or the
    // one extra pixel.
    ASSERT_TRUE(Platform::decodePNG(valid));
    ASSERT_TRUE(Platform::decodePNG(greyImage(Platform::maxPNGSide, 1)));
    ASSERT_TRUE(Platform::decodePNG(greyImage(1, Platform::maxPNGSide)));
    struct Case {
        std::string name;
        Bytes png;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}},
        {"signature only", TestSupport::pngSignature()},
        {"truncated inside the image data", truncated},
        {"damaged header CRC", badHeaderCRC},
        {"fewer rows than the header says", missingRows},
        {"one column over the limit", greyImage(Platform::maxPNGSide + 1, 1)},
        {"one row over the limit", greyImage(1, Platform::maxPNGSide + 1)},
        {"huge header without data", hugeHeaderOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An expectation rather than an assertion, so one accepted input does not hide the results
        // of the cases after it.
        EXPECT_FALSE(Platform::decodePNG(c.png));
    }
}

} // namespace

TEST(PlatformPNG, EncodesWhatDecodesBackToTheSamePixels)
{
    // Opaque, fully transparent and translucent pixels whose colour survives the trip through
    // straight alpha exactly.
    const std::vector<std::uint32_t> pixels{0xFF102030, 0x00000000, 0x80402000,
                                            0xFFFFFFFF, 0x01010101, 0xFF000000};
    // PNG stores straight alpha, so encoding divides by alpha and decoding multiplies again. For
    // 0x80402000 the red 64 becomes 64 × 255 / 128 = 127.5; stored as 127 or 128, it comes back as
    // 64. In 0x01010101 each colour becomes 255 and returns as 1. A pixel added here must survive
    // this rounding too.
    const auto image = ZodivevErov::Image::make(3, 2, pixels);
    ASSERT_TRUE(image);
    const auto png = Platform::encodePNG(*image);
    ASSERT_TRUE(png);
    const auto back = Platform::decodePNG(*png);
    ASSERT_TRUE(back);
    // The sizes are asserted before the loop, which indexes the decoded pixels by the length of
    // the original list.
    ASSERT_EQ(back->width(), 3);
    ASSERT_EQ(back->height(), 2);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        EXPECT_EQ(back->pixels()[i], pixels[i]) << i;
    EXPECT_EQ(Platform::encodePNG(*image), png) << "the same pixels give the same bytes";
}

TEST(PlatformPNG, WritesTextChunksBeforeTheImageData)
{
    const auto image = ZodivevErov::Image::make(2, 1, {0xFF102030, 0x80402000});
    ASSERT_TRUE(image);
    // Text in a tEXt chunk is Latin-1, where the single byte 0xE9 is an accented e. It must come
    // back as that same byte, not as UTF-8.
    const auto png = Platform::encodePNG(
        *image, {{"Thumb::URI", "file:///tmp/a%20b.pdf"}, {"Software", "caf\xE9"}});
    ASSERT_TRUE(png);
    // The reader stops at the first IDAT, so finding the texts shows where they stand.
    const std::map<std::string, std::string> expected{{"Thumb::URI", "file:///tmp/a%20b.pdf"},
                                                      {"Software", "caf\xE9"}};
    // Comparing whole maps also fails on a text that was not asked for; the order of the chunks
    // does not matter.
    EXPECT_EQ(Platform::readPNGText(*png), expected);
    const auto back = Platform::decodePNG(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixel(1, 0), 0x80402000u);
    // A PNG keyword has 1 to 79 bytes, so an empty one makes the whole encoding fail instead of
    // dropping the text.
    EXPECT_EQ(Platform::encodePNG(*image, {{"", "no keyword"}}), std::nullopt);
}

// libpng allocates a chunk's declared length before it reads the chunk: a text chunk claiming
// almost two gigabytes in a file of a few hundred bytes once took the thumbnail reader to 2 GiB,
// and so did one whose header alone was left at the end of the file.
TEST(PlatformPNG, ChunkLongerThanTheFileIsRefusedBeforeLibpngSeesIt)
{
    const auto image = ZodivevErov::Image::make(1, 1, {0xFF102030});
    ASSERT_TRUE(image);
    const auto png = Platform::encodePNG(*image, {{"Software", "norvel-sign-helper"}});
    ASSERT_TRUE(png);
    // Shows that the file is readable before its length field is changed.
    ASSERT_TRUE(Platform::readPNGText(*png));
    // The text chunk follows the 8-byte signature and the 25-byte IHDR chunk.
    auto claimingTwoGigabytes = *png;
    // These four bytes are the chunk's length, high byte first: 0x7065721B is 1,885,696,539. That
    // is below PNG's own limit of 2^31 - 1, so only a comparison with the size of the file can
    // tell that it is wrong.
    for (const auto& [at, byte] : {std::pair{33, 0x70}, {34, 0x65}, {35, 0x72}, {36, 0x1B}})
        claimingTwoGigabytes[at] = static_cast<std::uint8_t>(byte);
    // A chunk starts with a 4-byte length and a 4-byte type. Cutting at 33 + 9 = 42 therefore
    // leaves that header and one data byte, and cutting at 41 leaves the header alone, the
    // shortest file in which the false length can still be read in full.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"length past the end", claimingTwoGigabytes},
        {"only the header left, and a byte of data",
         {claimingTwoGigabytes.begin(), claimingTwoGigabytes.begin() + 33 + 9}},
        {"only the header left", {claimingTwoGigabytes.begin(), claimingTwoGigabytes.begin() + 41}},
    };
    for (const auto& [name, bytes] : cases) {
        // Both readers must refuse with nullopt; an empty map would mean a readable file without
        // texts.
        EXPECT_EQ(Platform::readPNGText(bytes), std::nullopt) << name;
        EXPECT_EQ(Platform::decodePNG(bytes), std::nullopt) << name;
    }
}
