/*
 * Feeds the decoding and digest helpers known inputs and compares the results with fixed answers.
 * A table-driven test walks an array of local cases, and SCOPED_TRACE puts the row's name or text
 * into a failure message, so a new input needs just a new row. Byte inputs are written as hex, or
 * built with the DER encoder, and parsed into a node where the helper wants one. The tests share
 * constants and small helpers but no mutable state, so they can run in any order.
 */
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SignerInfoVerifier.hpp"

#include "Support/Hex.hpp"
#include "Support/TestPKI.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ZodivevErov;
using TestSupport::fromHex;
using TestSupport::toHex;

namespace {

// Wraps the text in a primitive element without looking at it, which lets a row carry a malformed
// time under a correct tag.
Bytes timeElement(std::uint32_t tag, const std::string& text)
{
    return ASN1::DER::element(
        ASN1::Identifier::universal(tag), false,
        ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Folds "no time" into -1 so that a row needs a single number. The real instant one second before
// the epoch would look the same, so no row may use it.
std::int64_t secondsOf(std::optional<std::chrono::sys_seconds> time)
{
    return time ? time->time_since_epoch().count() : -1;
}

// Day 19783 after the epoch gives 19783 * 86400 = 1709251200, and 12:30:45 adds 45045 seconds.
constexpr std::int64_t march2024 = 1709296245; // 2024-03-01 12:30:45 UTC

} // namespace

TEST(SignedCMSTime, ReadsUTCTimeAndGeneralizedTime)
{
    using ASN1::UniversalTag::generalizedTime;
    using ASN1::UniversalTag::utcTime;
    struct Case {
        const char* name;
        Bytes element;
        std::int64_t seconds; // -1: no time
    };
    // UTCTime is read strictly: month 13, hour 24 or second 60 gives no time. GeneralizedTime has
    // a lenient path on which such fields carry: month 13 of 2023 becomes 1 January 2024
    // (1704067200), and hour 25 on 31 December 2023 becomes 01:00 the next day (1704070800).
    // Two-digit years turn at 50, so 49 is 2049 and 50 is 1950.
    const Case cases[] = {
        {"UTCTime 49 is 2049", timeElement(utcTime, "491231235959Z"), 2524607999},
        {"UTCTime 50 is 1950", timeElement(utcTime, "500101000000Z"), -631152000},
        {"UTCTime", timeElement(utcTime, "240301123045Z"), march2024},
        {"UTCTime with an offset", timeElement(utcTime, "240301123045+0100"), -1},
        {"UTCTime without seconds", timeElement(utcTime, "2403011230Z"), -1},
        {"UTCTime month 13", timeElement(utcTime, "241301123045Z"), -1},
        {"UTCTime hour 24", timeElement(utcTime, "240301243045Z"), -1},
        {"UTCTime second 60", timeElement(utcTime, "240301123060Z"), -1},
        {"UTCTime 30 February", timeElement(utcTime, "240230123045Z"), -1},
        {"GeneralizedTime", timeElement(generalizedTime, "20240301123045Z"), march2024},
        {"GeneralizedTime fraction dropped", timeElement(generalizedTime, "20240301123045.5Z"),
         march2024},
        {"GeneralizedTime trailing-zero fraction, lenient path",
         timeElement(generalizedTime, "20240301123045.500Z"), march2024},
        {"GeneralizedTime comma fraction", timeElement(generalizedTime, "20240301123045,5Z"), -1},
        {"GeneralizedTime offset", timeElement(generalizedTime, "20240301123045+0100"), -1},
        {"GeneralizedTime without Z", timeElement(generalizedTime, "20240301123045"), -1},
        {"GeneralizedTime month 13 carries on the lenient path",
         timeElement(generalizedTime, "20231301000000Z"), 1704067200},
        {"GeneralizedTime hour 25 carries on the lenient path",
         timeElement(generalizedTime, "20231231250000Z"), 1704070800},
        {"constructed GeneralizedTime",
         ASN1::DER::constructed(ASN1::Identifier::universal(generalizedTime),
                                {ASN1::DER::octetString(fromHex("3230"))}),
         -1},
        {"other tag", ASN1::DER::printableString("20240301123045Z"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto node = ASN1::parse(c.element);
        // Stops here on a parse failure, because the next line dereferences the node.
        ASSERT_TRUE(node);
        EXPECT_EQ(secondsOf(SignedCMS::parseASN1Time(*node)), c.seconds);
    }
}

TEST(SignedCMSTime, LenientGeneralizedTimeString)
{
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    // Fourteen digits must come first and a Z last. Between them only a part that starts with a
    // dot is tolerated, and its text is ignored, so ".anything at all." passes while "+0100"
    // before the Z does not.
    const Case cases[] = {
        {"20240301123045Z", march2024},
        {"20240301123045.5000Z", march2024},
        {"20240301123045.anything at all.Z", march2024},
        {"20240301123045", -1},
        {"202403011230Z", -1},
        {"20240301123045+0100", -1},
        {"20240301123045+0100Z", -1},
        {"2024030112304aZ", -1},
        {"Z", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(secondsOf(SignedCMS::parseGeneralizedTimeString(c.text)), c.seconds);
    }
}

TEST(SignedCMSDER, TrimmedToOuterLength)
{
    // The header 30 82 01 00 announces 256 content octets, so the element ends at 4 + 256 = 260
    // and the 1000 zeros after it are padding.
    Bytes padded = fromHex("30820100");
    // resize fills only the octets it adds, so the content must be grown with 0x11 before the
    // zeros are appended.
    padded.resize(4 + 256, 0x11);
    padded.resize(4 + 256 + 1000, 0x00);
    // 0x85 announces five length octets, here 00 00 00 00 01. That would make an element of 8
    // octets, yet the expected result is the whole 300.
    Bytes fiveLengthOctets = fromHex("3085000000000100");
    fiveLengthOctets.resize(300, 0);
    // Announces 256 content octets but holds 10, which makes 14 octets with the header.
    Bytes shortContent = fromHex("30820100");
    shortContent.resize(14, 0x11);
    struct Case {
        const char* name;
        Bytes input;
        std::size_t length;
    };
    // Trimming happens when the outer length can be read and fits: 30 03 gives 2 + 3 = 5 and drops
    // three zeros. An indefinite, overlong or truncated length leaves the input at its full size.
    const Case cases[] = {
        {"zero padded", padded, 260},
        {"short form", fromHex("3003020105000000"), 5},
        {"indefinite", fromHex("30800201050000000000"), 10},
        {"five length octets", fiveLengthOctets, 300},
        {"content beyond the buffer", shortContent, 14},
        {"length octets beyond the buffer", fromHex("3084000001"), 5},
        {"single octet", fromHex("30"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteView trimmed = SignedCMS::trimmedToOuterLength(c.input);
        // The same start address shows that the result is a view into the input, not a copy, so
        // the input must outlive it.
        EXPECT_EQ(trimmed.data(), c.input.data());
        EXPECT_EQ(trimmed.size(), c.length);
    }
}

TEST(SignedCMSDER, OctetStringBytesAndAlgorithmOID)
{
    // An indefinite-length string in two segments, 01 02 and 03, closed by 00 00. The segments'
    // contents are joined without their headers.
    const auto constructed = ASN1::parse(fromHex("2480040201020401030000"));
    ASSERT_TRUE(constructed);
    EXPECT_EQ(toHex(SignedCMS::octetStringBytes(*constructed)), "010203");
    // A primitive node gives its content unchanged whatever its tag: this INTEGER keeps its
    // leading zero.
    EXPECT_EQ(toHex(SignedCMS::octetStringBytes(*ASN1::parse(fromHex("02020080")))), "0080");

    struct Case {
        const char* name;
        const char* hex;
        std::optional<std::string> dotted;
    };
    // Absent parameters and NULL give the same identifier. The result is empty, not an error, when
    // element 0 is missing or is not an object identifier.
    const Case cases[] = {
        {"with NULL", "300d06092a864886f70d01010b0500", "1.2.840.113549.1.1.11"},
        {"without parameters", "300b06092a864886f70d01010b", "1.2.840.113549.1.1.11"},
        {"empty", "3000", std::nullopt},
        {"primitive", "0500", std::nullopt},
        {"element 0 not an identifier", "3003020101", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto oid = SignedCMS::algorithmOID(*ASN1::parse(fromHex(c.hex)));
        EXPECT_EQ(oid ? std::optional(oid->dotted()) : std::nullopt, c.dotted);
    }
}

TEST(SignedCMSDigest, FIPS180VectorsAndNames)
{
    const std::string abc = "abc";
    // These 56 octets plus the minimum 9 of padding exceed one 64-octet block, so SHA-1 and
    // SHA-256 must carry their state into a second block.
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    struct Case {
        const ASN1::ObjectIdentifier& algorithm;
        std::string message;
        const char* digestHex;
        const char* name;
    };
    const Case cases[] = {
        {SignedCMS::oidSHA1(), abc, "a9993e364706816aba3e25717850c26c9cd0d89d", "SHA-1"},
        {SignedCMS::oidSHA1(), twoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "SHA-1"},
        {SignedCMS::oidSHA224(), abc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
         "SHA-224"},
        {SignedCMS::oidSHA256(), abc,
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "SHA-256"},
        {SignedCMS::oidSHA256(), twoBlocks,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", "SHA-256"},
        {SignedCMS::oidSHA384(), abc,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded163"
         "1a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
         "SHA-384"},
        {SignedCMS::oidSHA512(), abc,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
         "SHA-512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto digest = SignedCMS::digest(bytes(c.message), c.algorithm);
        ASSERT_TRUE(digest);
        EXPECT_EQ(toHex(*digest), c.digestHex);
        EXPECT_EQ(SignedCMS::name(c.algorithm), c.name);
    }
    // A well-formed identifier without a supported digest yields no digest, and its name falls
    // back to the dotted form.
    const ASN1::ObjectIdentifier md5{1, 2, 840, 113549, 2, 5};
    EXPECT_FALSE(SignedCMS::digest(bytes(abc), md5));
    EXPECT_EQ(SignedCMS::name(md5), "1.2.840.113549.2.5");
    EXPECT_EQ(SignedCMS::name(std::nullopt), "none");
}

TEST(SignedCMSDER, DERLength)
{
    // Lengths up to 127 take one octet. From 128 on, the first octet is 0x80 plus the count of
    // length octets that follow, so 256 becomes 82 01 00.
    EXPECT_EQ(toHex(SignerInfoVerifier::derLength(0)), "00");
    EXPECT_EQ(toHex(SignerInfoVerifier::derLength(127)), "7f");
    EXPECT_EQ(toHex(SignerInfoVerifier::derLength(128)), "8180");
    EXPECT_EQ(toHex(SignerInfoVerifier::derLength(256)), "820100");
    EXPECT_EQ(toHex(SignerInfoVerifier::derLength(0x1000000)), "8401000000");
}
