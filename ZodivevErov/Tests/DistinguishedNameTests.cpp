/*
 * Builds DER-encoded names in memory, runs them through ASN1::parse and DistinguishedName::read,
 * and checks the decoded result. The small builders nest as the encoding does: an attribute pairs
 * a type with a value, a set groups attributes into one RDN, and a sequence holds the RDNs. The
 * tests cover three things in turn: what a successful read exposes, which shapes are refused, and
 * when two names compare equal.
 */
#include "ZodivevErov/DistinguishedName.hpp"

#include "Support/TestPKI.hpp"

#include <gtest/gtest.h>

using namespace ZodivevErov;
using namespace ZodivevErov::ASN1::DER;
using TestSupport::fromHex;

namespace {

ZE_ASN1_OID_ACCESSOR(commonName, 2, 5, 4, 3)
ZE_ASN1_OID_ACCESSOR(organization, 2, 5, 4, 10)

Bytes attribute(const ASN1::ObjectIdentifier& type, const Bytes& value)
{
    // The value goes in as a complete element with its own tag and length, so a test can supply
    // raw bytes that the string helpers would not produce.
    return sequence({objectIdentifier(type), value});
}

// The outer list holds RDNs and the inner lists their attributes. An inner {} produces an RDN with
// no attributes, which the rejection test relies on.
Bytes name(const std::vector<std::vector<Bytes>>& rdns)
{
    std::vector<Bytes> sets;
    for (const auto& rdn : rdns)
        sets.push_back(constructed(ASN1::Identifier::universal(17), rdn));
    return sequence(sets);
}

std::optional<DistinguishedName> read(const Bytes& der)
{
    const auto node = ASN1::parse(der);
    // A parse failure and a refused name both come back as nullopt, so callers cannot tell which
    // stage said no.
    return node ? DistinguishedName::read(*node) : std::nullopt;
}

} // namespace

TEST(DistinguishedName, ReadsRDNsWithStringKinds)
{
    const auto dn = read(name({{attribute(commonName(), printableString("Max"))},
                               {attribute(organization(), utf8String("Z\xC3\xBCrich AG")),
                                attribute(commonName(), ia5String("a@b")),
                                attribute(commonName(), element(ASN1::Identifier::universal(30),
                                                                false, fromHex("004d")))}}));
    // Stops the test here on failure, because the lines below dereference the optional; the size
    // checks likewise guard the indexing.
    ASSERT_TRUE(dn);
    using Kind = DistinguishedName::StringKind;
    ASSERT_EQ(dn->rdns().size(), 2u);
    ASSERT_EQ(dn->rdns()[1].size(), 3u);
    EXPECT_EQ(dn->rdns()[0][0].type, commonName());
    EXPECT_EQ(dn->rdns()[0][0].kind, Kind::printableString);
    EXPECT_EQ(dn->rdns()[0][0].text, "Max");
    EXPECT_EQ(dn->rdns()[1][0].kind, Kind::utf8String);
    EXPECT_EQ(dn->rdns()[1][0].text, "Z\xC3\xBCrich AG");
    EXPECT_EQ(dn->rdns()[1][1].kind, Kind::ia5String);
    // Tag 30 is none of the three named kinds checked above, yet the name is still accepted: the
    // value is reported as other with empty text.
    EXPECT_EQ(dn->rdns()[1][2].kind, Kind::other);
    EXPECT_EQ(dn->rdns()[1][2].text, "");
    // A name with zero RDNs is valid, whereas a single RDN with zero attributes is refused below.
    EXPECT_TRUE(read(sequence({})));
}

TEST(DistinguishedName, RejectsMalformedNames)
{
    // A well-formed attribute, so the case that uses it can fail only because of the wrapper
    // around it.
    const Bytes cn = attribute(commonName(), utf8String("Max"));
    struct Case {
        const char* name;
        Bytes der;
    };
    // Each entry breaks one rule. In 2a80 the last byte has its continuation bit set but nothing
    // follows, so the identifier never ends. In 41c328 the byte c3 needs a continuation byte in 80
    // to bf, and 28 is not one.
    const Case cases[] = {
        {"Name is a SET", constructed(ASN1::Identifier::universal(17), {})},
        {"Name is primitive", element(ASN1::Identifier::universal(16), false, {})},
        {"RDN is a SEQUENCE", sequence({sequence({cn})})},
        {"RDN is empty", name({{}})},
        {"attribute with three elements",
         name({{sequence({objectIdentifier(commonName()), utf8String("a"), utf8String("b")})}})},
        {"attribute with one element", name({{sequence({objectIdentifier(commonName())})}})},
        {"attribute is a SET",
         name({{constructed(ASN1::Identifier::universal(17),
                            {objectIdentifier(commonName()), utf8String("a")})}})},
        {"type is not an identifier", name({{sequence({integer(3), utf8String("a")})}})},
        {"type does not decode",
         name({{sequence({element(ASN1::Identifier::universal(6), false, fromHex("2a80")),
                          utf8String("a")})}})},
        {"UTF8String not UTF-8",
         name({{attribute(commonName(),
                          element(ASN1::Identifier::universal(12), false, fromHex("41c328")))}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(read(c.der));
    }
}

TEST(DistinguishedName, EqualExactlyWhenSequenceKindsAndTextsAgree)
{
    const Bytes base = name({{attribute(commonName(), utf8String("Max"))},
                             {attribute(organization(), utf8String("Acme"))}});
    struct Case {
        const char* name;
        Bytes other;
        bool equal;
    };
    // Comparison works on decoded text, not raw bytes: 0c81034d6178 spends an extra byte on its
    // length but still yields "Max", so it equals the base. Text is case-sensitive, and both the
    // order of RDNs and their grouping count.
    const Case cases[] = {
        {"same", base, true},
        {"other string kind",
         name({{attribute(commonName(), printableString("Max"))},
               {attribute(organization(), utf8String("Acme"))}}),
         false},
        {"other text",
         name({{attribute(commonName(), utf8String("max"))},
               {attribute(organization(), utf8String("Acme"))}}),
         false},
        {"RDNs swapped",
         name({{attribute(organization(), utf8String("Acme"))},
               {attribute(commonName(), utf8String("Max"))}}),
         false},
        {"one multi-valued RDN",
         name({{attribute(commonName(), utf8String("Max")),
                attribute(organization(), utf8String("Acme"))}}),
         false},
        {"other type",
         name({{attribute(commonName(), utf8String("Max"))},
               {attribute(commonName(), utf8String("Acme"))}}),
         false},
        {"text with a long-form length",
         name({{attribute(commonName(), fromHex("0c81034d6178"))},
               {attribute(organization(), utf8String("Acme"))}}),
         true},
    };
    const auto reference = read(base);
    ASSERT_TRUE(reference);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto other = read(c.other);
        // Each variant must read successfully first, so an expected inequality cannot be the
        // result of a failed read.
        ASSERT_TRUE(other);
        EXPECT_EQ(*reference == *other, c.equal);
    }
    // Values of other kinds carry no text: their encodings tell them apart.
    const auto bmpName = [](const char* hex) {
        return read(name({{attribute(
            commonName(), element(ASN1::Identifier::universal(30), false, fromHex(hex)))}}));
    };
    EXPECT_EQ(*bmpName("004d"), *bmpName("004d"));
    // Both sides have the same type, the kind other and empty text; only the final byte, 4d
    // against 4e, separates them.
    EXPECT_NE(*bmpName("004d"), *bmpName("004e"));
}
