/*
 * Checks the parsing and cutting helpers of PDFReader and PDFByteUtilities, from byte and text
 * conversion up to whole objects found at a file offset. The larger tests are tables: a local
 * struct holds an input and its expected result, and a loop runs the rows under SCOPED_TRACE so
 * that a failure names its row. Lookups that find nothing yield an empty optional, while the
 * dictionary and object readers throw SigningError, whose message the tables compare as well. The
 * tests share no mutable state and can run in any order. Expected positions are zero-based byte
 * offsets into the row's text, so editing an input string means recounting them.
 */
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReader.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace ZodivevErov;

namespace {

// The length comes from the view, so a std::string built with an explicit size keeps its embedded
// NUL bytes, whereas a bare literal is cut at its first NUL.
Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

using Optional = std::optional<std::int64_t>;
constexpr auto none = std::nullopt;

TEST(PDFText, ConversionsKeepOneBytePerChar)
{
    // Covers every byte value, so a conversion that treated the input as UTF-8 or dropped NUL
    // would break the size check or the round trip.
    Bytes all(256);
    for (int b = 0; b < 256; ++b)
        all[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b);
    const auto text = PDFReader::text(all);
    ASSERT_EQ(text.size(), 256U);
    // The cast is needed where char is signed: there 0xE9 is stored as a negative value and would
    // not equal the integer 0xE9.
    EXPECT_EQ(static_cast<unsigned char>(text[0xE9]), 0xE9);
    EXPECT_EQ(PDFReader::bytesOfText(text), all);
}

TEST(PDFText, HumanTextConvertsByCodePoint)
{
    struct Case {
        const char* name;
        std::u8string_view human;
        Bytes expected;
    };
    // In the malformed rows each offending byte turns into its own U+FFFD, written as EF BF BD.
    // The truncated pair E2 82 thus gives six bytes, and the three-byte surrogate gives nine, not
    // a single replacement for the whole sequence.
    const Case cases[] = {
        {"ascii", u8"Reason", bytesOf("Reason")},
        {"latin-1 letter becomes one byte", u8"\u00e9", {0xE9}},
        {"above U+00FF keeps its UTF-8", u8"\u20ac", {0xE2, 0x82, 0xAC}},
        {"mixed", u8"a\u00ff\U0001F600", {'a', 0xFF, 0xF0, 0x9F, 0x98, 0x80}},
        {"lone continuation byte", std::u8string_view(u8"\x80", 1), {0xEF, 0xBF, 0xBD}},
        {"overlong form",
         std::u8string_view(u8"\xC0\xAF", 2),
         {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},
        {"truncated sequence",
         std::u8string_view(u8"\xE2\x82", 2),
         {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},
        {"surrogate",
         std::u8string_view(u8"\xED\xA0\x80", 3),
         {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PDFReader::bytesOfText(c.human), c.expected);
    }
}

TEST(PDFText, CharacterClasses)
{
    // Bytes are tried in ascending order, so the collected strings come out sorted by value and
    // the expected literals below must be in that order too.
    std::string fullWhitespace;
    std::string delimiters;
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        if (PDFByteUtilities::isWhitespace(byte)) fullWhitespace += static_cast<char>(b);
        if (PDFByteUtilities::isDelimiter(byte)) delimiters += static_cast<char>(b);
        // Name continuation is exactly the complement of the two other classes, so control
        // characters such as 0x01 belong to names.
        EXPECT_EQ(PDFByteUtilities::isNameContinuation(byte),
                  !PDFByteUtilities::isWhitespace(byte) && !PDFByteUtilities::isDelimiter(byte));
    }
    // The explicit length 6 is required because the string starts with NUL and would otherwise be
    // empty.
    EXPECT_EQ(fullWhitespace, std::string("\0\t\n\f\r ", 6));
    EXPECT_EQ(delimiters, "%()/<>[]{}");
    EXPECT_FALSE(PDFByteUtilities::isWhitespaceExceptFormFeed('\f'));
    EXPECT_TRUE(PDFByteUtilities::isWhitespaceExceptFormFeed('\0'));
    EXPECT_FALSE(PDFByteUtilities::isBlank('\0'));
    EXPECT_FALSE(PDFByteUtilities::isBlank('\f'));
    EXPECT_TRUE(PDFByteUtilities::isBlank('\t'));
    // The argument can be wider than a byte. Cut down to its low byte, U+0100 would become 0x00,
    // which is whitespace, and the result would flip to false.
    EXPECT_TRUE(PDFByteUtilities::isNameContinuation(U'\u0100'));
    EXPECT_TRUE(PDFByteUtilities::isNameContinuation(0x01));
}

TEST(PDFText, ByteSearches)
{
    const auto data = bytesOf("abcabc");
    struct Case {
        const char* name;
        std::function<Optional()> run;
        Optional expected;
    };
    // The two searches bound differently. firstRange needs the whole match at or after the start
    // and inside the data. The limit of lastRange is exclusive and applies only to where the match
    // begins: "bc" sits at 1 and 4, so limit 4 gives 1, while limit 5 gives 4 even though that
    // match ends at 6. Both refuse an empty pattern.
    const Case cases[] = {
        {"first from 0", [&] { return PDFReader::firstRange("bc", data, 0); }, 1},
        {"first from 2", [&] { return PDFReader::firstRange("bc", data, 2); }, 4},
        {"first must end inside", [&] { return PDFReader::firstRange("cab", data, 3); }, none},
        {"first empty pattern", [&] { return PDFReader::firstRange("", data, 0); }, none},
        {"first negative start", [&] { return PDFReader::firstRange("a", data, -1); }, none},
        {"first start past end", [&] { return PDFReader::firstRange("a", data, 99); }, none},
        {"last before limit", [&] { return PDFByteUtilities::lastRange(bytesOf("bc"), data, 4); },
         1},
        {"last may run past limit",
         [&] { return PDFByteUtilities::lastRange(bytesOf("bc"), data, 5); }, 4},
        {"last huge limit", [&] { return PDFByteUtilities::lastRange(bytesOf("abc"), data, 1000); },
         3},
        {"last limit 0", [&] { return PDFByteUtilities::lastRange(bytesOf("a"), data, 0); }, none},
        {"last too long", [&] { return PDFByteUtilities::lastRange(bytesOf("abcabca"), data, 7); },
         none},
        {"last empty", [&] { return PDFByteUtilities::lastRange({}, data, 3); }, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.expected);
    }
    EXPECT_TRUE(PDFReader::matches("abc", data, 3));
    EXPECT_FALSE(PDFReader::matches("abcd", data, 3));
    EXPECT_FALSE(PDFReader::matches("a", data, -1));
    // Unlike the searches, matches accepts an empty pattern, up to and including the end position
    // 6, but not beyond it.
    EXPECT_TRUE(PDFReader::matches("", data, 6));
    EXPECT_FALSE(PDFReader::matches("", data, 7));
}

TEST(PDFText, WhitespaceSkipsAndTrim)
{
    // Form feed is at 0, space at 1, NUL at 2, tab at 3 and x at 4. skipWhitespace stops at a form
    // feed and so stays at 0, while skippingWhitespace passes it and reaches 4.
    const auto data = bytesOf(std::string("\f \0\tx", 5));
    EXPECT_EQ(PDFReader::skipWhitespace(data, 0), 0);
    EXPECT_EQ(PDFReader::skipWhitespace(data, 1), 4);
    EXPECT_EQ(PDFReader::skippingWhitespace(data, 0), 4);
    // A position already past the end comes back unchanged; it is not clamped to the size.
    EXPECT_EQ(PDFReader::skippingWhitespace(data, 9), 9);
    EXPECT_EQ(PDFReader::skipWhitespace(bytesOf("  "), 0), 2);
    EXPECT_EQ(PDFReader::trimmingPDFWhitespace(std::string("\f\0 a b\r\n", 8)), "a b");
    EXPECT_EQ(PDFReader::trimmingPDFWhitespace(" \t\n"), "");
}

TEST(PDFText, ReadInt)
{
    // `end` is where the in-out position must stand afterwards. Without a digit at the start it
    // does not move, but on overflow it moves past the entire digit run although no value is
    // returned.
    struct Case {
        const char* name;
        std::string text;
        std::int64_t start;
        Optional value;
        std::int64_t end;
    };
    const Case cases[] = {
        {"digits", "x123 ", 1, 123, 4},
        {"no white space skipped", " 12", 0, none, 0},
        {"no sign", "-5", 0, none, 0},
        {"at end", "12", 2, none, 2},
        {"largest", "9223372036854775807", 0, INT64_MAX, 19},
        {"overflow moves past all digits", "92233720368547758070 ", 0, none, 20},
        {"twenty digits", "12345678901234567890", 0, none, 20},
        {"negative position", "12", -1, none, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A mutable copy, because readInt advances the position it is given and the table row is
        // const.
        auto position = c.start;
        EXPECT_EQ(PDFReader::readInt(bytesOf(c.text), position), c.value);
        EXPECT_EQ(position, c.end);
    }
}

// The result is the offset just past the first occurrence that is a complete name, meaning the
// next byte is a delimiter, whitespace or the end of the text. In the first row the /P at 3
// continues as /Pages, so the match is the one at 16, giving 18. Nesting and strings are ignored
// here, unlike in topLevelIndexAfterKey.
TEST(PDFText, IndexAfterName)
{
    struct Case {
        const char* name;
        std::string key;
        std::string text;
        Optional expected;
    };
    const Case cases[] = {
        {"passes over a longer name", "/P", "<< /Pages 3 0 R /P 5 0 R >>", 18},
        {"name ending the text", "/Type", "/Type", 5},
        {"followed by a delimiter", "/A", "<</A/B>>", 4},
        {"inside a string counts", "/A", "(/A x)", 3},
        {"only as a prefix", "/Type", "/Types", none},
        {"empty name", "", "abc", none},
        {"longer than the text", "/Length", "/Len", none},
        {"control char continues a name", "/A", "/A\x01 /A ", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PDFByteUtilities::indexAfterName(c.key, c.text), c.expected);
    }
}

// Only a name at depth 1 of the outer dictionary counts, so the scan has to step over nested
// dictionaries, arrays, literal strings and hex strings. In the escaped parenthesis row the string
// runs from 5 to 14, because \) does not close it; the real key starts at 16 and the result is 21.
// Any construct still open at the end of the text gives none.
TEST(PDFText, TopLevelIndexAfterKey)
{
    struct Case {
        const char* name;
        std::string text;
        Optional expected;
    };
    const std::string key = "/Root";
    const Case cases[] = {
        {"depth 1", "<</Root 1 0 R>>", 7},
        {"nested dictionary passed over", "<</A <</Root 2 0 R>> /Root 1 0 R>>", 26},
        {"array passed over", "<</A [/Root] /Root 1 0 R>>", 18},
        {"literal string passed over", "<</A (/Root) /Root 1 0 R>>", 18},
        {"escaped parenthesis in string", "<</A (\\) /Root) /Root 1 0 R>>", 21},
        {"nested parentheses in string", "<</A ((/Root)) /Root 1 0 R>>", 20},
        {"hex string passed over", "<</A </Root> /Root 1 0 R>>", 18},
        {"longer name token passed over", "<</Roots 1 /Root 2>>", 16},
        {"name value equal to the key", "<</A /Root>>", 10},
        {"comment is ordinary text", "<</A 1 %x\n/Root 2>>", 15},
        {"absent", "<</A 1>>", none},
        {"open string", "<</A (x /Root 1 0 R>>", none},
        {"open hex string", "<</A <x /Root 1 0 R", none},
        {"text ends inside a name", "<</A", none},
        {"empty text", "", none},
        {"not a dictionary", "/Root 1 0 R", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PDFReader::topLevelIndexAfterKey(key, c.text), c.expected);
    }
    EXPECT_EQ(PDFReader::topLevelIndexAfterKey("", "<</A 1>>"), none);
}

TEST(PDFText, KeyLookups)
{
    using Lookup = std::function<Optional(std::string_view, PDFTextView)>;
    // Wrapping the functions in one std::function type lets a single table mix them.
    const Lookup intValue = PDFReader::intValue;
    const Lookup topLevelIntValue = PDFReader::topLevelIntValue;
    const Lookup objectRef = PDFReader::objectRef;
    const Lookup topLevelObjectRef = PDFReader::topLevelObjectRef;
    struct Case {
        const char* name;
        Lookup lookup;
        std::string key;
        std::string text;
        Optional expected;
    };
    // The lookups differ in scope and in retrying. intValue and objectRef match at any depth, the
    // topLevel versions only at depth 1. After an unsuitable value objectRef goes on to a later
    // occurrence, so /Encrypt yields 9, while intValue and topLevelObjectRef give up after the
    // first. Only topLevelIntValue takes a sign, which must touch the digits. -9223372036854775808
    // yields none, since its digits without the sign exceed INT64_MAX.
    const Case cases[] = {
        {"int", intValue, "/Length", "<</Length 42>>", 42},
        {"int after white space incl. form feed", intValue, "/Length", "<</Length\f\n 7>>", 7},
        {"int refuses a sign", intValue, "/Length", "<</Length -3>>", none},
        {"int of a reference is its number", intValue, "/Length", "<</Length 12 0 R>>", 12},
        {"int anywhere", intValue, "/N", "<</A <</N 3>> >>", 3},
        {"int overflow", intValue, "/N", "<</N 99999999999999999999>>", none},
        {"int first occurrence only", intValue, "/N", "<</N /X /N 5>>", none},
        {"top-level negative", topLevelIntValue, "/P", "<</P -44>>", -44},
        {"top-level plus", topLevelIntValue, "/P", "<</P +4>>", 4},
        {"top-level sign without digits", topLevelIntValue, "/P", "<</P - 4>>", none},
        {"top-level skips nested", topLevelIntValue, "/P", "<</A <</P 1>> /P 2>>", 2},
        {"top-level overflow", topLevelIntValue, "/P", "<</P -9223372036854775808>>", none},
        {"ref", objectRef, "/Root", "<</Root 3 0 R>>", 3},
        {"ref without white space", objectRef, "/Root", "<</Root 12 0R>>", 12},
        {"ref needs the generation", objectRef, "/Root", "<</Root 120 R>>", none},
        {"ref passes over an inline dictionary", objectRef, "/Encrypt",
         "<</Encrypt <</Filter /Standard>> /Encrypt 9 0 R>>", 9},
        {"ref inside a string counts", objectRef, "/Root", "<</A (/Root 4 0 R)>>", 4},
        {"ref nothing required after R", objectRef, "/Root", "<</Root 4 0 RG>>", 4},
        {"ref none", objectRef, "/Root", "<</Root /X>>", none},
        {"top-level ref past nested and array", topLevelObjectRef, "/Root",
         "<</A <</Root 1 0 R>> /B [/Root 2 0 R] /Root 3 0 R>>", 3},
        {"top-level ref only the first", topLevelObjectRef, "/Root", "<</Root /Name /Root 5 0 R>>",
         none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.lookup(c.key, c.text), c.expected);
    }
}

// The value is returned without its slash and with #xx escapes left as written. A slash followed
// directly by whitespace or another non-name token counts as no name.
TEST(PDFText, NameValue)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<PDFText> expected;
    };
    const Case cases[] = {
        {"name", "<</Filter /FlateDecode>>", "FlateDecode"},
        {"name ends at a delimiter", "<</Filter/FlateDecode/Length 3>>", "FlateDecode"},
        {"no #xx decoding", "<</Filter /A#20B>>", "A#20B"},
        {"array is not a name", "<</Filter [/FlateDecode]>>", std::nullopt},
        {"empty name", "<</Filter / >>", std::nullopt},
        {"not a name", "<</Filter 5>>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PDFReader::nameValue("/Filter", c.text), c.expected);
    }
}

TEST(PDFText, IntArray)
{
    using Values = std::optional<std::vector<std::int64_t>>;
    struct Case {
        const char* name;
        std::string text;
        Values expected;
    };
    // Each run of digits becomes one value and everything else separates: "-2" gives 2, "3.5"
    // gives 3 and 5, and the R of a reference vanishes. A run too large for int64 is dropped
    // without failing the array. No array at all gives nullopt, whereas an empty or just opened
    // one gives an empty vector. CR, LF and spaces may precede the bracket, but a form feed may
    // not.
    const Case cases[] = {
        {"numbers", "<</W [1 2 1]>>", std::vector<std::int64_t>{1, 2, 1}},
        {"signs and reals are split", "<</W [1 -2 3.5 4]>>",
         std::vector<std::int64_t>{1, 2, 3, 5, 4}},
        {"reference", "<</W [5 0 R]>>", std::vector<std::int64_t>{5, 0}},
        {"blanks before bracket", "<</W\r\n [7]>>", std::vector<std::int64_t>{7}},
        {"form feed before bracket", "<</W\f[7]>>", std::nullopt},
        {"bracket last", "<</W [", std::vector<std::int64_t>{}},
        {"unterminated keeps values", "<</W [1 2", std::vector<std::int64_t>{1, 2}},
        {"overflow dropped", "<</W [99999999999999999999 3]>>", std::vector<std::int64_t>{3}},
        {"not an array", "<</W 3>>", std::nullopt},
        {"missing key", "<</X [3]>>", std::nullopt},
        {"empty", "<</W []>>", std::vector<std::int64_t>{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PDFReader::intArray("/W", c.text), c.expected);
    }
}

TEST(PDFText, InsertBeforeClosing)
{
    // The entry goes before the last ">>", so the inner dictionary stays untouched, and one space
    // is added after it. A separator in front is up to the caller, as the leading space in " /C 2"
    // shows. Without any ">>" the entry is simply appended.
    EXPECT_EQ(PDFByteUtilities::insertBeforeClosing("<</A <</B 1>> >>", "/C 2"),
              "<</A <</B 1>> /C 2 >>");
    EXPECT_EQ(PDFByteUtilities::insertBeforeClosing("<</A 1>>", " /C 2"), "<</A 1 /C 2 >>");
    EXPECT_EQ(PDFByteUtilities::insertBeforeClosing("<</A 1", " /C 2"), "<</A 1 /C 2");
}

struct CutCase {
    const char* name;
    std::string text;
    std::int64_t from;
    std::string expected; // the cut, or the message
};

// The cut runs from the first "<<" at or after the position to its balancing ">>". Brackets inside
// literal strings, hex strings and comments do not count, and a comment lasts until CR or LF. In
// "<</V <AB>>>" the first ">" ends the hex string and the other two close the dictionary. From
// position 1 in "<</A 1>> <</B 2>>" the bytes "</" do not open a dictionary, so the second one is
// returned.
TEST(PDFText, DictionaryCutters)
{
    const CutCase cases[] = {
        {"nested", "1 0 obj <</A <</B 1>> /C 2>> endobj", 0, "<</A <</B 1>> /C 2>>"},
        {"from the position on", "<</A 1>> <</B 2>>", 1, "<</B 2>>"},
        {"negative position searches from 0", "<</A 1>>", -5, "<</A 1>>"},
        {"hex string before the close", "<</V <AB>>>", 0, "<</V <AB>>>"},
        {"empty hex string", "<</V <>>>", 0, "<</V <>>>"},
        {"literal string holds brackets", "<</V (>> <<) /W 1>>", 0, "<</V (>> <<) /W 1>>"},
        {"escaped parenthesis", "<</V (a\\) >>) /W 1>> x", 0, "<</V (a\\) >>) /W 1>>"},
        {"comment holds brackets", "<</A 1 % >>\n/B 2>>", 0, "<</A 1 % >>\n/B 2>>"},
        {"comment ends at CR", "<</A 1 %x\r>>", 0, "<</A 1 %x\r>>"},
        {"three brackets", "<<<</A 1>>>>>", 0, "<<<</A 1>>>>"},
        {"no dictionary", "[1 2 3]", 0, "no dictionary '<<' found"},
        {"position at the last byte", "<</A 1>>", 7, "no dictionary '<<' found"},
        {"position past the end", "<</A 1>>", 100, "no dictionary '<<' found"},
        {"unclosed", "<</A <</B 1>>", 0, "unbalanced dictionary brackets"},
        {"unclosed string", "<</A (x>>", 0, "unbalanced dictionary brackets"},
        {"unclosed hex string", "<</A <41", 0, "unbalanced dictionary brackets"},
        {"comment to the end", "<</A 1 %>>", 0, "unbalanced dictionary brackets"},
        {"single byte left", "<</A 1>", 0, "unbalanced dictionary brackets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = bytesOf(c.text);
        // One `expected` column serves both outcomes: a cut returned where a message was expected
        // fails the comparison here, and an unexpected throw fails the message comparison in the
        // handler.
        try {
            EXPECT_EQ(PDFReader::dictionaryBody(data, c.from), c.expected);
            EXPECT_EQ(PDFReader::dictionaryBodyBytes(data, c.from), bytesOf(c.expected));
        } catch (const SigningError& error) {
            EXPECT_EQ(error.kind(), SigningError::Kind::pdf);
            EXPECT_EQ(error.message(), c.expected);
        }
    }
}

// bodyAtOffset returns the trimmed content up to endobj, including any stream, and needs that
// keyword. The two dictionary readers stop at the balanced ">>" and so succeed without endobj.
// Whitespace before the object number may include a form feed, but one inside the header does not
// separate its tokens. Valid offsets run from 0 to size - 1, so offset 7 in a 7-byte file is out
// of bounds. The bytes reader words a missing or different object number in its own way, hence the
// third column.
TEST(PDFText, ObjectAtOffset)
{
    struct Case {
        const char* name;
        std::string file;
        std::int64_t objNum;
        std::int64_t offset;
        std::string body;      // or the message of the text readers
        std::string dict;      // or the message of the text readers
        std::string bytesDict; // or the message of the bytes reader
    };
    const std::string stream = "3 0 obj\n<</Length 3>>\nstream\nabc\nendstream\nendobj\n";
    const Case cases[] = {
        {"plain", "x\n7 0 obj\n <</A (b)>> \nendobj", 7, 2, "<</A (b)>>", "<</A (b)>>",
         "<</A (b)>>"},
        {"leading white space and no generation", "\f 7 obj<</A 1>>endobj", 7, 0, "<</A 1>>",
         "<</A 1>>", "<</A 1>>"},
        {"stream keeps its payload", stream, 3, 0, "<</Length 3>>\nstream\nabc\nendstream",
         "<</Length 3>>", "<</Length 3>>"},
        {"body is not a dictionary", "5 0 obj [1] endobj", 5, 0, "[1]", "no dictionary '<<' found",
         "no dictionary '<<' found"},
        {"out of bounds", "7 0 obj", 7, 7, "object 7 offset 7 out of bounds",
         "object 7 offset 7 out of bounds", "object 7 offset 7 out of bounds"},
        {"negative offset", "7 0 obj", 7, -1, "object 7 offset -1 out of bounds",
         "object 7 offset -1 out of bounds", "object 7 offset -1 out of bounds"},
        {"no number", "obj <<>> endobj", 7, 0, "object 7: no leading number at 0",
         "object 7: no leading number at 0", "object number mismatch at offset 0"},
        {"other number", "8 0 obj <<>> endobj", 7, 0,
         "object number mismatch at 0: expected 7, found 8",
         "object number mismatch at 0: expected 7, found 8", "object number mismatch at offset 0"},
        {"form feed inside the header", "7\f0 obj <<>> endobj", 7, 0,
         "object 7: missing 'obj' keyword", "object 7: missing 'obj' keyword",
         "object 7: missing 'obj' keyword"},
        {"no endobj", "7 0 obj <</A 1>>", 7, 0, "object 7: no endobj", "<</A 1>>", "<</A 1>>"},
    };
    // Folds a result and an error message into one string, so that rows for success and failure
    // can share the same comparison.
    const auto attempt = [](const std::function<std::string()>& read) {
        try {
            return read();
        } catch (const SigningError& error) {
            return error.message();
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = bytesOf(c.file);
        EXPECT_EQ(attempt([&] { return PDFReader::bodyAtOffset(c.objNum, c.offset, data); }),
                  c.body);
        EXPECT_EQ(attempt([&] { return PDFReader::dictBodyAtOffset(c.objNum, c.offset, data); }),
                  c.dict);
        // The bytes are copied into a string so this reader can go through the same helper as the
        // text readers.
        EXPECT_EQ(attempt([&] {
                      const auto cut = PDFReader::dictBodyBytesAtOffset(c.objNum, c.offset, data);
                      return std::string(cut.begin(), cut.end());
                  }),
                  c.bytesDict);
    }
}

} // namespace
