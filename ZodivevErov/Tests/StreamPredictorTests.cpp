/*
 * Checks that the PDF reader undoes PNG and TIFF predictors and refuses parameters it cannot use.
 * For PNG, noise makes repeatable raw rows, pngEncode filters them, and undoPredictor must give
 * the raw bytes back; TIFF uses a small example worked out by hand. Failures are compared by their
 * exact text. Parameters are written as predictor, colours, bits per component and columns
 * throughout.
 */
#include "ZodivevErov/PDFReader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "Support/Thrown.hpp"

namespace {

using ZodivevErov::Bytes;
using ZodivevErov::PDFReader;
using Parms = PDFReader::DecodeParms;

// The PNG filters in the encoding direction, written from the PNG standard: the decoder
// under test must invert them.
Bytes pngEncode(const Bytes& raw, std::size_t row, std::size_t pixel,
                const std::vector<std::uint8_t>& types)
{
    Bytes out;
    const Bytes zero(row, 0);
    // Expects raw to be a whole number of rows, row to be above zero and types not to be empty.
    // The type list starts again when there are more rows than types, and the first row has a row
    // of zeros above it.
    for (std::size_t r = 0; r * row < raw.size(); ++r) {
        const std::uint8_t* x = raw.data() + r * row;
        const std::uint8_t* up = r == 0 ? zero.data() : x - row;
        const std::uint8_t type = types[r % types.size()];
        out.push_back(type);
        for (std::size_t i = 0; i < row; ++i) {
            // The neighbours come from the raw data, not from the encoded output, since a decoder
            // has restored them by the time it needs them. Left of the first pixel they count as
            // 0.
            const int a = i >= pixel ? x[i - pixel] : 0;
            const int b = up[i];
            const int c = i >= pixel ? up[i - pixel] : 0;
            int predicted = 0;
            switch (type) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Ties go to the left byte, then to the one above. With a 10, b 20 and c 12, p is
                // 18 and the distances are 8, 2 and 6, so b is the prediction.
                predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                break;
            }
            default: break;
            }
            // Wraps modulo 256: 5 less a prediction of 10 is stored as 251.
            out.push_back(static_cast<std::uint8_t>(x[i] - predicted));
        }
    }
    return out;
}

Bytes noise(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes data(size);
    for (auto& byte : data)
        byte = static_cast<std::uint8_t>(generator());
    return data;
}

TEST(PNGPredictor, UndoesEveryFilterType)
{
    struct Case {
        std::string name;
        Parms parms;
        // Worked out by hand from parms and rounded up to whole bytes: 10 columns of 1 bit need 2
        // bytes, 3 columns of 4 colours at 4 bits need 6. A pixel counts as at least 1 byte.
        std::size_t row;   // bytes per row
        std::size_t pixel; // bytes per pixel
        // Each row's own type byte decides, not the predictor number: the 1-bit case says 10 but
        // mixes all five types.
        std::vector<std::uint8_t> types;
    };
    const Case cases[] = {
        {"None, RGB", {12, 3, 8, 5}, 15, 3, {0}},
        {"Sub, RGB", {11, 3, 8, 5}, 15, 3, {1}},
        {"Up, RGB", {12, 3, 8, 5}, 15, 3, {2}},
        {"Average, RGB", {13, 3, 8, 5}, 15, 3, {3}},
        {"Paeth, RGB", {14, 3, 8, 5}, 15, 3, {4}},
        {"mixed rows, 16-bit grey", {15, 1, 16, 7}, 14, 2, {4, 3, 2, 1, 0}},
        {"mixed rows, 1-bit grey", {10, 1, 1, 10}, 2, 1, {1, 4, 3, 2, 0}},
        {"mixed rows, 4-bit RGBA", {12, 4, 4, 3}, 6, 2, {3, 4, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes raw = noise(c.row * 9, 7);
        const Bytes encoded = pngEncode(raw, c.row, c.pixel, c.types);
        EXPECT_EQ(PDFReader::undoPredictor(encoded, c.parms), raw);
    }
}

TEST(TIFFPredictor, AddsTheSampleOneColourToTheLeft)
{
    // Two rows of two RGB pixels, each sample stored as its difference to the same colour of
    // the pixel before; rows start afresh.
    const Bytes stored = {10, 20, 30, 1, 2, 253, 5, 6, 7, 255, 0, 1};
    // Sums wrap at 256: 30 + 253 gives 27, and 5 + 255 gives 4. The second row begins again with
    // 5, 6, 7 as stored.
    const Bytes expected = {10, 20, 30, 11, 22, 27, 5, 6, 7, 4, 6, 8};
    EXPECT_EQ(PDFReader::undoPredictor(stored, {2, 3, 8, 2}), expected);
    EXPECT_EQ(PDFReader::undoPredictor({}, {2, 3, 8, 2}), Bytes{});
}

TEST(Predictors, ShapesAndFailures)
{
    struct Case {
        std::string name;
        Parms parms;
        std::size_t length;
        std::string message; // empty: succeeds
        std::size_t outputLength = 0;
    };
    // Times 4 colours and 16 bits this is 2^68, which would wrap to 0 in 64 bits, so it has to be
    // refused as an invalid parameter.
    constexpr std::int64_t huge = std::int64_t{1} << 62;
    // A PNG row has a type byte in front and a TIFF row has none: 4 columns make 5 stored bytes,
    // so 10 bytes give 8 bytes of output, while 2 pixels of 3 colours make 6.
    const Case cases[] = {
        {"two rows of four", {12, 1, 8, 4}, 10, "", 8},
        {"14 bytes, rows of 5",
         {12, 1, 8, 4},
         14,
         "predicted stream length 14 is not a multiple of the row size 5"},
        {"empty input", {12, 1, 8, 4}, 0, "", 0},
        {"TIFF rows of 6",
         {2, 3, 8, 2},
         8,
         "predicted stream length 8 is not a multiple of the row size 6"},
        {"3 bits",
         {12, 1, 3, 4},
         10,
         "invalid /DecodeParms (/Colors 1, /Columns 4, /BitsPerComponent 3)"},
        {"no colours",
         {12, 0, 8, 4},
         10,
         "invalid /DecodeParms (/Colors 0, /Columns 4, /BitsPerComponent 8)"},
        {"no columns",
         {2, 1, 8, 0},
         10,
         "invalid /DecodeParms (/Colors 1, /Columns 0, /BitsPerComponent 8)"},
        {"TIFF 16 bits", {2, 1, 16, 4}, 8, "/Predictor 2 with /BitsPerComponent 16 is not handled"},
        {"predictor 5", {5, 1, 8, 4}, 10, "unsupported /Predictor 5"},
        {"predictor 16", {16, 1, 8, 4}, 10, "unsupported /Predictor 16"},
        // Rows larger than the data are refused before any row buffer exists.
        {"row of 2^59 bytes",
         {12, 1, 8, std::int64_t{1} << 59},
         10,
         "predicted stream length 10 is not a multiple of the row size 576460752303423489"},
        {"row size overflows",
         {12, 4, 16, huge},
         10,
         "invalid /DecodeParms (/Colors 4, /Columns 4611686018427387904, /BitsPerComponent 16)"},
        {"TIFF row size overflows",
         {2, huge, 8, huge},
         10,
         "invalid /DecodeParms (/Colors 4611686018427387904, /Columns 4611686018427387904, "
         "/BitsPerComponent 8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data(c.length, 0);
        if (c.message.empty()) {
            EXPECT_EQ(PDFReader::undoPredictor(data, c.parms).size(), c.outputLength);
        } else {
            EXPECT_EQ(
                TestSupport::thrownMessage([&] { (void)PDFReader::undoPredictor(data, c.parms); }),
                c.message);
        }
    }
}

TEST(Predictors, PNGFilterTypeAboveFourFails)
{
    // The first row is valid, type 0 with 1 and 2; the second carries type 5, so the type must be
    // checked on later rows too.
    const Bytes rows = {0, 1, 2, 5, 3, 4};
    EXPECT_EQ(TestSupport::thrownMessage([&] {
                  (void)PDFReader::undoPNGPredictor(rows, {12, 1, 8, 2});
              }),
              "unsupported PNG filter type 5");
}

TEST(Predictors, DirectCallsCheckTheRowThemselves)
{
    // Called without the dispatch's parameter check (as the metadata reader may), a row of
    // nothing is refused by name.
    EXPECT_EQ(TestSupport::thrownMessage([] {
                  (void)PDFReader::undoPNGPredictor(Bytes(4), {12, 0, 8, 3});
              }),
              "/DecodeParms yields a zero-length row");
    // Sent through undoPredictor, zero columns would be refused earlier, with the invalid
    // /DecodeParms message.
    EXPECT_EQ(TestSupport::thrownMessage([] {
                  (void)PDFReader::undoTIFFPredictor(Bytes(4), {2, 1, 8, 0});
              }),
              "/DecodeParms yields a zero-length row");
}

} // namespace
