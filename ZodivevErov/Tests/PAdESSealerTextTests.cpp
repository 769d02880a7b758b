/*
 * Checks the text pieces that go into a sealed PDF: string tokens, the signing time, object
 * wrappers, field names and the widget rectangle. Expected tokens are spelled out byte by byte,
 * and several are also read back through the parser or the decryption, so that writing and reading
 * have to agree. The tests share no state and call PAdESSealer without an instance.
 */
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFCrypt.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/PDFValue.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Support/Hex.hpp"

using namespace ZodivevErov;
using namespace std::chrono;
using namespace std::string_literals;

namespace {

PDFCrypt cryptWith(PDFCrypt::Algorithm algorithm, std::size_t keyLength, std::int64_t revision)
{
    PDFCrypt crypt;
    // One repeated byte serves as key, so the cases differ only in algorithm, key length and
    // revision.
    crypt.fileKey = Bytes(keyLength, 0x5C);
    crypt.algorithm = algorithm;
    crypt.revision = revision;
    return crypt;
}

// The bytes a reader takes from a string token, escapes decoded.
Bytes readBack(const PDFText& token)
{
    PDFValueParser parser{Bytes(token.begin(), token.end())};
    const auto value = parser.parseValue(0);
    // A token that does not parse and one that is no string both give empty bytes, which fails the
    // comparison in each row that has text.
    if (!value || value->stringValue() == nullptr) return {};
    return *value->stringValue();
}

} // namespace

TEST(PAdESSealerText, LiteralStrings)
{
    struct Row {
        const char* name;
        std::string text; // UTF-8
        PDFText token;    // PDF text, one char per byte
        const char* readsAs;
    };
    // Text that does not fit the one-byte form becomes big-endian UTF-16 behind FE FF. Escaping
    // then works on single bytes: U+015C is 01 5C, and 5C is the backslash, so it is escaped
    // inside the unit. Tokens with a zero byte need the s suffix, because a plain literal would
    // end at that byte.
    const Row rows[] = {
        {"delimiters", "a(b)\\", "(a\\(b\\)\\\\)", "a(b)\\"},
        {"e acute stays one byte", "\xC3\xA9", "(\xE9)", "\xC3\xA9"},
        {"Z caron needs UTF-16", "\xC5\xBD", "(\xFE\xFF\x01\x7D)", "\xC5\xBD"},
        {"emoji as a surrogate pair", "\xF0\x9F\x98\x80", "(\xFE\xFF\xD8\x3D\xDE\x00)"s,
         "\xF0\x9F\x98\x80"},
        {"CR written as an escape", "a\rb\n", "(a\\rb\n)", "a\rb\n"},
        {"S circumflex: 5C unit escaped", "\xC5\x9C", "(\xFE\xFF\x01\\\x5C)", "\xC5\x9C"},
        {"I tilde: 28 unit escaped", "\xC4\xA8", "(\xFE\xFF\x01\\\x28)", "\xC4\xA8"},
        {"soft hyphen differs between encodings", "\xC2\xAD", "(\xFE\xFF\x00\xAD)"s, "\xC2\xAD"},
        {"C1 control differs too", "\xC2\x80", "(\xFE\xFF\x00\x80)"s, "\xC2\x80"},
        {"ill-formed UTF-8 reads as U+FFFD", "a\xFF", "(\xFE\xFF\x00\x61\xFF\xFD)"s,
         "a\xEF\xBF\xBD"},
        {"empty", "", "()", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto token = PAdESSealer::pdfString(row.text, 7, std::nullopt);
        EXPECT_EQ(token, row.token);
        EXPECT_EQ(PDFStructure::decodeTextString(readBack(token)), row.readsAs);
    }
}

TEST(PAdESSealerText, HexStringsWithACrypt)
{
    auto clear = cryptWith(PDFCrypt::Algorithm::aesCBC, 16, 4);
    clear.stringsAreClear = true;
    // Even unencrypted, a token written with a crypt takes the hex form, with the same choice
    // between one byte and UTF-16.
    EXPECT_EQ(PAdESSealer::pdfString("\xC3\xA9", 7, clear), "<E9>");
    EXPECT_EQ(PAdESSealer::pdfString("\xC5\xBD", 7, clear), "<FEFF017D>");

    const std::string text = "Z\xC3\xBCrich \xC5\x9C (\\)";
    for (const auto& crypt :
         {cryptWith(PDFCrypt::Algorithm::rc4, 16, 3), cryptWith(PDFCrypt::Algorithm::aesCBC, 16, 4),
          cryptWith(PDFCrypt::Algorithm::aesCBC, 32, 6)}) {
        SCOPED_TRACE(crypt.fileKey.size());
        const auto token = PAdESSealer::pdfString(text, 12, crypt);
        ASSERT_GE(token.size(), 2u);
        EXPECT_EQ(token.front(), '<');
        EXPECT_EQ(token.back(), '>');
        // The search starts behind the opening bracket and must stop at the closing one, so just
        // uppercase hex digits may lie between.
        EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF", 1), token.size() - 1);
        const auto stored = PDFCrypt::hexBytes(token.substr(1, token.size() - 2));
        EXPECT_NE(stored, PAdESSealer::encodeTextString(text));
        // Decryption has to use the object number given to pdfString, here 12, with generation 0.
        EXPECT_EQ(PDFStructure::decodeTextString(crypt.decrypt(stored, 12, 0)), text);
    }
}

TEST(PAdESSealerText, OriginalBytesKeepTheirForm)
{
    // A field's /T as read: already a text string, never encoded a second time.
    const Bytes utf16{0xFE, 0xFF, 0x00, 0x28, 0x00, 0x0D};
    // Only escaping applies here: 28 gains a backslash and 0D turns into \r, while FE FF and the
    // zeros pass through.
    EXPECT_EQ(PAdESSealer::pdfStringOfBytes(utf16, 3, std::nullopt),
              "(\xFE\xFF\x00\\(\x00\\r)"s);
}

TEST(PAdESSealerText, SigningTime)
{
    EXPECT_EQ(PAdESSealer::signingTimeString(sys_days{2025y / January / 31} + 14h + 30min + 5s),
              "D:20250131143005+00'00'");
    // Single-digit month, day, hour, minute and second are padded to two digits.
    EXPECT_EQ(PAdESSealer::signingTimeString(sys_days{2025y / March / 5} + 7h + 8min + 9s),
              "D:20250305070809+00'00'");
}

TEST(PAdESSealerText, ObjectBytes)
{
    // E9 must stay one byte rather than grow into its two-byte UTF-8 form.
    const auto bytes = PAdESSealer::objectBytes(12, "<< /A (\xE9) >>");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "12 0 obj\n<< /A (\xE9) >>\nendobj\n");
}

TEST(PAdESSealerText, UniqueFieldName)
{
    EXPECT_EQ(PAdESSealer::uniqueFieldName({}), "Signature1");
    // The lowest free number wins, and case counts: 1 and 3 are taken, while signature2 does not
    // block Signature2.
    EXPECT_EQ(PAdESSealer::uniqueFieldName({"Signature1", "Signature3", "signature2"}),
              "Signature2");
    EXPECT_EQ(PAdESSealer::uniqueFieldName({"Signature1", "Signature2"}), "Signature3");
}

TEST(PAdESSealerText, WidgetRect)
{
    struct Row {
        const char* dict;
        std::optional<Rect> rect;
    };
    // The array holds two opposite corners, the result an origin with width and height: 10 20 110
    // 70 gives 110-10=100 by 70-20=50. Corners in reverse order are sorted first, and a zero-sized
    // rectangle is still valid.
    const Row rows[] = {
        {"<< /Rect [10 20 110 70] >>", Rect{10, 20, 100, 50}},
        {"<< /Rect [110 70 10.5 20] /FT /Sig >>", Rect{10.5, 20, 99.5, 50}},
        {"<< /Rect [-5 -5 -5 -5] >>", Rect{-5, -5, 0, 0}},
        {"<< /Rect [10 20 110] >>", std::nullopt},
        {"<< /Rect [10 20 110 70 5] >>", std::nullopt},
        {"<< /Rect [10 20 (x) 70] >>", std::nullopt},
        {"<< /Rect 5 0 R >>", std::nullopt},
        {"<< /NoRect [0 0 1 1] >>", std::nullopt},
        {"[0 0 1 1]", std::nullopt},
        {"<< /Rect [0 0 1 1]", std::nullopt},
        {"<< /Rect [0 0 1e999 1] >>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dict);
        EXPECT_EQ(PAdESSealer::parseWidgetRect(row.dict), row.rect);
    }
}

TEST(PAdESSealerText, WidgetRectOfInfiniteOrOverflowingNumbers)
{
    // Digits beyond the double range read as infinity; corners far apart span an infinite width.
    const std::string huge(400, '9');
    EXPECT_EQ(PAdESSealer::parseWidgetRect("<< /Rect [0 0 " + huge + " 1] >>"), std::nullopt);
    // 308 nines are just under 1e308 and still finite, but the width between the two corners is
    // near 2e308, above the double maximum of about 1.8e308.
    EXPECT_EQ(PAdESSealer::parseWidgetRect("<< /Rect [-" + huge.substr(0, 308) + " 0 " +
                                           huge.substr(0, 308) + " 1] >>"),
              std::nullopt);
}
