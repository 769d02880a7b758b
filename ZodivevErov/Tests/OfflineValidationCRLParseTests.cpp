// The CRL reader over hand-written DER: the optional fields, faulty entries and the extensions
// that decide whether a list is complete.

#include <gtest/gtest.h>

#include "ZodivevErov/OfflineValidation.hpp"

namespace {

using namespace ZodivevErov;
using ASN1::Identifier;
using OfflineValidation::ParsedCRL;
namespace DER = ASN1::DER;
using std::chrono::hours;

// Encodes certificate revocation lists by hand, element by element, and checks what
// ParsedCRL::parse takes from them. Small builders make the parts (issuer name, revoked entry,
// extension) and crl() joins them into a whole list, so a case can leave out, misplace or spoil
// one field. The signature is filler that no test verifies; only its encoding matters here. One
// test covers the optional fields, one the faults that refuse the whole list, and one how
// extensions narrow or cancel what the list can decide. Times are offsets from t0.
constexpr std::chrono::sys_seconds t0{std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} +
                                      hours{10}};

// DER::element over a byte list written in place.
Bytes element(Identifier identifier, bool constructed, const Bytes& content)
{
    return DER::element(identifier, constructed, content);
}

// Context-specific tags mark optional fields by number, so the same helper serves the [0] around
// the extensions and the nested [0] and [1] inside an issuing distribution point.
Bytes context(std::uint32_t number, bool constructed, const Bytes& content)
{
    return element(Identifier::contextSpecific(number), constructed, content);
}

Bytes issuerName()
{
    return DER::sequence({DER::setOf({DER::sequence(
        {DER::objectIdentifier(ASN1::ObjectIdentifier{2, 5, 4, 3}), DER::utf8String("CRL CA")})})});
}

// The serial is given as raw INTEGER content, which lets a case keep the leading zero of {0x00,
// 0x8F}. The date is a complete element, so a case can put something there that is no time.
Bytes entry(const Bytes& serial, const Bytes& date)
{
    return DER::sequence({element(Identifier::universal(2), false, serial), date});
}

Bytes extension(const ASN1::ObjectIdentifier& oid, bool critical, const Bytes& value)
{
    std::vector<Bytes> fields{DER::objectIdentifier(oid)};
    // The critical flag defaults to FALSE and DER leaves defaults out, so it is written only when
    // true. The case with an explicit FALSE therefore has to build its extension by hand.
    if (critical) fields.push_back(DER::boolean(true));
    fields.push_back(DER::octetString(value));
    return DER::sequence(fields);
}

// The [0] tag is what tells the extensions from the revoked list when the optional fields before
// them are absent.
Bytes crlExtensions(const std::vector<Bytes>& extensions)
{
    return context(0, true, DER::sequence(extensions));
}

// The TBSCertList fields after signature and issuer.
Bytes crl(const std::vector<Bytes>& tail, bool version = true,
          Bytes signature = DER::bitString(Bytes(64, 0x33)))
{
    std::vector<Bytes> tbs;
    // The INTEGER 1 stands for version 2; a version 1 list has no version field at all, so the
    // next element is the signature algorithm.
    if (version) tbs.push_back(DER::integer(1));
    tbs.push_back(
        DER::sequence({DER::objectIdentifier(ASN1::ObjectIdentifier{1, 2, 840, 10045, 4, 3, 2})}));
    tbs.push_back(issuerName());
    // The tail goes in unchecked and in the order given: thisUpdate, then where wanted nextUpdate,
    // the revoked list and the extensions.
    tbs.insert(tbs.end(), tail.begin(), tail.end());
    return DER::sequence(
        {DER::sequence(tbs),
         DER::sequence({DER::objectIdentifier(ASN1::ObjectIdentifier{1, 2, 840, 10045, 4, 3, 2})}),
         signature});
}

TEST(CRLParse, ReadsOptionalFieldsInTheirPlaces)
{
    // Five entries of which two survive. 00 8F is kept under the key 8F, without its sign octet;
    // serial 5 has a string for a date and serial 9 has no date, so both are dropped without
    // failing the list; serial 7 comes twice and the later date, t0 + 2 h, replaces t0 + 1 h.
    const Bytes revoked = DER::sequence(
        {entry({0x00, 0x8F}, DER::utcTime(t0)), entry({0x05}, DER::utf8String("not a time")),
         entry({0x07}, DER::generalizedTime(t0 + hours{1})), DER::sequence({DER::integer(9)}),
         entry({0x07}, DER::utcTime(t0 + hours{2}))});
    const Bytes extensions =
        crlExtensions({extension(ASN1::ObjectIdentifier{2, 5, 29, 20}, false, DER::integer(4))});
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<OfflineValidation::Date> nextUpdate;
        std::map<Bytes, OfflineValidation::Date, BytesLess> serials;
    };
    const std::map<Bytes, OfflineValidation::Date, BytesLess> listed{{{0x8F}, t0},
                                                                     {{0x07}, t0 + hours{2}}};
    // Each row makes the parser tell the next field by its tag. Without nextUpdate, the SEQUENCE
    // after thisUpdate must be taken as the revoked list. A nextUpdate tagged as UTCTime but
    // holding one byte reads as absent, yet it is still stepped over, so the list behind it is
    // found.
    const Case cases[] = {
        {"version, nextUpdate, list",
         crl({DER::utcTime(t0), DER::utcTime(t0 + hours{24}), revoked, extensions}), t0 + hours{24},
         listed},
        {"no version", crl({DER::utcTime(t0), DER::utcTime(t0 + hours{24}), revoked}, false),
         t0 + hours{24}, listed},
        {"no nextUpdate, list follows", crl({DER::utcTime(t0), revoked}), std::nullopt, listed},
        {"GeneralizedTime nextUpdate",
         crl({DER::utcTime(t0), DER::generalizedTime(t0 + hours{48})}),
         t0 + hours{48},
         {}},
        {"unreadable nextUpdate",
         crl({DER::utcTime(t0), element(Identifier::universal(23), false, {0x31}), revoked}),
         std::nullopt, listed},
        {"no list but extensions", crl({DER::utcTime(t0), extensions}), std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParsedCRL::parse(c.bytes);
        // Stops the test here on failure, since the checks below dereference the optional.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->thisUpdate, t0);
        EXPECT_EQ(parsed->nextUpdate, c.nextUpdate);
        EXPECT_EQ(parsed->revokedSerials, c.serials);
        EXPECT_EQ(parsed->issuerDER, issuerName());
        EXPECT_TRUE(parsed->issuer);
        // The BIT STRING's leading count of unused bits is not part of signatureBits, which leaves
        // exactly the 64 filler bytes.
        EXPECT_EQ(parsed->signatureBits, Bytes(64, 0x33));
        EXPECT_TRUE(parsed->scope.decidesRevocation);
    }
}

TEST(CRLParse, RefusesStructuralFaults)
{
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Unlike a bad entry, these faults refuse the whole list. A signature must be whole octets:
    // content 02 33 declares two unused bits, and empty content lacks even that count. The outer
    // SEQUENCE needs three elements, not two, and 30 03 02 announces three content bytes but
    // carries one.
    const Case cases[] = {
        {"signature with unused bits",
         crl({DER::utcTime(t0)}, true, element(Identifier::universal(3), false, {0x02, 0x33}))},
        {"empty signature",
         crl({DER::utcTime(t0)}, true, element(Identifier::universal(3), false, {}))},
        {"no thisUpdate", crl({})},
        {"unreadable thisUpdate", crl({DER::utf8String("today")})},
        {"two elements", DER::sequence({DER::sequence({}), DER::sequence({})})},
        {"garbage", Bytes{0x30, 0x03, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParsedCRL::parse(c.bytes));
    }
}

TEST(CRLParse, ScopeFromExtensions)
{
    const ASN1::ObjectIdentifier idp{2, 5, 29, 28};
    const auto uri = [](std::string_view text) {
        return element(Identifier::contextSpecific(6), false, Bytes(text.begin(), text.end()));
    };
    // The outer [0] is the distribution point field and the inner [0] its full name choice. The
    // names follow one another directly inside the inner tag, with no SEQUENCE around them.
    const auto fullName = [&](std::vector<Bytes> names) {
        return context(0, true, context(0, true, [&] {
                           Bytes out;
                           for (const auto& n : names)
                               out.insert(out.end(), n.begin(), n.end());
                           return out;
                       }()));
    };
    // A flag is an implicitly tagged BOOLEAN, so its content is the bare value octet: 0xFF for
    // true, 0x00 for false.
    const auto flag = [](std::uint32_t number, std::uint8_t value) {
        return element(Identifier::contextSpecific(number), false, {value});
    };
    using URIs = std::optional<std::vector<std::string>>;
    using Scope = ParsedCRL::Scope;
    const Scope plain;
    const Scope decidesNothing{.decidesRevocation = false};
    // A partial list still proves the revocations it names but cannot show that a certificate is
    // good, whereas decidesRevocation = false takes both away.
    const Scope partial{.partial = true};
    struct Case {
        const char* name;
        std::vector<Bytes> extensions;
        Scope expected;
    };
    // Doubt counts against the list. A flag with no content or in constructed form counts as set;
    // only the plain 0x00 is unset. An unreadable issuing distribution point (30 05 with nothing
    // after it) or an extension without an identifier leaves a list that decides nothing. A
    // relative name gives a present but empty URI list, which differs from no URI list: the
    // restriction exists, but there is no address to match.
    const Case cases[] = {
        {"CRL number only",
         {extension(ASN1::ObjectIdentifier{2, 5, 29, 20}, false, DER::integer(1))},
         plain},
        {"delta indicator",
         {extension(ASN1::ObjectIdentifier{2, 5, 29, 27}, true, DER::integer(1))},
         decidesNothing},
        {"unknown critical",
         {extension(ASN1::ObjectIdentifier{1, 2, 3, 4}, true, DER::null())},
         decidesNothing},
        {"unknown non-critical",
         {extension(ASN1::ObjectIdentifier{1, 2, 3, 4}, false, DER::null())},
         plain},
        {"explicit critical FALSE",
         {DER::sequence({DER::objectIdentifier(ASN1::ObjectIdentifier{1, 2, 3, 4}),
                         DER::boolean(false), DER::octetString(DER::null())})},
         plain},
        {"distribution point only",
         {extension(idp, true, DER::sequence({fullName({uri("http://a/crl"), uri("ldap://b")})}))},
         {.distributionPointURIs = URIs{{"http://a/crl", "ldap://b"}}}},
        {"relative name",
         {extension(idp, true, DER::sequence({context(0, true, context(1, true, Bytes{}))}))},
         {.distributionPointURIs = URIs{std::vector<std::string>{}}}},
        {"empty issuing distribution point", {extension(idp, true, DER::sequence({}))}, plain},
        {"flag written FALSE", {extension(idp, true, DER::sequence({flag(1, 0x00)}))}, plain},
        {"only user certificates",
         {extension(idp, true, DER::sequence({flag(1, 0xFF)}))},
         {.onlyUserCertificates = true}},
        {"only user certificates, flag without content",
         {extension(idp, true,
                    DER::sequence({element(Identifier::contextSpecific(1), false, {})}))},
         {.onlyUserCertificates = true}},
        {"only CA certificates", {extension(idp, true, DER::sequence({flag(2, 0xFF)}))}, partial},
        {"only some reasons",
         {extension(idp, true,
                    DER::sequence({element(Identifier::contextSpecific(3), false, {0x07, 0x80})}))},
         partial},
        {"indirect", {extension(idp, true, DER::sequence({flag(4, 0xFF)}))}, decidesNothing},
        {"indirect, flag constructed",
         {extension(idp, true, DER::sequence({context(4, true, DER::boolean(false))}))},
         decidesNothing},
        {"only attribute certificates",
         {extension(idp, true, DER::sequence({flag(5, 0xFF)}))},
         partial},
        {"issuing distribution point unreadable",
         {extension(idp, true, Bytes{0x30, 0x05})},
         decidesNothing},
        {"extension without identifier",
         {DER::sequence({DER::null(), DER::octetString({})})},
         decidesNothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Extensions follow thisUpdate directly, so scope is read without help from nextUpdate or
        // a revoked list.
        const auto parsed = ParsedCRL::parse(crl({DER::utcTime(t0), crlExtensions(c.extensions)}));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->scope.decidesRevocation, c.expected.decidesRevocation);
        EXPECT_EQ(parsed->scope.onlyUserCertificates, c.expected.onlyUserCertificates);
        EXPECT_EQ(parsed->scope.partial, c.expected.partial);
        EXPECT_EQ(parsed->scope.distributionPointURIs, c.expected.distributionPointURIs);
    }
}

} // namespace
