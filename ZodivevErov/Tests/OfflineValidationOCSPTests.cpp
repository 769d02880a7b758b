// OCSP responses issued by our test PKI: what the reader takes from them (checked against
// `openssl ocsp`), which single response answers for a certificate, and who may sign.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKIRevocation.hpp"
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/OfflineValidation.hpp"
#include "ZodivevErov/SignedCMS.hpp"

namespace {

using namespace ZodivevErov;
using namespace TestSupport;
using OfflineValidation::CertRevocationStatus;
using OfflineValidation::ParsedOCSP;
using std::chrono::hours;
using std::chrono::seconds;

// Responses issued by the test PKI are parsed and then checked in three ways: their fields against
// the text openssl prints, the single response chosen for a certificate, and the signer accepted
// for a CA. The helper single fills in one entry, makeOCSPResponse signs it, and parsed turns the
// bytes into a ParsedOCSP or throws. Times hang on producedAt, so the validity edges can be set to
// the second.
constexpr std::chrono::sys_seconds producedAt{
    std::chrono::sys_days{std::chrono::year{2025} / 6 / 1} + hours{12}};

OCSPSingleSpec single(const TestCertificate& subject, const TestCertificate& issuer,
                      IssuedStatus status = IssuedStatus::good)
{
    // The revocation time is filled in even when the status is good, so a test can switch the
    // status alone and still expect producedAt minus 48 hours. The update window runs from one
    // hour before producedAt to 23 hours after it.
    return {.subject = subject.der,
            .issuer = issuer.der,
            .status = status,
            .revokedAt = producedAt - hours{48},
            .thisUpdate = producedAt - hours{1},
            .nextUpdate = producedAt + hours{23}};
}

ParsedOCSP parsed(const Bytes& bytes)
{
    auto response = ParsedOCSP::parse(bytes);
    // For responses that are meant to parse: the exception fails the test at once instead of
    // letting it dereference an empty optional. Tests that expect a refusal call ParsedOCSP::parse
    // directly.
    if (!response) throw std::runtime_error("response does not parse");
    return std::move(*response);
}

// "SHA-256" as OpenSSL names it: "sha256".
std::string opensslDigestName(const ASN1::ObjectIdentifier& oid)
{
    std::string name;
    for (const char c : SignedCMS::name(oid)) {
        // The cast matters because std::tolower is undefined for a negative char value other than
        // EOF.
        if (c != '-')
            name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return name;
}

// What we read, in the labels and order of `openssl ocsp -resp_text`.
LabelledLines ourLines(const ParsedOCSP& response)
{
    LabelledLines out;
    if (response.responderID.kind == ParsedOCSP::ResponderID::Kind::byKey) {
        out.emplace_back("Responder Id",
                         ZodivevErov::ByteText::upperHex(response.responderID.keyHash));
    } else {
        out.emplace_back("Responder Id", "CN = " + *CMS::LightCertificate::extractAttribute(
                                                       ASN1::ObjectIdentifier{2, 5, 4, 3},
                                                       *response.responderID.name));
    }
    out.emplace_back("Produced At", opensslTimeText(response.producedAt));
    for (const auto& r : response.responses) {
        out.emplace_back("Hash Algorithm", opensslDigestName(r.hashAlgorithm));
        out.emplace_back("Issuer Name Hash", ZodivevErov::ByteText::upperHex(r.issuerNameHash));
        out.emplace_back("Issuer Key Hash", ZodivevErov::ByteText::upperHex(r.issuerKeyHash));
        // The parser keeps the serial as encoded, but the reference text has no sign octet. Whole
        // octets are removed, two digits at a time, so 008F1234 becomes 8F1234 while 0A12 keeps
        // its zero.
        std::string serial = ZodivevErov::ByteText::upperHex(r.serialNumber);
        while (serial.starts_with("00"))
            serial.erase(0, 2);
        out.emplace_back("Serial Number", serial);
        switch (r.status.kind()) {
        case CertRevocationStatus::Kind::good: out.emplace_back("Cert Status", "good"); break;
        case CertRevocationStatus::Kind::unknown: out.emplace_back("Cert Status", "unknown"); break;
        // Only this kind adds a second line, and only here is revocationTime dereferenced.
        case CertRevocationStatus::Kind::revoked:
            out.emplace_back("Cert Status", "revoked");
            out.emplace_back("Revocation Time", opensslTimeText(*r.status.revocationTime()));
            break;
        }
        out.emplace_back("This Update", opensslTimeText(r.thisUpdate));
        // With no nextUpdate the line is left out altogether, not written empty, because the
        // comparison covers the sequence of lines.
        if (r.nextUpdate) out.emplace_back("Next Update", opensslTimeText(*r.nextUpdate));
    }
    return out;
}

TEST(OCSPResponses, ReadLikeOpenSSLReadsThem)
{
    if (!haveProgram("openssl")) ZE_REFERENCE_MISSING("openssl not installed");
    const auto& pki = RevocationPKI::shared();
    // This entry uses SHA-256 for its CertID, so one response mixes digests and hash lengths. The
    // unknown entry below loses its nextUpdate to cover the optional field.
    auto revoked = single(pki.plainLeaf, pki.ca, IssuedStatus::revoked);
    revoked.certIDDigest = "SHA256";
    auto unknown = single(pki.leaf, pki.ca, IssuedStatus::unknown);
    unknown.nextUpdate.reset();
    struct Case {
        const char* name;
        OCSPResponseSpec spec;
        std::size_t certificates;
    };
    // Between them the cases cover both responder forms, two signers and the three statuses. The
    // last field is the number of certificates the parser should find in the response.
    const Case cases[] = {
        {"by name, three statuses, CA certificate included",
         {.signer = pki.ca,
          .producedAt = producedAt,
          .responses = {single(pki.leaf, pki.ca), revoked, unknown},
          .certificates = {pki.ca.der}},
         1},
        {"by key, RSA",
         {.signer = pki.rsaCA,
          .responderByKey = true,
          .producedAt = producedAt,
          .responses = {single(pki.rsaLeaf, pki.rsaCA)}},
         0},
    };
    // These are the labels ourLines can write. A label added there must be added here too, or the
    // two sides would no longer list the same lines.
    const std::set<std::string> labels{
        "Responder Id",  "Produced At", "Hash Algorithm",  "Issuer Name Hash", "Issuer Key Hash",
        "Serial Number", "Cert Status", "Revocation Time", "This Update",      "Next Update"};
    TemporaryDirectory directory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = makeOCSPResponse(c.spec);
        const auto file = directory.path() / "response.der";
        writeFile(file, bytes);
        // With -noverify openssl just prints what it reads, so no issuer or validity check can
        // make the command fail. The quotes keep a path with spaces in one argument.
        const auto reference =
            runCommand("openssl ocsp -noverify -resp_text -respin '" + file.string() + "'");
        ASSERT_EQ(reference.exitCode, 0);
        // The response's own certificates are printed after it; they are not compared here.
        const auto text = reference.output.substr(0, reference.output.find("\nCertificate:\n"));
        const auto response = parsed(bytes);
        EXPECT_EQ(ourLines(response), labelledLines(text, labels));
        // The printed certificates were cut off the reference text, so their number is checked
        // separately.
        EXPECT_EQ(response.certificates.size(), c.certificates);
    }
}

TEST(OCSPResponses, MatchingResponseFindsTheCertificate)
{
    const auto& pki = RevocationPKI::shared();
    // These helpers take the spec by value and return the changed copy, so they can wrap single,
    // or each other, inside the table.
    const auto withDigest = [](OCSPSingleSpec s, const char* digest) {
        s.certIDDigest = digest;
        return s;
    };
    // Replaces the serial octets in the CertID alone; the certificate being looked up keeps its
    // own.
    const auto withSerial = [](OCSPSingleSpec s, Bytes serial) {
        s.serialContent = std::move(serial);
        return s;
    };
    const auto withStatus = [](OCSPSingleSpec s, IssuedStatus status) {
        s.status = status;
        return s;
    };
    // The same 48 hours that single puts into revokedAt.
    const auto revokedAt = CertRevocationStatus::revoked(producedAt - hours{48});
    // Serial content 8F 12 34 (a negative number): OpenSSL keeps only minimal INTEGERs, so a
    // CertID with a needless leading zero is written for this one.
    const auto negativeLeaf = makeCertificate({.subject = {{"2.5.4.3", "Negative Serial"}},
                                               .key = {KeyKind::p256, 72},
                                               .serial = -0x70EDCC},
                                              &pki.ca);
    struct Case {
        const char* name;
        std::vector<OCSPSingleSpec> responses;
        // A reference, so the certificate must outlive the table; negativeLeaf is therefore a
        // named local and not a temporary.
        const TestCertificate& subject;
        // Empty means that no entry may answer for the certificate.
        std::optional<CertRevocationStatus> expected;
    };
    // Serials match by octets with leading zeros ignored, in both directions: 00 8F 12 34 equals
    // 8F 12 34, although as signed INTEGERs one is positive and the other is -0x70EDCC (0x1000000
    // - 0x70EDCC = 0x8F1234). A mere prefix, 8F 12, does not match. In the last row the first
    // entry has the right serial but another issuer, the second is for another certificate, and
    // the third fits and is revoked. The good entry after it fits too, so the expected revoked
    // status shows that the first full match wins.
    const Case cases[] = {
        {"SHA-1 CertID", {single(pki.leaf, pki.ca)}, pki.leaf, CertRevocationStatus::good()},
        {"SHA-256 CertID",
         {withDigest(single(pki.leaf, pki.ca), "SHA256")},
         pki.leaf,
         CertRevocationStatus::good()},
        {"SHA-512 CertID",
         {withDigest(single(pki.leaf, pki.ca), "SHA512")},
         pki.leaf,
         CertRevocationStatus::good()},
        {"MD5 CertID never matches",
         {withDigest(single(pki.leaf, pki.ca), "MD5")},
         pki.leaf,
         std::nullopt},
        {"certificate serial 00 8F.., CertID 8F..",
         {withSerial(single(pki.leaf, pki.ca), {0x8F, 0x12, 0x34})},
         pki.leaf,
         CertRevocationStatus::good()},
        {"certificate serial 8F.., CertID 00 8F..",
         {withSerial(single(negativeLeaf, pki.ca), {0x00, 0x8F, 0x12, 0x34})},
         negativeLeaf,
         CertRevocationStatus::good()},
        {"other serial",
         {withSerial(single(pki.leaf, pki.ca), {0x8F, 0x12})},
         pki.leaf,
         std::nullopt},
        {"other issuer", {single(pki.leaf, pki.otherCA)}, pki.leaf, std::nullopt},
        {"a serial match with wrong hashes does not stop the search",
         {withStatus(single(pki.leaf, pki.otherCA), IssuedStatus::unknown),
          single(pki.plainLeaf, pki.ca),
          withStatus(single(pki.leaf, pki.ca), IssuedStatus::revoked), single(pki.leaf, pki.ca)},
         pki.leaf,
         revokedAt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = parsed(makeOCSPResponse(
            {.signer = pki.ca, .producedAt = producedAt, .responses = c.responses}));
        // The issuer passed in is pki.ca in each row, including those whose entry was made for
        // otherCA; that mismatch is what they test.
        const auto match = response.matchingResponse(light(c.subject), light(pki.ca));
        EXPECT_EQ(match ? std::optional(match->status) : std::nullopt, c.expected);
    }
}

TEST(OCSPResponses, VerifySignatureAcceptsTheCAAndItsDelegates)
{
    const auto& pki = RevocationPKI::shared();
    // The extended key usage for OCSP signing, which a delegate needs and the CA itself does not.
    const std::string ocspSigning = "1.3.6.1.5.5.7.3.9";
    const auto delegate = RevocationPKI::responder(pki.ca, {ocspSigning}, producedAt - hours{24},
                                                   producedAt + hours{24});
    // This responder and the next two probe the validity edges at producedAt. Ending one second
    // earlier is refused, while ending or starting exactly then is accepted, so both bounds are
    // inclusive. The time that counts is producedAt, not the moment the test runs.
    const auto endsBefore = RevocationPKI::responder(pki.ca, {ocspSigning}, producedAt - hours{24},
                                                     producedAt - seconds{1});
    const auto endsAt =
        RevocationPKI::responder(pki.ca, {ocspSigning}, producedAt - hours{24}, producedAt);
    const auto startsAt =
        RevocationPKI::responder(pki.ca, {ocspSigning}, producedAt, producedAt + hours{24});
    // The usage here is TLS client authentication. Issuer and validity are the same as for the
    // accepted delegate, so the usage alone explains the refusal.
    const auto noUsage = RevocationPKI::responder(pki.ca, {"1.3.6.1.5.5.7.3.2"},
                                                  producedAt - hours{24}, producedAt + hours{24});
    // Has the right usage and validity but comes from another CA.
    const auto foreign = RevocationPKI::responder(pki.otherCA, {ocspSigning},
                                                  producedAt - hours{24}, producedAt + hours{24});
    // Signs the same single entry with any signer. The included certificates travel inside the
    // response, and raw asks for the ECDSA signature as r||s instead of the usual DER pair.
    const auto signedBy = [&](const TestCertificate& signer, std::vector<Bytes> included,
                              bool byKey = false, bool raw = false) {
        return makeOCSPResponse({.signer = signer,
                                 .responderByKey = byKey,
                                 .producedAt = producedAt,
                                 .responses = {single(pki.leaf, pki.ca)},
                                 .certificates = std::move(included),
                                 .rawECDSASignature = raw});
    };
    struct Case {
        const char* name;
        Bytes response;
        // The CA on whose behalf the response has to speak, whoever signed it.
        const TestCertificate& authority;
        // Certificates offered from outside the response, as DER; the loop below turns them into
        // LightCertificate objects.
        std::vector<Bytes> candidates;
        bool expected;
    };
    // A delegate may come from inside the response, from the candidates or from both, and finding
    // it twice does no harm. If it is in neither place, the signature cannot be checked and the
    // answer is false. The last row shows that carrying its own certificate gives a signer no
    // authority: otherCA signs correctly and is included, yet pki.ca did not issue it.
    const Case cases[] = {
        {"CA itself, no usage and no validity needed", signedBy(pki.ca, {}), pki.ca, {}, true},
        {"CA itself by key", signedBy(pki.ca, {}, true), pki.ca, {}, true},
        {"CA itself, raw r||s signature", signedBy(pki.ca, {}, false, true), pki.ca, {}, true},
        {"RSA CA",
         makeOCSPResponse({.signer = pki.rsaCA,
                           .producedAt = producedAt,
                           .responses = {single(pki.rsaLeaf, pki.rsaCA)}}),
         pki.rsaCA,
         {},
         true},
        {"CA response checked against another CA", signedBy(pki.ca, {}), pki.otherCA, {}, false},
        {"delegate inside the response", signedBy(delegate, {delegate.der}), pki.ca, {}, true},
        {"delegate among the candidates", signedBy(delegate, {}), pki.ca, {delegate.der}, true},
        {"delegate by key, offered twice",
         signedBy(delegate, {delegate.der}, true),
         pki.ca,
         {delegate.der},
         true},
        {"delegate not offered", signedBy(delegate, {}), pki.ca, {}, false},
        {"delegate without OCSP signing usage",
         signedBy(noUsage, {noUsage.der}),
         pki.ca,
         {},
         false},
        {"delegate valid until one second before producedAt",
         signedBy(endsBefore, {endsBefore.der}),
         pki.ca,
         {},
         false},
        {"delegate valid until producedAt", signedBy(endsAt, {endsAt.der}), pki.ca, {}, true},
        {"delegate valid from producedAt", signedBy(startsAt, {startsAt.der}), pki.ca, {}, true},
        {"delegate of another CA", signedBy(foreign, {foreign.der}), pki.ca, {}, false},
        {"another CA named in the response",
         signedBy(pki.otherCA, {pki.otherCA.der}),
         pki.ca,
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CMS::LightCertificate> candidates;
        for (const auto& der : c.candidates)
            candidates.push_back(light(der));
        EXPECT_EQ(parsed(c.response).verifySignature(light(c.authority), candidates), c.expected);
    }
}

TEST(OCSPResponses, VerifySignatureRefusesAlteredData)
{
    const auto& pki = RevocationPKI::shared();
    auto response = parsed(makeOCSPResponse(
        {.signer = pki.ca, .producedAt = producedAt, .responses = {single(pki.leaf, pki.ca)}}));
    const std::vector<CMS::LightCertificate> noCandidates;
    // Checked before the change, so that the refusal afterwards can only come from the altered
    // byte.
    ASSERT_TRUE(response.verifySignature(light(pki.ca), noCandidates));
    // Flips one bit in the signed bytes after parsing. The decoded fields and the signature stay
    // as they were, so the refusal shows that verification runs over these stored bytes.
    response.tbsResponseDataDER.back() ^= 0x01;
    EXPECT_FALSE(response.verifySignature(light(pki.ca), noCandidates));
}

TEST(OCSPResponses, UnsuccessfulStatusGivesNoValue)
{
    // The error codes of OCSPResponseStatus; the standard leaves 4 unused, hence the gap. Success
    // is 0 and is covered by the other tests.
    for (const int status : {1, 2, 3, 5, 6}) {
        SCOPED_TRACE(status);
        EXPECT_FALSE(ParsedOCSP::parse(makeUnsuccessfulOCSPResponse(status)));
    }
}

} // namespace
