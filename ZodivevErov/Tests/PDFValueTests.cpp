/*
 * Checks that PDF text parses into the right value and that values compare as intended, strictly
 * and loosely. The short builders make the expected values, and table rows pair them with input
 * text; a loop parses each row from depth 0 and compares the value and the position where the
 * parser stopped. That position matters because remainder() returns what follows the value, such
 * as stream data. GoogleTest calls the printer at the top when a comparison fails.
 */
#include "ZodivevErov/PDFValue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

using namespace ZodivevErov;

namespace ZodivevErov {

// Readable failure output: the value in PDF syntax.
void PrintTo(const PDFValue& value, std::ostream* out)
{
    // GoogleTest finds this function by argument-dependent lookup, so it has to stand in the
    // namespace of PDFValue. The accessors are dereferenced unchecked, which relies on the case
    // label having fixed the kind.
    switch (value.kind()) {
    case PDFValue::Kind::boolean: *out << (*value.boolValue() ? "true" : "false"); break;
    case PDFValue::Kind::number: *out << *value.numberValue(); break;
    case PDFValue::Kind::name: *out << '/' << *value.nameValue(); break;
    case PDFValue::Kind::string:
        *out << '<';
        // The cast to int prints a number, where a byte type would print as a character: 0x0A 0x1B
        // comes out as <a 1b >. std::hex stays set on the stream, so without std::dec after the
        // loop a later reference would show its numbers in hex.
        for (const auto byte : *value.stringValue())
            *out << std::hex << int(byte) << ' ';
        *out << std::dec << '>';
        break;
    case PDFValue::Kind::array:
        *out << '[';
        for (const auto& element : *value.arrayValue())
            PrintTo(element, out), *out << ' ';
        *out << ']';
        break;
    case PDFValue::Kind::dict:
        *out << "<<";
        for (const auto& [key, entry] : *value.dictValue())
            *out << '/' << key << ' ', PrintTo(entry, out), *out << ' ';
        *out << ">>";
        break;
    case PDFValue::Kind::ref:
        *out << value.refValue()->objectNumber << ' ' << value.refValue()->generation << " R";
        break;
    case PDFValue::Kind::null: *out << "null"; break;
    }
}

} // namespace ZodivevErov

namespace {

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

PDFValue num(double value)
{
    return PDFValue::number(value);
}
PDFValue str(std::string_view text)
{
    return PDFValue::string(bytesOf(text));
}
PDFValue arr(PDFValue::Array elements)
{
    return PDFValue::array(std::move(elements));
}
PDFValue dict(PDFValue::Dict entries)
{
    return PDFValue::dict(std::move(entries));
}

std::string nested(int levels, std::string_view open, std::string_view close)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

// Two levels give <</A <</A 1>>>>. The innermost 1 sits one depth below the last dictionary, so n
// dictionaries reach depth n when parsing starts at 0.
std::string nestedDicts(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<</A ";
    text += "1";
    for (int i = 0; i < levels; ++i)
        text += ">>";
    return text;
}

TEST(PDFValueParser, Values)
{
    // An expected value of nullopt means the text must be rejected; end then stays 0 and is not
    // compared.
    struct Case {
        const char* name;
        std::string text;
        std::optional<PDFValue> expected;
        std::size_t end = 0; // position after a successful parse
    };
    const auto empty = [] { return arr({}); };
    // The empty array is level 1 and the loop wraps 63 more around it, which gives the 64 levels
    // of the 128-bracket text.
    const auto deepArray = [&] {
        PDFValue value = empty();
        for (int i = 1; i < 64; ++i)
            value = arr({value});
        return value;
    };
    // A number may start a reference, so the parser looks ahead and goes back if no separate R
    // follows: 12 0 RG yields 12 with position 2, right after the first number. An octal escape
    // takes at most three digits, so \0618 is the byte 0x31 and then the character 8, and \777
    // keeps its low eight bits, 0xFF. A missing last hex digit counts as zero, turning 4 1 f into
    // 0x41 0xF0.
    const Case cases[] = {
        {"signature dictionary", "<< /Type /Sig /Contents <0A1b> >>",
         dict({{"Type", PDFValue::name("Sig")}, {"Contents", PDFValue::string({0x0A, 0x1B})}}), 33},
        {"last key wins", "<</A 1/A 2>>", dict({{"A", num(2)}}), 12},
        {"null keeps the earlier entry", "<< /A 1 /A null >>", dict({{"A", num(1)}}), 18},
        {"null stores nothing", "<< /A null >>", dict({}), 13},
        {"dictionary key must be a name", "<< 1 2 >>", std::nullopt},
        {"lone > in a dictionary", "<< /A 1 > >>", std::nullopt},
        {"reference in an array", "[1 2 R]", arr({PDFValue::ref(1, 2)}), 7},
        {"two numbers", "[1 2]", arr({num(1), num(2)}), 5},
        {"reference", "12 0 R", PDFValue::ref(12, 0), 6},
        {"R starting a keyword", "12 0 RG", num(12), 2},
        {"reference with negative generation", "1 -2 R", PDFValue::ref(1, -2), 6},
        {"comment between the parts", "12 %c\n0 R", PDFValue::ref(12, 0), 9},
        {"negative number is no reference", "-3 0 R", num(-3), 2},
        {"real is no reference", "12.0 0 R", num(12), 4},
        {"obj keyword", "12 0 obj", num(12), 2},
        {"reference before a delimiter", "[3 0 R]", arr({PDFValue::ref(3, 0)}), 7},
        {"object number past 64 bits", "99999999999999999999 0 R", num(1e20), 20},
        {"odd hex digits", "<4 1 f>", PDFValue::string({0x41, 0xF0}), 7},
        {"bad hex digit", "<41 4g>", std::nullopt},
        {"comment in hex string", "<41%>", std::nullopt},
        {"nested parentheses", "(a(b)c)", str("a(b)c"), 7},
        {"escaped parenthesis", "(a\\)b)", str("a)b"), 6},
        {"octal escapes", "(\\101\\0618)", str("A18"), 11},
        {"octal overflow", "(\\777)", PDFValue::string({0xFF}), 6},
        {"escapes", "(\\n\\r\\t\\b\\f\\q\\\\)", str("\n\r\t\b\fq\\"), 16},
        {"line continuations", "(a\\\r\nb\\\nc\\\rd)", str("abcd"), 13},
        {"end of line stored as is", "(a\r\nb\rc)", str("a\r\nb\rc"), 8},
        {"unterminated string", "(x", std::nullopt},
        {"backslash at the end", "(x\\", std::nullopt},
        {"escaped name", "/A#20B", PDFValue::name("A B"), 6},
        {"short escape stays", "/A#2", PDFValue::name("A#2"), 4},
        {"non-hex escape stays", "/A#zz", PDFValue::name("A#zz"), 5},
        {"empty name", "/ ", PDFValue::name(""), 1},
        {"name ends at a delimiter", "/A(", PDFValue::name("A"), 2},
        {"true", "true", PDFValue::boolean(true), 4},
        {"false", " false ", PDFValue::boolean(false), 6},
        {"null", "null", PDFValue::null(), 4},
        {"wrong case", "True", std::nullopt},
        {"short keyword", "nul", std::nullopt},
        {"stray bracket", "]", std::nullopt},
        {"stray brace", "{", std::nullopt},
        {"lone >", ">", std::nullopt},
        {"only a comment", "% nothing", std::nullopt},
        {"empty", "", std::nullopt},
        {"unterminated array", "[1 2", std::nullopt},
        {"comment runs to the end of an array", "[1 % x", std::nullopt},
        {"bad element", "[1 ) 2]", std::nullopt},
        {"lone sign", "-", std::nullopt},
        {"lone point", ".", std::nullopt},
        {"plus point", "+.", std::nullopt},
        {"trailing point", "5.", num(5), 2},
        {"leading point", "-.5", num(-0.5), 3},
        {"plus sign", "+7", num(7), 2},
        {"no exponent", "1e5", num(1), 1},
        {"real", "-12.25", num(-12.25), 6},
        {"arrays nested 64 levels", nested(64, "[", "]"), deepArray(), 128},
        {"arrays nested 65 levels", nested(65, "[", "]"), std::nullopt},
        {"dictionaries nested 64 levels", nestedDicts(64), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PDFValueParser parser(bytesOf(c.text));
        const auto value = parser.parseValue(0);
        // Two empty optionals compare equal, so a row that expects rejection passes only when the
        // parser returns no value.
        EXPECT_EQ(value, c.expected);
        if (value && c.expected) {
            EXPECT_EQ(parser.position, c.end);
        }
    }
    // A dictionary at depth 63 holds a value at depth 64: 63 levels of dictionaries fit.
    PDFValueParser fits(bytesOf(nestedDicts(63)));
    // With 64 dictionaries the innermost 1 would be at depth 64, which the table expects to be
    // refused. 64 arrays pass because the innermost one is empty.
    EXPECT_TRUE(fits.parseValue(0).has_value());
}

// remainder() trims white space at both ends of what is left but keeps comments, since they may be
// part of the data.
TEST(PDFValueParser, Remainder)
{
    PDFValueParser number(bytesOf("  42  "));
    EXPECT_EQ(number.parseValue(0), num(42));
    EXPECT_TRUE(number.remainder().empty());

    const std::string afterDict = "stream\nabc\nendstream";
    PDFValueParser stream(bytesOf("<</Length 3>>\n" + afterDict + "\r\n"));
    EXPECT_EQ(stream.parseValue(0), dict({{"Length", num(3)}}));
    EXPECT_EQ(stream.remainder(), bytesOf(afterDict));
    // The dictionary text is 13 bytes long, so remainder() has not moved the position past the
    // newline.
    EXPECT_EQ(stream.position, 13U);

    PDFValueParser comment(bytesOf("1 % tail "));
    EXPECT_EQ(comment.parseValue(0), num(1));
    EXPECT_EQ(comment.remainder(), bytesOf("% tail"));
}

TEST(PDFValue, EqualityAndSame)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // equal is the result of ==, same that of PDFValue::same with strings compared, and
    // sameIgnoringStrings that with their contents ignored. Each comparison is looser than the one
    // before, so a row that is true in one column stays true in the next.
    struct Case {
        const char* name;
        PDFValue a;
        PDFValue b;
        bool equal;
        bool same;
        bool sameIgnoringStrings;
    };
    // A difference of 0.005 passes as the same number and 0.02 does not; same() also disregards
    // the generation of a reference. Infinity minus infinity is NaN, so a tolerance test on the
    // difference alone would call two infinities different.
    const Case cases[] = {
        {"close numbers", num(1), num(1.005), false, true, true},
        {"numbers apart", num(1), num(1.02), false, false, false},
        {"zero and minus zero", num(0), num(-0.0), true, true, true},
        {"NaN", num(nan), num(nan), false, false, false},
        {"infinities", num(INFINITY), num(INFINITY), true, true, true},
        {"generations differ", PDFValue::ref(5, 0), PDFValue::ref(5, 1), false, true, true},
        {"object numbers differ", PDFValue::ref(5, 0), PDFValue::ref(6, 0), false, false, false},
        {"strings differ", str("a"), str("b"), false, false, true},
        {"null entry and empty dictionary", dict({{"A", PDFValue::null()}}), dict({}), true, true,
         true},
        {"entry missing on one side", dict({{"A", num(1)}}), dict({}), false, false, false},
        {"entry missing on the other side", dict({}), dict({{"A", num(1)}}), false, false, false},
        {"nested tolerance", dict({{"R", arr({num(1), str("x")})}}),
         dict({{"R", arr({num(1.001), str("y")})}}), false, false, true},
        {"array lengths", arr({num(1)}), arr({num(1), num(1)}), false, false, false},
        {"name and string", PDFValue::name("A"), str("A"), false, false, false},
        {"names", PDFValue::name("A"), PDFValue::name("A"), true, true, true},
        {"bools", PDFValue::boolean(true), PDFValue::boolean(false), false, false, false},
        {"nulls", PDFValue::null(), PDFValue::null(), true, true, true},
        {"number and reference", num(5), PDFValue::ref(5, 0), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Both orders are tried because a dictionary comparison that walks one side's keys would
        // miss an entry present only on the other.
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(PDFValue::same(c.a, c.b, false), c.same);
        EXPECT_EQ(PDFValue::same(c.b, c.a, false), c.same);
        EXPECT_EQ(PDFValue::same(c.a, c.b, true), c.sameIgnoringStrings);
    }
}

} // namespace
