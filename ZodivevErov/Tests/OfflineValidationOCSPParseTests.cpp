// The OCSP reader over hand-written DER: every structural rule, one row each.

#include <gtest/gtest.h>

#include "ZodivevErov/OfflineValidation.hpp"

namespace {

using namespace ZodivevErov;
using ASN1::Identifier;
using OfflineValidation::CertRevocationStatus;
using OfflineValidation::ParsedOCSP;
namespace DER = ASN1::DER;

// Hand-built DER goes into ParsedOCSP::parse, and the tests compare what comes back with the bytes
// that went in. The builders nest: single makes one SingleResponse, basicResponse gathers several
// into signed data with an algorithm and a signature, and response wraps that with a status and a
// type OID. SingleShape and BasicShape default to a response the parser accepts, so a test
// overrides just the field it wants to break. Times are offsets from t0. The signature is filler,
// because parsing does not verify it.
constexpr std::chrono::sys_seconds t0{std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} +
                                      std::chrono::hours{10}};

// DER::element over a byte list written in place.
Bytes element(Identifier identifier, bool constructed, const Bytes& content)
{
    return DER::element(identifier, constructed, content);
}

Bytes context(std::uint32_t number, bool constructed, const Bytes& content)
{
    return element(Identifier::contextSpecific(number), constructed, content);
}

// A Name with one RDN holding one attribute, 2.5.4.3. The same bytes serve as input and as the
// expected responderID.der.
Bytes commonName(std::string_view cn)
{
    return DER::sequence({DER::setOf({DER::sequence(
        {DER::objectIdentifier(ASN1::ObjectIdentifier{2, 5, 4, 3}), DER::utf8String(cn)})})});
}

struct SingleShape {
    // Raw INTEGER content octets rather than a number, so a test can write forms such as 00 8F
    // exactly.
    Bytes serial = {0x01, 0x02};
    // Status good is an implicit [0] NULL, hence primitive with no content.
    Bytes certStatus = context(0, false, {});
    Bytes thisUpdate = DER::generalizedTime(t0);
    // Holds the bare time element; single adds the explicit [0] around it, so a test must not wrap
    // it itself.
    std::optional<Bytes> nextUpdate;
    // The OID is SHA-1, which fits the 20-byte issuer hashes that single writes.
    Bytes hashAlgorithm = DER::sequence(
        {DER::objectIdentifier(ASN1::ObjectIdentifier{1, 3, 14, 3, 2, 26}), DER::null()});
};

Bytes single(const SingleShape& s)
{
    // CertID comes first and its order is fixed: hash algorithm, issuer name hash, issuer key
    // hash, serial. The two hashes use different filler, AA and BB, so a reader that swapped them
    // would be caught.
    std::vector<Bytes> fields{DER::sequence({s.hashAlgorithm, DER::octetString(Bytes(20, 0xAA)),
                                             DER::octetString(Bytes(20, 0xBB)),
                                             element(Identifier::universal(2), false, s.serial)}),
                              s.certStatus, s.thisUpdate};
    if (s.nextUpdate) fields.push_back(context(0, true, *s.nextUpdate));
    return DER::sequence(fields);
}

struct BasicShape {
    // Version and certs must arrive with their context tag already on, unlike
    // SingleShape::nextUpdate, because basicResponse appends them unchanged.
    std::optional<Bytes> version;
    Bytes responderID = context(1, true, commonName("Responder"));
    Bytes producedAt = DER::generalizedTime(t0);
    std::vector<Bytes> singles{single({})};
    Bytes signature = DER::bitString(Bytes(64, 0x5A));
    std::optional<Bytes> certs;
};

Bytes basicResponse(const BasicShape& b)
{
    std::vector<Bytes> data;
    // The optional version has to precede responderID. When it is absent nothing is written in its
    // place, as the default response shows.
    if (b.version) data.push_back(*b.version);
    data.insert(data.end(), {b.responderID, b.producedAt, DER::sequence(b.singles)});
    std::vector<Bytes> fields{
        DER::sequence(data),
        DER::sequence({DER::objectIdentifier(ASN1::ObjectIdentifier{1, 2, 840, 10045, 4, 3, 2})}),
        b.signature};
    if (b.certs) fields.push_back(*b.certs);
    return DER::sequence(fields);
}

// The defaults give status 0, successful, and the basic response type. The basic bytes sit inside
// an OCTET STRING, so they can be malformed while the outer structure stays readable.
Bytes response(const Bytes& basic, Bytes status = element(Identifier::universal(10), false, {0x00}),
               const ASN1::ObjectIdentifier& type = ParsedOCSP::oidOCSPBasic())
{
    return DER::sequence(
        {status,
         context(0, true, DER::sequence({DER::objectIdentifier(type), DER::octetString(basic)}))});
}

TEST(OCSPParse, RefusesWhatIsNotASuccessfulBasicResponse)
{
    // Shared by the rows that break only the status or the type, so the refusal cannot come from
    // the inner response.
    const Bytes good = basicResponse({});
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Rows differ from an acceptable response in one respect, apart from the raw byte rows at the
    // end. In the unused bits row the first BIT STRING octet is 01, which declares one unused bit;
    // the empty signature lacks even that octet. The row with two unreadable thisUpdate values
    // shows that skipping faulty entries must not leave an accepted response with nothing in it.
    // The bytes 30 05 01 announce five content octets and supply one.
    const Case cases[] = {
        {"tryLater", response(good, element(Identifier::universal(10), false, {0x03}))},
        {"zero in two octets",
         response(good, element(Identifier::universal(10), false, {0x00, 0x00}))},
        {"no responseBytes", DER::sequence({element(Identifier::universal(10), false, {0x00})})},
        {"not basic", response(good, element(Identifier::universal(10), false, {0x00}),
                               ASN1::ObjectIdentifier{1, 3, 6, 1, 5, 5, 7, 48, 1, 2})},
        {"signature with unused bits",
         response(basicResponse(
             {.signature = element(Identifier::universal(3), false, {0x01, 0x5A, 0x5A})}))},
        {"empty signature",
         response(basicResponse({.signature = element(Identifier::universal(3), false, {})}))},
        {"no single response", response(basicResponse({.singles = {}}))},
        {"no single response with a readable thisUpdate",
         response(basicResponse({.singles = {single({.thisUpdate = DER::utf8String("yesterday")}),
                                             single({.thisUpdate = DER::octetString({})})}}))},
        {"responder id of another kind",
         response(basicResponse({.responderID = context(3, true, commonName("R"))}))},
        {"producedAt unreadable", response(basicResponse({.producedAt = DER::utf8String("now")}))},
        {"basic response is not DER", response(Bytes{0x30, 0x05, 0x01})},
        {"garbage", Bytes{0x01, 0x02, 0x03}},
        {"empty", Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParsedOCSP::parse(c.bytes));
    }
}

TEST(OCSPParse, ReadsFieldsAndSkipsFaultySingleResponses)
{
    // RevokedInfo under the implicit [1]: its revocationTime is the first child.
    const Bytes revokedInfo = context(1, true, DER::generalizedTime(t0 - std::chrono::hours{1}));
    // Eight entries go in and six come out. The text thisUpdate and the pair of NULLs are dropped,
    // while a bad revocation time or nextUpdate costs only that value, so output indexes 1 to 5
    // are input entries 3, 4, 5, 6 and 8, counted from one.
    BasicShape shape{
        .version = context(0, true, DER::integer(0)),
        .singles = {single({.serial = {0x00, 0x8F},
                            .nextUpdate = DER::generalizedTime(t0 + std::chrono::hours{2})}),
                    single({.thisUpdate = DER::utf8String("broken")}),
                    single({.certStatus = revokedInfo}),
                    single({.certStatus = context(1, false, {})}),
                    single({.certStatus = context(1, true, DER::utf8String("not a time"))}),
                    single({.certStatus = context(2, false, {})}),
                    DER::sequence({DER::null(), DER::null()}),
                    single({.nextUpdate = DER::utf8String("never")})},
        .certs = context(0, true, DER::sequence({DER::null()})),
    };
    Bytes bytes = response(basicResponse(shape));
    bytes.insert(bytes.end(), 100, 0x00); // a /Contents-style zero tail

    const auto parsed = ParsedOCSP::parse(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->producedAt, t0);
    EXPECT_EQ(parsed->responderID.kind, ParsedOCSP::ResponderID::Kind::byName);
    // The Name alone, without the [1] tag that surrounded it in the response.
    EXPECT_EQ(parsed->responderID.der, commonName("Responder"));
    EXPECT_TRUE(parsed->responderID.name);
    // The certs field held a SEQUENCE with just a NULL, which is no certificate; it is left out
    // without failing the parse.
    EXPECT_TRUE(parsed->certificates.empty());
    EXPECT_EQ(parsed->signatureBits, Bytes(64, 0x5A));

    // Must be an ASSERT, since the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(parsed->responses.size(), 6u);
    const auto& first = parsed->responses[0];
    // The leading zero octet is kept as encoded; the serial is not normalised while parsing.
    EXPECT_EQ(first.serialNumber, (Bytes{0x00, 0x8F}));
    EXPECT_EQ(first.hashAlgorithm, (ASN1::ObjectIdentifier{1, 3, 14, 3, 2, 26}));
    EXPECT_EQ(first.issuerNameHash, Bytes(20, 0xAA));
    EXPECT_EQ(first.issuerKeyHash, Bytes(20, 0xBB));
    EXPECT_EQ(first.status, CertRevocationStatus::good());
    EXPECT_EQ(first.thisUpdate, t0);
    EXPECT_EQ(first.nextUpdate, t0 + std::chrono::hours{2});

    // Stands in for a revocation time that could not be read. Such an entry stays revoked, whether
    // [1] was empty or held text, because dropping it would hide a revocation.
    const OfflineValidation::Date epoch{};
    EXPECT_EQ(parsed->responses[1].status,
              CertRevocationStatus::revoked(t0 - std::chrono::hours{1}));
    EXPECT_EQ(parsed->responses[2].status, CertRevocationStatus::revoked(epoch));
    EXPECT_EQ(parsed->responses[3].status, CertRevocationStatus::revoked(epoch));
    EXPECT_EQ(parsed->responses[4].status, CertRevocationStatus::unknown());
    EXPECT_FALSE(parsed->responses[5].nextUpdate);
}

TEST(OCSPParse, ReadsResponderByKey)
{
    const auto parsed = ParsedOCSP::parse(response(
        basicResponse({.responderID = context(2, true, DER::octetString(Bytes(20, 0x11)))})));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->responderID.kind, ParsedOCSP::ResponderID::Kind::byKey);
    // The content of the OCTET STRING within [2], without its header.
    EXPECT_EQ(parsed->responderID.keyHash, Bytes(20, 0x11));
}

TEST(RevocationStatus, EqualityComparesTheRevocationTime)
{
    EXPECT_EQ(CertRevocationStatus::revoked(t0), CertRevocationStatus::revoked(t0));
    // One second is enough to make two revoked values differ, so the tests above really do check
    // the time and not just the kind.
    EXPECT_NE(CertRevocationStatus::revoked(t0),
              CertRevocationStatus::revoked(t0 + std::chrono::seconds{1}));
    EXPECT_NE(CertRevocationStatus::good(), CertRevocationStatus::unknown());
    using OfflineValidation::RevocationOutcome;
    EXPECT_EQ(RevocationOutcome::revoked(t0), RevocationOutcome::revoked(t0));
    EXPECT_NE(RevocationOutcome::revoked(t0),
              RevocationOutcome::revoked(t0 - std::chrono::seconds{1}));
    EXPECT_NE(RevocationOutcome::good(), RevocationOutcome::notEmbedded());
}

} // namespace
