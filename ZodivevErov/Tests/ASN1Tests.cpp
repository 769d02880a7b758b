/*
 * Checks the ASN.1 parser, the decoders, the time arithmetic and the DER writer, largely with
 * tables of octets or values and their expected results, where SCOPED_TRACE names the row at hand.
 * Parsed nodes are views into one shared buffer, so the test on ownership compares addresses as
 * well as octets. The closing test turns a parsed tree and openssl's listing of the same octets
 * into one line format and compares the two texts.
 */
#include "ZodivevErov/ASN1.hpp"

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKI.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ZodivevErov;
using TestSupport::fromHex;
using TestSupport::toHex;

namespace {

// Wraps a NULL in `depth` indefinite-length SEQUENCEs, each 3080 matched by an end-of-contents
// 0000 behind the NULL. nested(1) is 308005000000. The NULL is a level of its own, so
// nested(maximumDepth - 1) reaches exactly maximumDepth levels.
std::string nested(int depth)
{
    std::string hex;
    for (int i = 0; i < depth; ++i)
        hex += "3080";
    hex += "0500";
    for (int i = 0; i < depth; ++i)
        hex += "0000";
    return hex;
}

} // namespace

TEST(ASN1Parse, AcceptsOneElementAndRefusesMalformedInput)
{
    struct Case {
        const char* name;
        std::string hex;
        bool accepted;
    };
    // Some refusals turn on one octet. 3003020105000000 is complete after five octets, which
    // leaves three over. 9f05 puts tag number 5 in the high form though it fits the low one, while
    // 31 (9f1f) is the first number that needs it. In the near-overflow row, adding the length to
    // an offset in 64 bits would wrap round and seem to fit the buffer.
    const Case cases[] = {
        {"definite sequence", "3006020101020102", true},
        {"indefinite sequence", "30800201010000", true},
        {"indefinite inside indefinite", "30803080050000000000", true},
        {"BER constructed octet string", "2480040201020401030000", true},
        {"long-form length", "0481020102", true},
        {"high tag number", "9f1f0100", true},
        {"trailing octet", "050000", false},
        {"trailing zero padding", "3003020105000000", false},
        {"empty input", "", false},
        {"length beyond buffer", "04050102", false},
        {"child beyond its parent", "30030204010203", false},
        {"nine length octets", "0489000000000000000001ff", false},
        {"reserved length octet 0xFF", "04ff", false},
        {"64-bit length near overflow", "0488ffffffffffffffff00", false},
        {"primitive with indefinite length", "0480010000", false},
        {"missing end-of-contents", "3080020101", false},
        {"end-of-contents as element", "0000", false},
        {"padded high tag number", "9f801f0100", false},
        {"high tag form for a low number", "9f050100", false},
        {"tag number cut short", "9f81", false},
        {"header only", "30", false},
        {"maximum nesting", nested(ASN1::maximumDepth - 1), true},
        {"nesting beyond the limit", nested(ASN1::maximumDepth + 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ASN1::parse(fromHex(c.hex)).has_value(), c.accepted);
    }
}

TEST(ASN1Parse, NodeBudget)
{
    // A SEQUENCE of two NULLs. The root counts against the budget too, so 3 is just enough and 2
    // is one short.
    const Bytes threeNodes = fromHex("300405000500");
    EXPECT_TRUE(ASN1::parse(threeNodes, 3));
    EXPECT_FALSE(ASN1::parse(threeNodes, 2));
}

TEST(ASN1Parse, NodesReferIntoOneBufferAndKeepTheirEncoding)
{
    // [0] { SEQUENCE (indefinite) { INTEGER 5 } , OCTET STRING 'AB' }
    auto buffer = std::make_shared<const Bytes>(fromHex("a00b30800201050000040241 42"));
    // Parsing from a shared pointer lets the test compare node addresses with the buffer's own; a
    // parser that copied content would fail here even with the right octets.
    const auto root = ASN1::parse(buffer);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->identifier(), ASN1::Identifier::contextSpecific(0));
    ASSERT_EQ(root->children().size(), 2u);

    const ASN1::Node& inner = root->children()[0];
    EXPECT_TRUE(inner.isConstructed());
    // encoded() takes in the closing 0000 of an indefinite length, content() leaves it out. The
    // inner element starts behind the outer header a0 0b, hence the offset of 2 below.
    EXPECT_EQ(toHex(inner.encoded()), "30800201050000");
    EXPECT_EQ(toHex(inner.content()), "020105");
    EXPECT_EQ(inner.encoded().data(), buffer->data() + 2);

    const ASN1::Node& octets = root->children()[1];
    EXPECT_TRUE(octets.isPrimitive());
    EXPECT_EQ(toHex(octets.content()), "4142");
    // The children are 0 and 1. An index past the end gives a null pointer, which childOID in
    // ValidationSupport relies on.
    EXPECT_EQ(root->child(2), nullptr);

    // OCTET STRING content parsed in place, sharing the buffer.
    const auto outer =
        ASN1::parse(std::make_shared<const Bytes>(fromHex("3009 0403020107 0402 0201")));
    ASSERT_TRUE(outer);
    // The first OCTET STRING holds 020107, a whole INTEGER 7. The new node's encoding begins at
    // the very address where the string's content begins.
    const auto wrapped = ASN1::parseContent(outer->children()[0]);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(ASN1::decodeInteger(*wrapped), 7);
    EXPECT_EQ(wrapped->encoded().data(), outer->children()[0].content().data());
    EXPECT_FALSE(ASN1::parseContent(outer->children()[1]));                   // 02 01 cut short
    EXPECT_FALSE(ASN1::parseContent(*outer));                                 // constructed
    EXPECT_FALSE(ASN1::parseContent(*ASN1::parse(fromHex("0404020107 00")))); // trailing octet

    // A copied node keeps the buffer alive after every other owner is gone.
    const ASN1::Node copy = inner.children()[0];
    buffer.reset();
    EXPECT_EQ(ASN1::decodeInteger(copy), 5);
}

TEST(ASN1Decode, ObjectIdentifiers)
{
    struct Case {
        const char* name;
        const char* contentHex;
        std::optional<std::string> dotted;
    };
    // The first subidentifier is 40 times the first arc plus the second. 8837 reads as 8 * 128 +
    // 55 = 1079, and 1079 - 80 = 999 under arc 2. The largest arc fills 1 + 9 * 7 = 64 bits with
    // ones; the row after it is 2 * 2^63, one more than 64 bits can hold.
    const Case cases[] = {
        {"rsaEncryption", "2a864886f70d010101", "1.2.840.113549.1.1.1"},
        {"first arc 2 with a large second", "8837", "2.999"},
        {"first arc 0", "0400", "0.4.0"},
        {"largest 64-bit arc", "2a81ffffffffffffffff7f", "1.2.18446744073709551615"},
        {"arc beyond 64 bits", "2a82808080808080808000", std::nullopt},
        {"padded subidentifier", "2a8001", std::nullopt},
        {"last subidentifier cut short", "2a86", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The writer supplies the tag and the length, so a row gives content octets alone.
        const auto node = ASN1::parse(
            ASN1::DER::element(ASN1::Identifier::universal(ASN1::UniversalTag::objectIdentifier),
                               false, fromHex(c.contentHex)));
        // Parsing has to succeed in the refused rows as well: bad content is found by
        // decodeObjectIdentifier, not by parse.
        ASSERT_TRUE(node);
        const auto oid = ASN1::decodeObjectIdentifier(*node);
        EXPECT_EQ(oid ? std::optional(oid->dotted()) : std::nullopt, c.dotted);
    }
    const ASN1::ObjectIdentifier built{1, 2, 840, 113549, 1, 1, 1};
    EXPECT_EQ(toHex(built.contentOctets()), "2a864886f70d010101");
    // The additional parentheses keep the comma inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((ASN1::ObjectIdentifier{2, 999}.dotted()), "2.999");
    // Under first arc 1 the second must stay below 40: 40 + 40 = 80 would read back as 2.0.
    EXPECT_THROW((ASN1::ObjectIdentifier{1, 40}), std::invalid_argument);
    // An OBJECT IDENTIFIER tag is required.
    EXPECT_FALSE(ASN1::decodeObjectIdentifier(*ASN1::parse(fromHex("04022a03"))));
}

TEST(ASN1Decode, IntegersUnderDERRules)
{
    struct Case {
        const char* name;
        const char* hex;
        std::optional<std::int64_t> value;
    };
    // DER takes the shortest two's complement form. 80 alone would be -128, so 128 needs its
    // leading 00, whereas 7f is positive without one and 80 is negative without a leading ff. The
    // row beyond 64 bits is 2^63, one more than INT64_MAX.
    const Case cases[] = {
        {"zero", "020100", 0},
        {"minus one", "0201ff", -1},
        {"128 needs a leading zero", "02020080", 128},
        {"largest", "02087fffffffffffffff", INT64_MAX},
        {"smallest", "02088000000000000000", INT64_MIN},
        {"redundant leading zero", "0202007f", std::nullopt},
        {"redundant leading 0xFF", "0202ff80", std::nullopt},
        {"beyond 64 bits", "0209008000000000000000", std::nullopt},
        {"empty", "0200", std::nullopt},
        {"constructed", "2203020101", std::nullopt},
        {"ENUMERATED is not INTEGER", "0a0101", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto node = ASN1::parse(fromHex(c.hex));
        // Each row is a well-formed element, so a missing value comes from decodeInteger and not
        // from the parser.
        ASSERT_TRUE(node);
        EXPECT_EQ(ASN1::decodeInteger(*node), c.value);
    }
}

TEST(ASN1Time, GregorianArithmeticCarriesLikeALenientCalendar)
{
    struct Case {
        const char* name;
        ASN1::TimeFields fields;
        std::int64_t seconds;
    };
    // Fields out of range carry into the next larger one. Hour 25 on 31 December 2023 lands 3600
    // seconds after the start of 2024, 1704067200 + 3600 = 1704070800. Day 0 of March 2024 is 29
    // February, as 2024 is a leap year.
    const Case cases[] = {
        {"epoch", {1970, 1, 1, 0, 0, 0}, 0},
        {"leap day 2000", {2000, 2, 29, 0, 0, 0}, 951782400},
        {"before the epoch", {1950, 1, 1, 0, 0, 0}, -631152000},
        {"month 13 is January of the next year", {2023, 13, 1, 0, 0, 0}, 1704067200},
        {"hour 25 is 01:00 of the next day", {2023, 12, 31, 25, 0, 0}, 1704070800},
        {"day 0 is the last day of the month before", {2024, 3, 0, 0, 0, 0}, 1709164800},
        {"second 60 is the next minute", {2023, 12, 31, 23, 59, 60}, 1704067200},
        {"year 0 (proleptic)", {0, 1, 1, 0, 0, 0}, -62167219200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto time = ASN1::toSysSeconds(c.fields);
        ASSERT_TRUE(time);
        EXPECT_EQ(time->time_since_epoch().count(), c.seconds);
        // Fields that carried do not come back as they went in: month 13 of 2023 returns as
        // January 2024. The way back is therefore compared just for rows already in range.
        if (c.fields.month >= 1 && c.fields.month <= 12 && c.fields.day >= 1 &&
            c.fields.hour < 24 && c.fields.second < 60) {
            const auto back = ASN1::toTimeFields(*time);
            EXPECT_EQ(back.year, c.fields.year);
            EXPECT_EQ(back.month, c.fields.month);
            EXPECT_EQ(back.day, c.fields.day);
        }
    }
    // Carrying has a limit: a year this large gives no value.
    EXPECT_FALSE(ASN1::toSysSeconds({2'000'000'000, 1, 1, 0, 0, 0}));
}

TEST(ASN1Writer, WritesDER)
{
    using namespace ASN1::DER;
    struct Case {
        const char* name;
        Bytes written;
        const char* hex;
    };
    const auto at = [](std::int64_t s) {
        return std::chrono::sys_seconds(std::chrono::seconds(s));
    };
    // -129 needs two octets because 7f alone would be 127. The unsigned 000080 loses its zeros and
    // then gains one again, since the top bit of 80 is set. SET OF sorts by encoding, not by
    // value, so 1 (020101) precedes -1 (0201ff). The times sit on both sides of the UTCTime range,
    // whose two-digit years run from 1950 to 2049.
    const Case cases[] = {
        {"integer 0", integer(0), "020100"},
        {"integer 128", integer(128), "02020080"},
        {"integer -129", integer(-129), "0202ff7f"},
        {"unsigned with leading zeros", unsignedInteger(fromHex("000080")), "02020080"},
        {"unsigned empty", unsignedInteger({}), "020100"},
        {"SET OF sorted", setOf({fromHex("0201ff"), fromHex("020101")}), "31060201010201ff"},
        {"high tag number", element(ASN1::Identifier::contextSpecific(31), false, {}), "9f1f00"},
        {"UTCTime in 2049", time(at(2524607999)), "170d3439313233313233353935395a"},
        {"GeneralizedTime from 2050", time(at(2524608000)), "180f32303530303130313030303030305a"},
        {"GeneralizedTime before 1950", time(at(-631152001)), "180f31393439313233313233353935395a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toHex(c.written), c.hex);
    }
}

TEST(ASN1Writer, RewritesParsedBERInDERForm)
{
    // Lengths are written anew from the inside out: the two segments take 6 octets (2406), 8102
    // shrinks to 02, and 8 + 4 octets make the outer 0c. The segments themselves are kept, not
    // joined.
    const auto node = ASN1::parse(fromHex("3080248004010104010200000481020a0b0000"));
    ASSERT_TRUE(node);
    EXPECT_EQ(toHex(ASN1::DER::encode(*node)), "300c2406040101040102"
                                               "04020a0b");
}

namespace {

// One line per element as `openssl asn1parse` prints it: offset, depth, header length, content
// length ("inf" for an indefinite length) and primitive or constructed.
void describe(const ASN1::Node& node, const std::uint8_t* base, int depth, std::string& out)
{
    // Both views point into the same buffer, so the distance between their starts is the header's
    // length.
    const auto headerLength = node.content().data() - node.encoded().data();
    // Two octets more than header and content are the end-of-contents mark: 30800201050000 has 7 =
    // 2 + 3 + 2.
    const bool indefinite =
        node.encoded().size() == static_cast<std::size_t>(headerLength) + node.content().size() + 2;
    out += std::to_string(node.encoded().data() - base) + " d=" + std::to_string(depth) +
           " hl=" + std::to_string(headerLength) +
           " l=" + (indefinite ? std::string("inf") : std::to_string(node.content().size())) +
           (node.isConstructed() ? " cons\n" : " prim\n");
    // A parent is written before its children, which gives the rising offsets of asn1parse's
    // listing.
    for (const ASN1::Node& child : node.children())
        describe(child, base, depth + 1, out);
}

// The same fields from asn1parse's output, end-of-contents lines left out.
std::string describeWithOpenSSL(const std::string& output)
{
    std::string out;
    std::size_t position = 0;
    while (position < output.size()) {
        const std::size_t end = output.find('\n', position);
        const std::string line = output.substr(position, end - position);
        // A last line without a line break gives npos; substr has then taken the rest, and this
        // ends the loop.
        position = end == std::string::npos ? output.size() : end + 1;
        // The parser makes no node of an end-of-contents mark, so such a line would have no
        // counterpart.
        if (line.find("EOC") != std::string::npos || line.find("d=") == std::string::npos) continue;
        // asn1parse pads its numbers, so blanks after the key are skipped and the value ends at a
        // blank or colon: `l=  13 cons:` gives 13.
        const auto field = [&](const std::string& key) {
            const std::size_t start = line.find_first_not_of(' ', line.find(key) + key.size());
            return line.substr(start, line.find_first_of(" :", start) - start);
        };
        const std::string offset =
            line.substr(line.find_first_not_of(' '), line.find(':') - line.find_first_not_of(' '));
        // The blank in " l=" matters: without it the search would stop at `hl=`, which comes
        // earlier in the line.
        out += offset + " d=" + field("d=") + " hl=" + field("hl=") + " l=" + field(" l=") +
               (line.find("cons:") != std::string::npos ? " cons\n" : " prim\n");
    }
    return out;
}

} // namespace

TEST(ASN1Parse, AgreesWithOpenSSLAsn1parse)
{
    if (!TestSupport::haveProgram("openssl")) ZE_REFERENCE_MISSING("openssl not installed");
    using namespace TestSupport;
    const auto root = makeCertificate({.subject = {{"2.5.4.3", "Root"}},
                                       .key = {KeyKind::rsa2048},
                                       .isCA = true,
                                       .pathLength = 0});
    CertificateSpec leaf;
    leaf.subject = {{"2.5.4.3", "Leaf"}, {"2.5.4.10", "Acme AG"}};
    leaf.extendedKeyUsage = {"1.3.6.1.5.5.7.3.8"};
    leaf.policies = {"0.4.0.194112.1.1"};
    leaf.qcCompliance = true;
    leaf.qcTypes = {"0.4.0.1862.1.6.2"};
    struct Case {
        const char* name;
        Bytes der;
    };
    // The length 0102 is 258 octets, hence 516 hex digits. With the two-octet tag and three length
    // octets, that header is 5 long.
    const Case cases[] = {
        {"certificate", makeCertificate(leaf, &root).der},
        {"indefinite lengths", fromHex("30802480040101040201020000020105a080050000000000")},
        {"high tag number and long lengths", fromHex("9f21820102" + std::string(516, 'a'))},
    };
    TemporaryDirectory directory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto node = ASN1::parse(c.der);
        ASSERT_TRUE(node);
        std::string ours;
        // The root's own start is the base, so its offset is 0 as in openssl's listing.
        describe(*node, node->encoded().data(), 0, ours);
        const auto path = directory.path() / "element.der";
        writeFile(path, c.der);
        const auto shown = runCommand("openssl asn1parse -inform DER -in '" + path.string() + "'");
        ASSERT_EQ(shown.exitCode, 0);
        EXPECT_EQ(ours, describeWithOpenSSL(shown.output));
    }
}
