/*
 * Feeds short texts to PDFCrypt's string readers, from the single string up to keys and arrays.
 * The cases fix the value and, for readString, also the position afterwards, which a caller needs
 * to read on. Broken input gives either what was read so far or nullopt, not an error.
 */
#include "ZodivevErov/PDFCrypt.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using ZodivevErov::Bytes;
using ZodivevErov::PDFCrypt;

Bytes bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(PDFCryptReadString, LiteralAndHexadecimal)
{
    struct Case {
        std::string input;
        std::int64_t start;
        std::optional<std::string> value;
        std::int64_t end; // position afterwards
    };
    // Unescaped inner brackets nest. Octal escapes take at most three digits and keep the low 8
    // bits: \0053 is byte 5 and then "3", and \777 is 511, which leaves 0xFF. A backslash before a
    // line break removes both, while a bare line break stays as written. An unclosed string ends
    // with the input. When no string starts at the position, the position must not move.
    const Case cases[] = {
        {"(a(b)c) rest", 0, "a(b)c", 7},
        {"(a\\101)", 0, "aA", 7},
        {"<4 1 4>x", 0, "\x41\x40", 7},
        {"(abc", 0, "abc", 4},
        {"x(abc)", 1, "abc", 6},
        {"(\\n\\r\\t\\b\\f)", 0, "\n\r\t\b\f", 12},
        {"(\\(\\)\\\\\\q)", 0, "()\\q", 10},
        {"(a\\\nb\\\r\nc\\\rd)", 0, "abcd", 13},
        {"(a\r\nb\rc)", 0, "a\r\nb\rc", 8},
        {"(\\0053)", 0, std::string("\x05") + "3", 7},
        {"(\\777\\7x)", 0, "\xFF\x07x", 9},
        {"(ab\\", 0, "ab", 4},
        {"(", 0, "", 1},
        {"<41", 0, "A", 3},
        {"<4>", 0, "\x40", 3},
        {"<>", 0, "", 2},
        {"<<41>>", 0, std::nullopt, 0},
        {"41", 0, std::nullopt, 0},
        {"(a)", 3, std::nullopt, 3},
        {"(a)", -1, std::nullopt, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::int64_t position = c.start;
        const auto value = PDFCrypt::readString(bytes(c.input), position);
        EXPECT_EQ(value, c.value ? std::optional<Bytes>(bytes(*c.value)) : std::nullopt);
        EXPECT_EQ(position, c.end);
    }
}

TEST(PDFCryptReadString, HexDigitsSkipOthersAndPadAnOddDigit)
{
    // Characters that are no hex digits are skipped, and a last single digit counts as the high
    // half: "aBc" gives AB C0.
    EXPECT_EQ(PDFCrypt::hexBytes("4 1\n4"), (Bytes{0x41, 0x40}));
    EXPECT_EQ(PDFCrypt::hexBytes("zz4g1"), (Bytes{0x41}));
    EXPECT_EQ(PDFCrypt::hexBytes("aBc"), (Bytes{0xAB, 0xC0}));
    EXPECT_EQ(PDFCrypt::hexBytes(""), Bytes{});
}

TEST(PDFCryptReadString, KeysAndValues)
{
    const Bytes dict = bytes("<</OE (x) /O (owner) /ID [ <AB> (c\\)d) 5 <EF>] /U 12 /Last");
    // The search must pass over /OE at index 2 and stop behind /O at 10 and 11, hence 12.
    EXPECT_EQ(PDFCrypt::indexAfterKey("/O", dict), 12);
    EXPECT_EQ(PDFCrypt::indexAfterKey("/Last", dict), static_cast<std::int64_t>(dict.size()));
    EXPECT_EQ(PDFCrypt::indexAfterKey("/Missing", dict), std::nullopt);

    struct Case {
        std::string key;
        bool insideArray;
        std::optional<std::string> value;
    };
    // The flag must fit the value: /ID is found only as an array and /O only as a plain string.
    const Case cases[] = {
        {"/O", false, "owner"},         {"/OE", false, "x"},        {"/ID", true, "\xAB"},
        {"/ID", false, std::nullopt},   {"/O", true, std::nullopt}, {"/U", false, std::nullopt},
        {"/Last", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + (c.insideArray ? " in array" : ""));
        const auto value = PDFCrypt::stringValue(c.key, dict, c.insideArray);
        EXPECT_EQ(value, c.value ? std::optional<Bytes>(bytes(*c.value)) : std::nullopt);
    }
    EXPECT_EQ(PDFCrypt::stringValue("/ID", bytes("/ID <AB>"), true), std::nullopt);
}

TEST(PDFCryptReadString, ArraysStopAtTheFirstNonString)
{
    struct Case {
        std::string text;
        std::optional<std::vector<std::string>> strings;
    };
    // The number 5 ends the list, so <EF> is lost. An empty array gives an empty list, while a
    // missing array gives nullopt.
    const Case cases[] = {
        {"/ID [ <AB> (c\\)d) 5 <EF>]", std::vector<std::string>{"\xAB", "c)d"}},
        {"/ID[<01><02>]", std::vector<std::string>{"\x01", "\x02"}},
        {"/ID [ ]", std::vector<std::string>{}},
        {"/ID [<AB>", std::vector<std::string>{"\xAB"}},
        {"/ID <AB>", std::nullopt},
        {"/ID ", std::nullopt},
        {"/IDs [<AB>]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto strings = PDFCrypt::stringArray("/ID", bytes(c.text));
        ASSERT_EQ(strings.has_value(), c.strings.has_value());
        if (!strings) continue;
        std::vector<Bytes> expected;
        for (const auto& s : *c.strings)
            expected.push_back(bytes(s));
        EXPECT_EQ(*strings, expected);
    }
}

} // namespace
