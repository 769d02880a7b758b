/*
 * Checks how CMS structures are re-encoded and read, with inputs written as hex or built from
 * small DER helpers. The first tests take BER octets through node() into a parsed tree and compare
 * what the re-encoders write with exact octets, so a wrong length or order shows at once. The
 * later ones build certificate identifiers and whole SignedData shells and check which of them are
 * read and which yield nothing. No state is shared between the tests.
 */
#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/SignedCMS.hpp"

#include "Support/Hex.hpp"
#include "Support/TestPKI.hpp"

#include <gtest/gtest.h>

using namespace ZodivevErov;
using TestSupport::fromHex;
using TestSupport::toHex;

namespace {

// Turns a fixture that does not parse into an exception, so a typing error in the hex fails the
// test there instead of dereferencing an empty optional.
ASN1::Node node(const Bytes& bytes)
{
    auto parsed = ASN1::parse(bytes);
    if (!parsed) throw std::runtime_error("fixture does not parse");
    return *parsed;
}

} // namespace

TEST(CMSEncoding, DefiniteReencodesOnlyIndefiniteLengths)
{
    struct Case {
        const char* name;
        const char* input;
        const char* expected;
    };
    // The new length is counted over the re-encoded children: in the nested row the inner value
    // shrinks to 30 03 04 01 AA, five octets, hence 31 05. A definite outer length stops the
    // rewriting, because its count covers the child's 80 and end marker as they stand. The high
    // tag row has two identifier octets, BF 1F, which must both survive.
    const Case cases[] = {
        {"primitive unchanged", "04 02 01 02", "04 02 01 02"},
        {"indefinite made definite", "30 80 02 01 05 00 00", "30 03 02 01 05"},
        {"nested indefinite", "31 80 30 80 04 01 AA 00 00 00 00", "31 05 30 03 04 01 AA"},
        {"definite kept even with a non-minimal length", "30 81 03 02 01 05", "30 81 03 02 01 05"},
        {"definite outer keeps an indefinite child", "30 07 30 80 02 01 05 00 00",
         "30 07 30 80 02 01 05 00 00"},
        {"high tag number", "BF 1F 80 02 01 05 00 00", "BF 1F 03 02 01 05"},
        {"constructed octet string segments", "24 80 04 01 01 04 02 02 03 00 00",
         "24 07 04 01 01 04 02 02 03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toHex(CMS::definite(node(fromHex(c.input)))), toHex(fromHex(c.expected)));
    }
    const Bytes longContent(200, 0xAB);
    // Covers a result whose length needs the long form. The inner string is 04 81 C8 plus 200
    // octets, 203 in all or CB, so the outer header becomes 30 81 CB and the whole is 3 + 203 =
    // 206 octets.
    Bytes longIndefinite{0x30, 0x80, 0x04, 0x81, 0xC8};
    longIndefinite.insert(longIndefinite.end(), longContent.begin(), longContent.end());
    longIndefinite.insert(longIndefinite.end(), {0x00, 0x00});
    const Bytes made = CMS::definite(node(longIndefinite));
    EXPECT_EQ(toHex(ByteView(made).first(5)), "3081cb0481");
    EXPECT_EQ(made.size(), 206U);
}

TEST(CMSEncoding, DerSetKeepsOrSortsUnsignedOctets)
{
    // The last child is itself indefinite and comes out as 30 02 04 00, so the children take 3 + 4
    // + 3 + 4 = 14 octets, the 0e in the expected header. FF is there because a comparison of
    // signed chars would sort it before 01.
    const auto set = node(fromHex("31 80 04 01 FF 04 02 01 02 04 01 01 30 80 04 00 00 00 00 00"));
    EXPECT_EQ(toHex(CMS::derSet(set.children(), false)), "310e0401ff0402010204010130020400");
    // 04 01 01 before 04 01 FF (unsigned octets), 04 01 .. before 04 02 ..
    EXPECT_EQ(toHex(CMS::derSet(set.children(), true)), "310e0401010401ff0402010230020400");
    EXPECT_EQ(toHex(CMS::derSet({}, true)), "3100");
}

TEST(CMSEncoding, FirstCertIDTakesTheFirstIdentifier)
{
    const Bytes sha512 = ASN1::DER::sequence({ASN1::DER::objectIdentifier(SignedCMS::oidSHA512())});
    const Bytes hashA = ASN1::DER::octetString(fromHex("AA AA"));
    const Bytes hashB = ASN1::DER::octetString(fromHex("BB"));
    const Bytes issuerSerial =
        ASN1::DER::sequence({ASN1::DER::sequence({}), ASN1::DER::integer(7)});
    using ASN1::DER::sequence;
    struct Case {
        const char* name;
        Bytes value;
        std::optional<CMS::CertificateHash> expected;
    };
    // An identifier that starts with the hash takes the default algorithm passed to the call, here
    // SHA-1; one that starts with an algorithm sequence keeps its own. Three sequences enclose the
    // hash: the value, its list and the identifier. The last rows leave one or more of them out
    // and must give nothing instead of a misread hash.
    const Case cases[] = {
        {"default algorithm", sequence({sequence({sequence({hashA, issuerSerial})})}),
         CMS::CertificateHash{SignedCMS::oidSHA1(), fromHex("AAAA")}},
        {"stated algorithm", sequence({sequence({sequence({sha512, hashA})})}),
         CMS::CertificateHash{SignedCMS::oidSHA512(), fromHex("AAAA")}},
        {"later identifiers unread",
         sequence({sequence({sequence({hashA}), sequence({sha512, hashB})})}),
         CMS::CertificateHash{SignedCMS::oidSHA1(), fromHex("AAAA")}},
        {"no hash", sequence({sequence({sequence({sha512, issuerSerial})})}), std::nullopt},
        {"empty certs", sequence({sequence({})}), std::nullopt},
        {"primitive certID", sequence({sequence({hashA})}), std::nullopt},
        {"primitive value", hashA, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CMS::firstCertID(node(c.value), SignedCMS::oidSHA1()), c.expected);
    }
}

TEST(CMSEncoding, RefusesWhatIsNoSignedData)
{
    using ASN1::DER::constructed;
    using ASN1::DER::integer;
    using ASN1::DER::objectIdentifier;
    using ASN1::DER::sequence;
    const auto explicit0 = [](const Bytes& inner) {
        return constructed(ASN1::Identifier::contextSpecific(0), {inner});
    };
    const Bytes emptySet = ASN1::DER::setOf({});
    const Bytes encapsulated = sequence({objectIdentifier(SignedCMS::oidData())});
    // A SignedData with certificates but no signer: its last set, the signer infos, is empty. It
    // must still parse, so that a missing signer shows as empty fields and not as a refusal of the
    // whole structure.
    const Bytes certificatesOnly =
        sequence({objectIdentifier(SignedCMS::oidSignedData()),
                  explicit0(sequence(
                      {integer(1), emptySet, encapsulated,
                       constructed(ASN1::Identifier::contextSpecific(0), {sequence({integer(1)})}),
                       emptySet}))});
    const auto parsed = CMS::parse(certificatesOnly);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->certificates.empty()); // the one certificate does not read
    EXPECT_FALSE(parsed->signerSerial || parsed->signerKeyID || parsed->signature ||
                 parsed->digestAlgorithm || parsed->signedAttributes);
    EXPECT_FALSE(parsed->boundSigner(Bytes{1}, {}));

    struct Case {
        const char* name;
        Bytes bytes;
        bool factsRead = false; // the facts cut trailing octets away themselves
    };
    // One octet behind a complete structure separates the two readers: CMS::parse refuses it,
    // while SignedCMS::facts still reads the same bytes. The other rows must fail in both.
    Bytes trailing = certificatesOnly;
    trailing.push_back(0x00);
    const Case refused[] = {
        {"id-data",
         sequence({objectIdentifier(SignedCMS::oidData()),
                   explicit0(sequence({integer(1), emptySet, encapsulated, emptySet}))})},
        {"trailing zero", trailing, true},
        {"three elements", sequence({objectIdentifier(SignedCMS::oidSignedData()),
                                     explicit0(sequence({integer(1), emptySet, encapsulated}))})},
        {"no content", sequence({objectIdentifier(SignedCMS::oidSignedData())})},
        {"garbage", fromHex("30 03 02 01")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CMS::parse(c.bytes).has_value());
        EXPECT_EQ(SignedCMS::facts(c.bytes).has_value(), c.factsRead);
    }
}
