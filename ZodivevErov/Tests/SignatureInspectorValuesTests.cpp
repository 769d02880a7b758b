/*
 * Checks the small decoders behind signature inspection: names, strings, dates and text in a
 * dictionary, hex and literal payloads, DER lengths and embedded certificates. They work on raw
 * bytes without a full parse, so the rows show what each accepts and where it gives up. Payload
 * decoding rests on the length of the outer DER element, which separates a signature from the
 * padding behind it. The rules differ on purpose from function to function: some lookups skip
 * strings while others match plain text, and a trailing backslash is treated in three ways. Each
 * test is a table or a short series of calls, and they share no state that changes.
 */
#include "ZodivevErov/PDFCrypt.hpp"
#include "ZodivevErov/PDFEscapes.hpp"
#include "ZodivevErov/PDFValue.hpp"
#include "ZodivevErov/SignatureInspectorDetail.hpp"

#include "Support/Hex.hpp"
#include "Support/TestPKICMS.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector::detail;
using ZodivevErov::SignatureInspector::tlvLength;

namespace {

// Text from a plain literal ends at its first NUL, so data with zero bytes is written as Bytes or
// in escapes.
Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The inverse of bytesOf; it keeps zero bytes, since it copies by length.
std::string textOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The fields must form a real calendar date. Carrying month 13 into the next year is what the
// parser under test does, so expected values are written out already carried.
std::chrono::sys_seconds utcTime(int year, int month, int day, int hour = 0, int minute = 0,
                                 int second = 0)
{
    return std::chrono::sys_days(std::chrono::year(year) / month / day) + std::chrono::hours(hour) +
           std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// The bytes as the body of a literal string: parentheses and backslashes escaped.
std::string literalOf(const Bytes& bytes)
{
    std::string out;
    // Unescaped, a single parenthesis among the certificate's bytes would end the string early or
    // keep it open. Other bytes go in as they are.
    for (const auto byte : bytes) {
        if (byte == '(' || byte == ')' || byte == '\\') out += '\\';
        out += static_cast<char>(byte);
    }
    return out;
}

// `depth` nested indefinite-length SEQUENCEs around the INTEGER 1.
Bytes nestedIndefinite(int depth)
{
    // Each level adds four bytes, two to open and two to close, around the three bytes of the
    // INTEGER: depth 63 gives 63 * 4 + 3 = 255 bytes.
    Bytes out;
    for (int k = 0; k < depth; ++k) {
        out.push_back(0x30);
        out.push_back(0x80);
    }
    out.insert(out.end(), {0x02, 0x01, 0x01});
    // Every open level needs its own pair of zero bytes as end mark.
    for (int k = 0; k < depth; ++k) {
        out.push_back(0x00);
        out.push_back(0x00);
    }
    return out;
}

} // namespace

// Just the first place where the key's text appears is examined. If no name follows there, the
// answer is empty even when a later key would fit.
TEST(ParseName, FirstOccurrenceOnly)
{
    struct Case {
        const char* text;
        std::optional<std::string> name;
    };
    // "/SubFilterX" uses up the first occurrence, so the later "/SubFilter /b" is not reached.
    // Strings are not skipped: the key inside "(/SubFilter /inString)" is read, and the
    // parenthesis ends the name. A form feed is not taken as a separator, and "#2E" stays
    // undecoded.
    const Case cases[] = {
        {"/SubFilter/ETSI.RFC3161/Type", "ETSI.RFC3161"},
        {"/SubFilter\r\n/ETSI.RFC3161\r\n", "ETSI.RFC3161"},
        {"/SubFilter (x)", std::nullopt},
        {"/SubFilter /", std::nullopt},
        {"/SubFilter", std::nullopt},
        {"/SubFilterX /a /SubFilter /b", std::nullopt},
        {"/SubFilter\f/a", std::nullopt},
        {"/SubFilter /adbe#2Ex>>", "adbe#2Ex"},
        {"/SubFilter /Z\xC3\xBCrich>>", "Z\xC3\xBCrich"},
        {"(/SubFilter /inString) /SubFilter /b", "inString"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseName("/SubFilter", c.text), c.name);
    }
}

// Unlike parseName, this lookup passes over keys inside strings and goes on to the next key when
// the value is not a string.
TEST(ParseRawStringBytes, FirstStringValueOutsideStrings)
{
    struct Case {
        const char* key;
        const char* dict;
        std::optional<std::string> value;
    };
    // The hex digits 443A32303234 are the text "D:2024", and the escape \051 is a closing
    // parenthesis. In "<< /T </Reason> ..." the first key lies inside a hex string and is skipped.
    // A reference or a dictionary as value does not end the search, but an unterminated string
    // does.
    const Case cases[] = {
        {"/M", "<< /M (D:20240131235959+01'00') >>", "D:20240131235959+01'00'"},
        {"/M", "<< /M <443A32303234> >>", "D:2024"},
        {"/Reason", "<< /Reason << /X 1 >> /Reason (r) >>", "r"},
        {"/Reason", "<< /Reason 7 0 R /Reason (x) >>", "x"},
        {"/Reason", "<< /T (/Reason (no)) /Reason (yes) >>", "yes"},
        {"/Reason", "<< /T </Reason> /Reason (yes) >>", "yes"},
        {"/Reason", "<< /ReasonX (a) /Reason (b) >>", "b"},
        {"/Reason", "<< /Reason (a\\051b\\\\) >>", "a)b\\"},
        {"/Reason", "<< /Reason (unterminated >>", std::nullopt},
        // Nothing after a string that never closes is read, though a later "(" might close.
        {"/Reason", "<< /T (open /Reason (b) >>", std::nullopt},
        {"/Reason", "<< /T <4F /Reason (b)", std::nullopt},
        {"/Reason", "<< /Reason <414", std::nullopt},
        {"/Reason", "<< /Reason <", std::nullopt},
        {"/Reason", "<< /Reason", std::nullopt},
        {"/Reason", "<< /Reason   ", std::nullopt},
        {"/Reason", "/Rea", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dict);
        const auto value = parseRawStringBytes(c.key, bytesOf(c.dict));
        // Turned into text so that a failing row prints readable characters; a missing value stays
        // distinct from an empty string.
        EXPECT_EQ(value ? std::optional(textOf(*value)) : std::nullopt, c.value);
    }
}

TEST(IsUsageRightsDict, TransformMethodNamesUsageRights)
{
    struct Case {
        const char* dict;
        bool usageRights;
    };
    // The name must match as a whole and must be the value of /TransformMethod itself: "/UR3x"
    // fails, and so does /UR3 under another key. A string value is passed over, and the next
    // /TransformMethod decides.
    const Case cases[] = {
        {"<< /Reference [<< /TransformMethod /UR3 >>] >>", true},
        {"<< /TransformMethod/UR>>", true},
        {"<< /TransformMethod /UR3x >>", false},
        {"<< /TransformMethod /DocMDP /X /UR3 >>", false},
        {"<< /TransformMethod (/UR3) /TransformMethod /UR >>", true},
        {"<< /T (/TransformMethod /UR3) >>", false},
        {"<< /TransformMethodX /UR3 >>", false},
        {"<< /T (open /TransformMethod /UR3 >>", false},
        {"/TransformMethod", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dict);
        EXPECT_EQ(isUsageRightsDict(bytesOf(c.dict)), c.usageRights);
    }
}

// A plain text search, unlike the lookups that skip strings.
TEST(IsSignatureDict, MarkersAndSubFilters)
{
    struct Case {
        const char* text;
        bool signature;
    };
    // The marker is compared as a prefix, so "/Type /SigRef" in a nested dictionary passes, and so
    // does a marker inside a string. A line feed in place of the space does not match, and
    // sub-filter names are case-sensitive. A caller that needs more certainty has to check
    // further.
    const Case cases[] = {
        {"<< /Type /Sig >>", true},
        {"<</Type/DocTimeStamp>>", true},
        {"<< /X << /Type /SigRef >> >>", true},
        {"<< /T (/Type/Sig) >>", true},
        {"<< /Type\n/Sig >>", false},
        {"<< /SubFilter /adbe.x509.rsa_sha1 >>", true},
        {"<< /SubFilter /ETSI.CAdES.detached >>", true},
        {"<< /SubFilter /etsi.cades.detached >>", false},
        {"<< /Type /Annot >>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isSignatureDict(c.text), c.signature);
    }
}

TEST(LiteralEscapes, OneDecoderThreeRulesForATrailingBackslash)
{
    // The data ends right after a backslash: the inspector drops it and keeps the rest, the
    // value parser has no value, the string reader ends with what it gathered.
    const auto body = PDFEscapes::decodeLiteralBody(bytesOf("(ab\\"), 1, true);
    // Reading began at offset 1, behind the parenthesis. The data is four bytes long, so the
    // reported end is the end of the data and the string counts as not closed.
    EXPECT_TRUE(body.trailingBackslash);
    EXPECT_FALSE(body.closed);
    EXPECT_EQ(body.end, 4);

    EXPECT_EQ(unescapePDFLiteral(bytesOf("ab\\")), bytesOf("ab"));
    PDFValueParser parser(bytesOf("(ab\\"));
    EXPECT_EQ(parser.parseValue(0), std::nullopt);
    // Passed in as the start and moved by readString to where it stopped.
    std::int64_t position = 0;
    EXPECT_EQ(PDFCrypt::readString(bytesOf("(ab\\"), position), bytesOf("ab"));
    EXPECT_EQ(position, 4);

    // Closed strings agree in all three.
    const std::string escaped = "a\\(b\\)\\\\\\n\\061\\0618\\777\\q\\\r\nc";
    // \061 is "1". \0618 takes at most three octal digits, so it is "1" followed by "8". \777 is
    // 511, of which the low eight bits, 0xFF, remain. \q loses its backslash, and a backslash
    // before CR LF removes both. The literal is split so that \x31 does not absorb the 8.
    const auto expected = bytesOf(std::string("a(b)\\\n1") + "\x31" + "8\xFFqc");
    EXPECT_EQ(unescapePDFLiteral(bytesOf(escaped)), expected);
    PDFValueParser closed(bytesOf("(" + escaped + ")"));
    const auto value = closed.parseValue(0);
    ASSERT_TRUE(value && value->stringValue());
    EXPECT_EQ(*value->stringValue(), expected);
    // Has to be reset, because the read above left it at 4.
    position = 0;
    EXPECT_EQ(PDFCrypt::readString(bytesOf("(" + escaped + ")"), position), expected);
}

TEST(UnescapePDFLiteral, Escapes)
{
    struct Case {
        std::string body;
        std::string bytes;
    };
    // A backslash joins lines across CR LF, CR or LF, while a line end without one is kept as
    // written. 8 and 9 are not octal, so \8 is just "8". Bare parentheses pass through, since the
    // caller has already removed the outer pair.
    const Case cases[] = {
        {"a\\\r\nb", "ab"}, {"a\\\rb", "ab"},
        {"a\\\nb", "ab"},   {"\\q", "q"},
        {"\\8\\9", "89"},   {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
        {"\\777", "\xFF"},  {"\\0618", "18"},
        {"\\7", "\x07"},    {"a\r\nb", "a\r\nb"},
        {"(x)", "(x)"},     {"\\", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(textOf(unescapePDFLiteral(bytesOf(c.body))), c.bytes);
    }
}

TEST(HexDecoding, RawEvenAndTrimmed)
{
    // A last digit without a partner is completed with 0, so "4" becomes 0x40. Characters that are
    // not hex digits are skipped, even between the two digits of a byte.
    EXPECT_EQ(hexDecodeRaw(bytesOf("41 4")), (Bytes{0x41, 0x40}));
    EXPECT_EQ(hexDecodeRaw(bytesOf("zz4\n1")), (Bytes{0x41}));
    EXPECT_EQ(hexDecodeRaw(bytesOf("")), Bytes{});
    // The even variant drops the last digit instead, so a single digit gives no bytes.
    EXPECT_EQ(hexDecodeEvenDigits(bytesOf("41 4")), (Bytes{0x41}));
    EXPECT_EQ(hexDecodeEvenDigits(bytesOf("4")), Bytes{});

    struct Case {
        const char* name;
        std::string payload;
        std::optional<Bytes> decoded;
    };
    // In 3003020101000000 the header announces 3 bytes after its own 2, so 5 are kept and 3 bytes
    // of padding go. When the header cannot be read or asks for more than is there, the data is
    // returned whole. Four zero digit pairs read as an empty element of tag 0, which leaves two
    // bytes.
    const Case cases[] = {
        {"cut to the element", "3003020101000000", Bytes{0x30, 0x03, 0x02, 0x01, 0x01}},
        {"odd digit dropped first", "3003020101 0", Bytes{0x30, 0x03, 0x02, 0x01, 0x01}},
        {"zeros alone", "00000000", Bytes{0x00, 0x00}},
        {"empty", "", std::nullopt},
        {"one digit", "3", std::nullopt},
        {"damaged header is uncut", "3085000000000100", Bytes{0x30, 0x85, 0, 0, 0, 0, 1, 0}},
        {"longer than the data is uncut", "30050201", Bytes{0x30, 0x05, 0x02, 0x01}},
        {"indefinite", "30800201010000ffff", Bytes{0x30, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexDecodeTrimmed(bytesOf(c.payload)), c.decoded);
    }

    // Nothing decoded means no value, the same as for hex: a lone backslash yields no byte.
    EXPECT_EQ(literalDecodeTrimmed(bytesOf("")), std::nullopt);
    EXPECT_EQ(literalDecodeTrimmed(bytesOf("\\")), std::nullopt);
    // The character "0" is the byte 0x30. Seven bytes are decoded, and the announced length cuts
    // them to five.
    EXPECT_EQ(literalDecodeTrimmed(bytesOf("0\\003\\002\\001\\001\\000\\000")),
              (Bytes{0x30, 0x03, 0x02, 0x01, 0x01}));
}

TEST(TlvLength, DefiniteIndefiniteAndBounds)
{
    // The header 30 81 80 announces 128 bytes in long form, so the whole element takes 3 + 128 =
    // 131.
    Bytes long128 = {0x30, 0x81, 0x80};
    long128.resize(3 + 128, 0x01);
    // The same header with just 10 bytes behind it, which must be refused.
    Bytes long10 = {0x30, 0x81, 0x80};
    long10.resize(3 + 10, 0x01);
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::int64_t> length;
    };
    // The result includes the header. A length in long form is compared with the data but one in
    // short form is not: {30, 7F} gives 2 + 127 = 129 with two bytes present, so callers must
    // compare the result with what they hold. Nesting is followed for 63 indefinite levels and
    // refused at 64, which bounds the recursion on crafted input.
    const Case cases[] = {
        {"indefinite", {0x30, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00}, 7},
        {"long form", long128, 131},
        {"long form beyond the data", long10, std::nullopt},
        {"short form is not checked", {0x30, 0x7F}, 129},
        {"five length octets", {0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01}, std::nullopt},
        {"one byte", {0x30}, std::nullopt},
        {"high tag number", {0x1F, 0x81, 0x01, 0x00}, 4},
        {"high tag number without length", {0x1F, 0x81, 0x81}, std::nullopt},
        {"indefinite without end", {0x30, 0x80, 0x02, 0x01, 0x01}, std::nullopt},
        {"indefinite too short", {0x30, 0x80, 0x00}, std::nullopt},
        {"indefinite with empty inner element", {0x30, 0x80, 0x05, 0x00, 0x00, 0x00}, 6},
        {"long form zero", {0x30, 0x82, 0x00, 0x00}, 4},
        {"63 nested indefinite", nestedIndefinite(63), 63 * 4 + 3},
        {"64 nested indefinite", nestedIndefinite(64), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tlvLength(c.bytes, 0, 0), c.length);
    }
    // The length is counted from the given offset and not from the start of the buffer; an offset
    // at the end has no element.
    EXPECT_EQ(tlvLength(Bytes{0x00, 0x30, 0x00}, 1, 0), 2);
    EXPECT_EQ(tlvLength(Bytes{0x30, 0x00}, 2, 0), std::nullopt);
}

// The result is in UTC, and a date without a zone is read as UTC.
TEST(ParsePDFDate, FieldsZonesAndCarry)
{
    struct Case {
        const char* text;
        std::optional<std::chrono::sys_seconds> instant;
    };
    // A plus zone is subtracted: 23:59:59 at +01'00' is 22:59:59. Missing fields take their lowest
    // value, so "D:2024" is 1 January. Fields too large carry over, as month 13 does into the next
    // January. In "+-5" the hours are -5, and subtracting them gives 05:00. Zones reach 18 hours;
    // 19 is ignored. Hours that cannot be read count as 0, so "+x1'30" moves the time by 30
    // minutes.
    const Case cases[] = {
        {"D:20240131235959+01'00'", utcTime(2024, 1, 31, 22, 59, 59)},
        {"D:20240131235959-05'30'", utcTime(2024, 2, 1, 5, 29, 59)},
        {"D:20240131235959+0100", utcTime(2024, 1, 31, 22, 59, 59)},
        {"D:20240131235959Z", utcTime(2024, 1, 31, 23, 59, 59)},
        {"D:20240131235959Zjunk", utcTime(2024, 1, 31, 23, 59, 59)},
        {"D:20240131235959", utcTime(2024, 1, 31, 23, 59, 59)},
        {"20240131235959", utcTime(2024, 1, 31, 23, 59, 59)},
        {"D:2024", utcTime(2024, 1, 1)},
        {"D:202", std::nullopt},
        {" D:2024", std::nullopt},
        {"d:2024", std::nullopt},
        {"D:2024+02", utcTime(2023, 12, 31, 22)},
        {"D:2024013+02", utcTime(2024, 1, 1)},           // the day is missing: "3+02" is no zone
        {"D:202413", utcTime(2025, 1, 1)},               // month 13
        {"D:20240101006000", utcTime(2024, 1, 1, 1)},    // minute 60
        {"D:20240101000000+-5", utcTime(2024, 1, 1, 5)}, // hours read with their own sign
        {"D:20240101000000+18'00'", utcTime(2023, 12, 31, 6)},
        {"D:20240101000000+19'00'", utcTime(2024, 1, 1)}, // no such zone: UTC
        {"D:20240101000000+x1'30", utcTime(2023, 12, 31, 23, 30)},
        {"D:20240101000000-", utcTime(2024, 1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsePDFDate(c.text), c.instant);
    }
}

// The mark FE FF selects UTF-16BE. Without it the bytes are read as UTF-8 if they are valid, and
// as Latin-1 if not.
TEST(DecodePDFTextBytes, UTF16UTF8AndLatin1)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::string> text;
    };
    // 5A FC 72 is not valid UTF-8, so FC is read as a Latin-1 letter. D83D DE00 combine to
    // U+1F600. Broken UTF-16 gives no text and does not fall back to Latin-1. The last row passes
    // the length 6 to keep its final NUL, and its literal is split so that the A is not taken into
    // the hex escape.
    const Case cases[] = {
        {"UTF-16BE", {0xFE, 0xFF, 0x00, 0x41}, "A"},
        {"UTF-8", {0x5A, 0xC3, 0xBC, 0x72}, "Z\xC3\xBCr"},
        {"Latin-1", {0x5A, 0xFC, 0x72}, "Z\xC3\xBCr"},
        {"Latin-1 controls keep their meaning", {0x18, 0x80}, "\x18\xC2\x80"},
        {"no bytes", {}, std::nullopt},
        {"mark alone", {0xFE, 0xFF}, ""},
        {"surrogate pair", {0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", {0xFE, 0xFF, 0xD8, 0x00}, std::nullopt},
        {"high surrogate before a letter", {0xFE, 0xFF, 0xD8, 0x00, 0x00, 0x41}, std::nullopt},
        {"lone low surrogate", {0xFE, 0xFF, 0xDC, 0x00}, std::nullopt},
        {"odd last byte", {0xFE, 0xFF, 0x00, 0x41, 0x00}, std::nullopt},
        {"little-endian mark is Latin-1",
         {0xFF, 0xFE, 0x41, 0x00},
         std::string("\xC3\xBF\xC3\xBE"
                     "A\0",
                     6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodePDFTextBytes(c.bytes), c.text);
    }
}

// Reads the certificates under /Cert, given as one string or an array of them, and leaves out
// whatever is not a certificate.
TEST(ParseX509CertEntries, StringsArraysAndEncryption)
{
    const auto& identities = TestSupport::cmsTestIdentities();
    const auto& first = identities.rsa.der;
    const auto& second = identities.ecP256.der;
    PDFCrypt crypt;
    crypt.fileKey = {0x01, 0x02, 0x03, 0x04, 0x05};
    crypt.algorithm = PDFCrypt::Algorithm::rc4;
    crypt.revision = 2;
    // Encrypted for object 7, generation 0. The object's numbers take part in the key, so the
    // header passed to the parser below has to be the same.
    const auto encrypted = crypt.encrypt(first, 7, 0);
    // Stored in clear: its "decryption" must not look like DER for the fallback to matter.
    ASSERT_NE(crypt.decrypt(second, 7, 0).front(), 0x30);
    // Same key, but strings are declared clear. The encrypted bytes are then taken as they stand,
    // are no certificate and give an empty result.
    auto clearStrings = crypt;
    clearStrings.stringsAreClear = true;

    // The crypt pointer refers to the locals above, and null stands for a file without encryption.
    struct Case {
        const char* name;
        std::string dict;
        const PDFCrypt* crypt;
        std::vector<Bytes> certificates;
    };
    // In the row "stored in clear" one array mixes both forms: the first string is a certificate
    // after decryption, the second as written. Key lookup skips strings and does not accept
    // /Certs, and the first real /Cert decides even if its value is unusable.
    const Case cases[] = {
        {"literal and hex",
         "<< /Cert [(" + literalOf(first) + ") <" + TestSupport::toHex(second) + ">] >>",
         nullptr,
         {first, second}},
        {"not a certificate left out",
         "<< /Cert [<" + TestSupport::toHex(first) + "> 5 <3000> (x) <" +
             TestSupport::toHex(second) + ">] >>",
         nullptr,
         {first, second}},
        {"single hex string",
         "<< /Cert <" + TestSupport::toHex(second) + "> >>",
         nullptr,
         {second}},
        {"zero padding cut",
         "<< /Cert <" + TestSupport::toHex(second) + "0000> >>",
         nullptr,
         {second}},
        {"reference", "<< /Cert 5 0 R >>", nullptr, {}},
        {"only /Certs", "<< /Certs [<" + TestSupport::toHex(first) + ">] >>", nullptr, {}},
        {"key inside a string",
         "<< /T (/Cert) /Cert <" + TestSupport::toHex(first) + "> >>",
         nullptr,
         {first}},
        {"first occurrence decides",
         "<< /Cert /X /Cert <" + TestSupport::toHex(first) + "> >>",
         nullptr,
         {}},
        {"key at the end", "<< /Cert", nullptr, {}},
        {"encrypted for the header's object",
         "<< /Cert <" + TestSupport::toHex(encrypted) + "> >>",
         &crypt,
         {first}},
        {"stored in clear",
         "<< /Cert [<" + TestSupport::toHex(encrypted) + "> <" + TestSupport::toHex(second) +
             ">] >>",
         &crypt,
         {first, second}},
        {"strings in clear are not decrypted",
         "<< /Cert <" + TestSupport::toHex(encrypted) + "> >>",
         &clearStrings,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto certificates =
            parseX509CertEntries(bytesOf(c.dict), c.crypt, ObjectHeader{7, 0});
        // Stops the test on a wrong count, since the loop indexes both lists.
        ASSERT_EQ(certificates.size(), c.certificates.size());
        for (std::size_t k = 0; k < certificates.size(); ++k)
            EXPECT_EQ(certificates[k].der, c.certificates[k]);
    }
    // Without the header nothing is decrypted.
    EXPECT_TRUE(parseX509CertEntries(bytesOf("<< /Cert <" + TestSupport::toHex(encrypted) + "> >>"),
                                     &crypt, std::nullopt)
                    .empty());
}
