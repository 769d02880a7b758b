/*
 * Checks how signatures and document time stamps are judged, by feeding synthetic CMS data to
 * makeSignatureInfo and comparing the trust, verdict, times and revocation status it returns.
 * Certificates come from one small hierarchy that is built once and shared read-only by the tests.
 * A signature case runs from SignatureScenario through signatureRecord, which builds the CMS, to
 * evaluate, which adds trust rows and document facts. Document time stamps build their record
 * directly and then join the same path. The rule for claiming qualified status is also tested on
 * its own, and one detailed signature is compared with what openssl prints.
 */
#include "ZodivevErov/SignatureInspectorDetail.hpp"

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestPKIRevocation.hpp"
#include "Support/TestTrustScenario.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector;
using namespace ZodivevErov::SignatureInspector::detail;
using namespace TestSupport;
using std::chrono::seconds;
using Time = std::chrono::sys_seconds;
using Regime = TrustAnchorRegime;
using Kind = TrustAnchorServiceKind;
using Verdict = QualificationVerdict;

namespace {

// The fixed instant the cases are built around: OCSP responses, token genTime and the default PDF
// date all equal T. Offsets such as T - seconds(10) therefore state plainly which side of the
// reference time an event falls on.
const Time T = utc(2025, 3, 1, 12);
const std::string qcpNaturalQSCD = "0.4.0.194112.1.2";

// Root issues the intermediate and the time stamp authorities, and the intermediate issues both
// signers. Members are initialised in declaration order and later initialisers take the address of
// earlier members, so root must stay first and intermediate must stay above the two signers.
struct VerdictPKI {
    TestCertificate root = makeCertificate(caSpec("Verdict Root", {KeyKind::p256, 80}, 1));
    TestCertificate intermediate =
        makeCertificate(caSpec("Verdict CA", {KeyKind::p256, 81}, 2), &root);
    // Carries every claim at once: the QSCD policy, a second policy, QcCompliance and QcSSCD.
    // Serial 0x8F12 is chosen with its top bit set, so DER puts a zero octet in front and the
    // details show 00:8F:12.
    TestCertificate qualified = [&] {
        CertificateSpec spec = leafSpec("Qualified Signer", {KeyKind::p256, 82}, 0x8F12);
        spec.policies = {qcpNaturalQSCD, "0.4.0.194112.1.1"};
        spec.qcCompliance = true;
        spec.qcSSCD = true;
        return makeCertificate(spec, &intermediate);
    }();
    // Has the same issuer as the qualified signer but adds no policy or qualified statement, so a
    // different verdict under the same anchor comes from the missing claim and not from the chain.
    TestCertificate plain =
        makeCertificate(leafSpec("Plain Signer", {KeyKind::p256, 83}, 0x20), &intermediate);
    TestCertificate authority = tsa("Verdict Authority", 3, utc(2030, 1, 1), true);
    // Ends one second before T, so a token with genTime T falls just outside the validity of its
    // own authority.
    TestCertificate expiredAuthority = tsa("Expired Authority", 4, T - seconds(1), true);
    TestCertificate authorityWithoutUsage = tsa("Stamper", 5, utc(2030, 1, 1), false);

    // Called from member initialisers, so it may use only members declared before its callers,
    // here root. The authorities get the same key argument and differ in name, serial, end date
    // and time-stamping usage.
    TestCertificate tsa(const std::string& name, std::int64_t serial, Time notAfter, bool usage)
    {
        return makeCertificate(authoritySpec(name, {KeyKind::p256, 84}, serial, notAfter, usage),
                               &root);
    }

    // The local static is built on first use and lives until the program ends, which keeps the
    // certificate pointers stored in scenarios valid. It is const because all tests read the same
    // object.
    static const VerdictPKI& shared()
    {
        static const VerdictPKI pki;
        return pki;
    }
};

// The issuer signs the response about its own subject, so no delegated responder certificate is
// involved. One response covers one link only; a full chain needs one for the signer and one for
// the intermediate.
Bytes goodOCSP(const TestCertificate& subject, const TestCertificate& issuer)
{
    return makeOCSPResponse(
        {.signer = issuer,
         .producedAt = T,
         .responses = {{.subject = subject.der, .issuer = issuer.der, .thisUpdate = T}}});
}

// Keeps the revocation instant apart from the response's own dates, which stay at T. A case can
// thus place the revocation before the time of signing while the response itself is current.
Bytes revokedOCSP(const TestCertificate& subject, const TestCertificate& issuer, Time at)
{
    return makeOCSPResponse({.signer = issuer,
                             .producedAt = T,
                             .responses = {{.subject = subject.der,
                                            .issuer = issuer.der,
                                            .status = IssuedStatus::revoked,
                                            .revokedAt = at,
                                            .thisUpdate = T}}});
}

// These 15 bytes serve both as the signed content and, through their size, as the file length in
// evaluate. A signature over them therefore ends exactly at the end of the file.
const Bytes content = {'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n', 's', 'i', 'g', 'n', 'e', 'd'};

// The tables fill this by position, as in {&pki.qualified, Integrity::valid, true, bothGood}, so
// inserting or reordering fields changes what existing rows mean. New fields belong at the end
// with a default.
struct SignatureScenario {
    const TestCertificate* signer = nullptr; // null: a CMS that does not read
    // Handed to the record as a finished result. The content and the CMS are not damaged to match
    // it, so a row marked invalid still carries a sound CMS if it has a signer.
    Integrity integrity = Integrity::valid;
    bool token = false;
    std::vector<Bytes> ocsps; // in the CMS
    std::optional<Time> pdfDate = T;
    bool includeSignerCertificate = true;
};

// Turns a scenario into the record under test. The CMS is built first and the token is added
// afterwards, because the token's imprint is the signature value that only the finished CMS holds.
Intermediate signatureRecord(const SignatureScenario& scenario)
{
    const VerdictPKI& pki = VerdictPKI::shared();
    RecordSpec record{
        .content = content, .integrity = scenario.integrity, .pdfDate = scenario.pdfDate};
    if (scenario.signer == nullptr) {
        // Well-formed DER, a SEQUENCE holding just INTEGER 1, but not a CMS structure. Parsing
        // gets past the outer tag and length and still finds no signer.
        record.cms = {0x30, 0x03, 0x02, 0x01, 0x01};
        return makeIntermediate(record);
    }
    SignedDataSpec spec{.signer = *scenario.signer, .content = content};
    // One minute before T, so the time claimed inside the CMS can be told apart from the PDF date
    // and the token time. SignatureTable relies on this to show that it is not the time reported.
    spec.signingTime = T - seconds(60);
    // The root is left out of the CMS on purpose; a chain has to find it in the trust context or
    // in the document's store.
    spec.certificates = {pki.intermediate.der};
    spec.includeSignerCertificate = scenario.includeSignerCertificate;
    spec.ocspResponses = scenario.ocsps;
    record.cms = makeSignedData(spec);
    if (scenario.token) {
        // The token goes into the unsigned attributes, which the signature does not cover, so
        // replacing the CMS with the extended one leaves the signature value and the imprint
        // valid.
        record.cms = withSignatureTimeStampTokens(
            record.cms, {makeTimeStampToken({.authority = pki.authority,
                                             .imprintData = signatureValue(record.cms),
                                             .genTime = T})});
    }
    return makeIntermediate(record);
}

// Anchors the root itself, so whatever chains to it falls under the given regime and kind. The
// defaults match the provider name and territory that the expected trust values repeat.
TrustRow rootRow(Regime regime = Regime::zertes, Kind kind = Kind::qca,
                 const std::string& territory = "CH")
{
    return {VerdictPKI::shared().root.der, regime, territory, "Test Provider", kind};
}

SignatureInfo evaluate(const Intermediate& record, const std::vector<TrustRow>& rows,
                       const OfflineValidation::DSSStore& store = {},
                       std::vector<DocumentTimestamp> stamps = {})
{
    // The root reaches chains as the built-in certificates do.
    const TrustContext trust = trustContext(rows, {VerdictPKI::shared().root.der});
    // The file length equals the content length, so nothing follows the signed bytes. Only the
    // rows, the store and the document time stamps vary between callers; the two remaining facts
    // stay unset and false.
    const DocumentFacts document{store,        trust, static_cast<std::int64_t>(content.size()),
                                 std::nullopt, false, std::move(stamps)};
    return makeSignatureInfo(record, document);
}

} // namespace

// The rows pin down precedence as well as results. Integrity outweighs everything: changed bytes
// with an anchor, a token and good revocation are still invalid. A revoked or expired signer
// outweighs the qualified claim, and verifiedQualified needs the claim, an anchor under a suitable
// regime, a trusted time and good status for both links together.
TEST(MakeSignatureInfo, SignatureTable)
{
    const VerdictPKI& pki = VerdictPKI::shared();
    // Names the direct issuer of the signer. Rows also expect it where the root is anchored but
    // the bytes, the revocation or the validity fail, so an anchor alone does not earn a trusted
    // status.
    const auto untrusted = TrustStatus::untrustedIssuer("Verdict CA");
    // The order matters to one row: bothGood[0] covers the signer and is used alone to leave the
    // intermediate without an answer.
    const std::vector<Bytes> bothGood = {goodOCSP(pki.qualified, pki.intermediate),
                                         goodOCSP(pki.intermediate, pki.root)};
    struct Case {
        const char* name;
        SignatureScenario scenario;
        std::vector<TrustRow> rows;
        TrustStatus trust;
        Verdict verdict;
        std::optional<Time> trustedSigningTime;
        // The default also applies to the row where only the signer has a good response. One
        // uncovered link is enough for the chain to count as notEmbedded, not good.
        RevocationCheckStatus revocation = RevocationCheckStatus::notEmbedded;
        // Lets a row supply a later document time stamp. With 15 bytes signed, the stamp at offset
        // 16 lies beyond the signature, and its time T + 5 seconds becomes the trusted time
        // although the CMS has no token.
        std::vector<DocumentTimestamp> stamps = {};
    };
    // In row 3 the CMS claims T - 60, the revocation is at T - 10 and the token says T, so the
    // claimed time precedes the revocation but the expected verdict is still revoked. In row 4
    // there is no token, so the PDF date of 2031 is the reference, and it lies past the
    // certificate's end at the start of 2030.
    const std::vector<Case> cases = {
        {"1 broken bytes, no signer",
         {.integrity = Integrity::invalid},
         {rootRow()},
         TrustStatus::unverified(),
         Verdict::invalid,
         std::nullopt},
        {"2 changed later, anchored, time stamped and good",
         {&pki.qualified, Integrity::changedLater, true, bothGood},
         {rootRow()},
         untrusted,
         Verdict::invalid,
         T,
         RevocationCheckStatus::good},
        {"3 revoked signer",
         {&pki.qualified,
          Integrity::valid,
          true,
          {revokedOCSP(pki.qualified, pki.intermediate, T - seconds(10)),
           goodOCSP(pki.intermediate, pki.root)}},
         {rootRow()},
         untrusted,
         Verdict::revoked,
         T,
         RevocationCheckStatus::revoked},
        {"4 outside validity at the reference time",
         {&pki.qualified, Integrity::valid, false, {}, utc(2031, 1, 1)},
         {rootRow()},
         untrusted,
         Verdict::expired,
         std::nullopt},
        {"5 no anchor, no signer",
         {&pki.qualified, Integrity::valid, false, {}, T, false},
         {rootRow()},
         TrustStatus::unverified(),
         Verdict::invalid,
         std::nullopt},
        {"6 no anchor, signer",
         {&pki.qualified},
         {},
         untrusted,
         Verdict::standardOrUntrusted,
         std::nullopt},
        {"7 qualified without trusted time",
         {&pki.qualified, Integrity::valid, false, bothGood},
         {rootRow()},
         TrustStatus::trustedZertES("Test Provider", true),
         Verdict::issuerTrustedUnverifiedRevocation,
         std::nullopt,
         RevocationCheckStatus::good},
        {"8 qualified, time stamped, no revocation material",
         {&pki.qualified, Integrity::valid, true},
         {rootRow()},
         TrustStatus::trustedZertES("Test Provider", true),
         Verdict::issuerTrustedUnverifiedRevocation,
         T},
        {"8 qualified, time stamped, intermediate uncovered",
         {&pki.qualified, Integrity::valid, true, {bothGood[0]}},
         {rootRow()},
         TrustStatus::trustedZertES("Test Provider", true),
         Verdict::issuerTrustedUnverifiedRevocation,
         T},
        {"9 qualified, time stamped, every link good",
         {&pki.qualified, Integrity::valid, true, bothGood},
         {rootRow()},
         TrustStatus::trustedZertES("Test Provider", true),
         Verdict::verifiedQualified,
         T,
         RevocationCheckStatus::good},
        {"9 eIDAS with its territory",
         {&pki.qualified, Integrity::valid, true, bothGood},
         {rootRow(Regime::eidas, Kind::qca, "AT")},
         TrustStatus::trustedEIDAS("Test Provider", "AT", true),
         Verdict::verifiedQualified,
         T,
         RevocationCheckStatus::good},
        {"9 both lists, trusted time from a later document time stamp",
         {&pki.qualified, Integrity::valid, false, bothGood},
         {rootRow(Regime::both)},
         TrustStatus::trustedZertESAndEIDAS("Test Provider", true),
         Verdict::verifiedQualified,
         T + seconds(5),
         RevocationCheckStatus::good,
         {{static_cast<std::int64_t>(content.size()) + 1, T + seconds(5)}}},
        {"10 anchored, not claiming qualified",
         {&pki.plain},
         {rootRow()},
         TrustStatus::trustedZertES("Test Provider", false),
         Verdict::standardOrUntrusted,
         std::nullopt},
        // The token's authority chains to the same root, which gives no trusted time here.
        {"10 Swiss Government PKI, whatever the policies",
         {&pki.qualified, Integrity::valid, true, bothGood},
         {rootRow(Regime::sgPKI)},
         TrustStatus::trustedSwissGovernmentPKI("Test Provider"),
         Verdict::standardOrUntrusted,
         std::nullopt,
         RevocationCheckStatus::good},
        // Bytes nobody checked are decided as broken ones: no regime, however good the rest.
        {"2 not checked, anchored, time stamped and good",
         {&pki.qualified, Integrity::notChecked, true, bothGood},
         {rootRow()},
         untrusted,
         Verdict::invalid,
         T,
         RevocationCheckStatus::good},
        {"2 not checked, unanchored",
         {&pki.qualified, Integrity::notChecked},
         {},
         untrusted,
         Verdict::invalid,
         std::nullopt},
        {"1 not checked, no signer",
         {&pki.qualified, Integrity::notChecked, false, {}, T, false},
         {rootRow()},
         TrustStatus::unverified(),
         Verdict::invalid,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is empty here, so revocation status can come only from the responses placed in
        // the CMS.
        const SignatureInfo info = evaluate(signatureRecord(c.scenario), c.rows, {}, c.stamps);
        EXPECT_EQ(info.trust(), c.trust);
        EXPECT_EQ(info.verdict(), c.verdict);
        EXPECT_EQ(info.trustedSigningTime(), c.trustedSigningTime);
        EXPECT_EQ(info.technicalDetails().revocationStatus, c.revocation);
        EXPECT_FALSE(info.isTimestamp());
        // A trusted time wins; otherwise the PDF date is reported. For row 4 that is 2031, even
        // though the certificate had ended by then.
        EXPECT_EQ(info.signingTime(),
                  c.trustedSigningTime ? c.trustedSigningTime : c.scenario.pdfDate);
    }
}

// Time stamps follow other rules than signatures. A valid one without an anchor still gets the
// documentTimestamp verdict, with its trust shown as untrusted, and an anchored one whose bytes
// were not checked keeps its trusted status and time while its verdict is invalid.
TEST(MakeSignatureInfo, DocumentTimestampTable)
{
    const VerdictPKI& pki = VerdictPKI::shared();
    // The imprint is taken over the document content, unlike the signature token in
    // signatureRecord, which covers a signature value. Passing false leaves the authority's
    // certificate out, so the signer cannot be identified.
    const auto token = [&](const TestCertificate& authority, bool withCertificate = true) {
        return makeTimeStampToken({.authority = authority,
                                   .imprintData = content,
                                   .genTime = T,
                                   .includeAuthorityCertificate = withCertificate});
    };
    // A SignedData by the authority without genTime or signing time: no time of its own.
    const Bytes timeless = makeSignedData(
        {.signer = pki.authority,
         .content = content,
         .signedAttributesOverride = std::vector<Bytes>{
             signedAttribute({1, 2, 840, 113549, 1, 9, 3},
                             {ASN1::DER::objectIdentifier({1, 2, 840, 113549, 1, 7, 1})}),
             signedAttribute({1, 2, 840, 113549, 1, 9, 4},
                             {ASN1::DER::octetString(digestOf(content, "SHA256"))})}});
    const auto stamped = TrustStatus::trustedTimestamp(Regime::zertes, "Test Provider", "CH");
    // The authorities are issued directly by the root, so the issuer named here is the root and
    // not the intermediate used in the signature table.
    const auto untrusted = TrustStatus::untrustedIssuer("Verdict Root");
    struct Case {
        const char* name;
        Bytes cms;
        Integrity integrity;
        std::vector<TrustRow> rows;
        TrustStatus trust;
        Verdict verdict;
        // Kept apart from the trusted time because a token's genTime is reported even when it
        // earns no trust: the row without an anchor expects T here and no trusted time.
        std::optional<Time> signingTime;
        std::optional<Time> trustedSigningTime;
        // Absent by default, so the timeless CMS really has no time to judge validity by and is
        // expected to be expired. With T - 7 seconds supplied, the same CMS becomes a trusted
        // stamp, but that date is still not a trusted time.
        std::optional<Time> pdfDate = std::nullopt;
    };
    // The usage rows show two ways to be accepted. Under a qca anchor the authority's certificate
    // must carry the time-stamping usage; if the certificate itself is listed as qtst, the listing
    // suffices. For the expired authority, genTime T is one second past its end, so the anchor
    // does not help.
    const std::vector<Case> cases = {
        {"1 broken bytes",
         token(pki.authority),
         Integrity::invalid,
         {rootRow()},
         TrustStatus::unverified(),
         Verdict::invalid,
         T,
         std::nullopt},
        {"2 no anchor, no signer",
         token(pki.authority, false),
         Integrity::valid,
         {rootRow()},
         TrustStatus::unverified(),
         Verdict::invalid,
         T,
         std::nullopt},
        {"3 no anchor, valid",
         token(pki.authority),
         Integrity::valid,
         {},
         untrusted,
         Verdict::documentTimestamp,
         T,
         std::nullopt},
        {"4 no anchor, not checked",
         token(pki.authority),
         Integrity::notChecked,
         {},
         untrusted,
         Verdict::invalid,
         T,
         std::nullopt},
        {"5 anchored, no time at all",
         timeless,
         Integrity::valid,
         {rootRow()},
         untrusted,
         Verdict::expired,
         std::nullopt,
         std::nullopt},
        {"6 authority expired before genTime",
         token(pki.expiredAuthority),
         Integrity::valid,
         {rootRow()},
         untrusted,
         Verdict::expired,
         T,
         std::nullopt},
        {"7 anchored and valid at genTime",
         token(pki.authority),
         Integrity::valid,
         {rootRow()},
         stamped,
         Verdict::documentTimestamp,
         T,
         T},
        {"7 a listed qtst authority needs no issuer",
         token(pki.authority),
         Integrity::valid,
         {{pki.authority.der, Regime::eidas, "DE", "TSA Provider", Kind::qtst}},
         TrustStatus::trustedTimestamp(Regime::eidas, "TSA Provider", "DE"),
         Verdict::documentTimestamp,
         T,
         T},
        {"8 anchored, not checked",
         token(pki.authority),
         Integrity::notChecked,
         {rootRow()},
         stamped,
         Verdict::invalid,
         T,
         T},
        {"authority without the time-stamping usage under a qca anchor",
         token(pki.authorityWithoutUsage),
         Integrity::valid,
         {rootRow()},
         untrusted,
         Verdict::documentTimestamp,
         T,
         std::nullopt},
        {"the same authority listed qtst",
         token(pki.authorityWithoutUsage),
         Integrity::valid,
         {rootRow(),
          {pki.authorityWithoutUsage.der, Regime::zertes, "CH", "Test Provider", Kind::qtst}},
         stamped,
         Verdict::documentTimestamp,
         T,
         T},
        {"no genTime: /M serves the rows but is never trusted",
         timeless,
         Integrity::valid,
         {rootRow()},
         stamped,
         Verdict::documentTimestamp,
         T - seconds(7),
         std::nullopt,
         T - seconds(7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The subfilter is what makes this record a document time stamp. The records from
        // signatureRecord do not set it, and the signature table expects isTimestamp to be false
        // for them.
        const Intermediate record = makeIntermediate({.cms = c.cms,
                                                      .content = content,
                                                      .subFilter = "ETSI.RFC3161",
                                                      .integrity = c.integrity,
                                                      .pdfDate = c.pdfDate});
        const SignatureInfo info = evaluate(record, c.rows);
        EXPECT_EQ(info.trust(), c.trust);
        EXPECT_EQ(info.verdict(), c.verdict);
        EXPECT_EQ(info.signingTime(), c.signingTime);
        EXPECT_EQ(info.trustedSigningTime(), c.trustedSigningTime);
        EXPECT_TRUE(info.isTimestamp());
        // These hold for each row whatever its trust or integrity: a time stamp makes no qualified
        // or seal claim, and its revocation status is notApplicable, not notEmbedded.
        EXPECT_FALSE(info.claimsQualified());
        EXPECT_FALSE(info.isElectronicSeal());
        EXPECT_FALSE(info.swissAuthority().has_value());
        EXPECT_EQ(info.technicalDetails().revocationStatus, RevocationCheckStatus::notApplicable);
    }
}

// A claim is not the same as trust. A QSCD policy, or QcCompliance together with QcSSCD, counts
// with no anchor at all, while a seal with QcCompliance but no QcSSCD counts only when the
// anchor's regime includes ZertES.
TEST(ComputeClaimsQualified, Table)
{
    const auto certificate = [](CertificateSpec spec) {
        return light(makeCertificate(spec, &VerdictPKI::shared().intermediate));
    };
    // Deliberately lacks QcSSCD and a QSCD policy, so the regime of the anchor alone decides: true
    // for zertes and both, false for eidas or without a chain.
    CertificateSpec seal = leafSpec("Seal", {KeyKind::p256, 85}, 30);
    seal.qcTypes = {"0.4.0.1862.1.6.2"};
    seal.qcCompliance = true;
    CertificateSpec naturalQSCD = leafSpec("Natural", {KeyKind::p256, 85}, 31);
    naturalQSCD.policies = {qcpNaturalQSCD};
    CertificateSpec legalQSCD = leafSpec("Legal", {KeyKind::p256, 85}, 32);
    legalQSCD.policies = {"0.4.0.194112.1.3"};
    CertificateSpec compliantSSCD = leafSpec("Compliant SSCD", {KeyKind::p256, 85}, 33);
    compliantSSCD.qcCompliance = true;
    compliantSSCD.qcSSCD = true;
    // The counterpart of the seal: the same QcCompliance without the seal type. Even with an eIDAS
    // anchor it makes no claim, which shows that the statement is not enough by itself.
    CertificateSpec compliantOnly = leafSpec("Compliant", {KeyKind::p256, 85}, 34);
    compliantOnly.qcCompliance = true;
    // Fills in only the anchor and leaves the rest of the chain empty, so these cases need no
    // chain building.
    const auto anchored = [](Regime regime, Kind kind = Kind::qca) {
        return std::optional<TrustedChain>(TrustedChain{{regime, "CH", "Provider", kind}, {}});
    };
    struct Case {
        const char* name;
        std::optional<CMS::LightCertificate> signer;
        std::optional<TrustedChain> chain;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"no signer", std::nullopt, anchored(Regime::zertes), false},
        {"regulated Swiss seal under ZertES", certificate(seal), anchored(Regime::zertes), true},
        {"regulated Swiss seal under both lists", certificate(seal), anchored(Regime::both), true},
        {"regulated Swiss seal under eIDAS", certificate(seal), anchored(Regime::eidas), false},
        {"regulated Swiss seal without an anchor", certificate(seal), std::nullopt, false},
        {"QCP-n-qscd", certificate(naturalQSCD), std::nullopt, true},
        {"QCP-l-qscd", certificate(legalQSCD), std::nullopt, true},
        {"QcCompliance with QcSSCD", certificate(compliantSSCD), std::nullopt, true},
        {"QcCompliance alone", certificate(compliantOnly), anchored(Regime::eidas), false},
        {"nothing claimed", certificate(leafSpec("Plain", {KeyKind::p256, 85}, 35)),
         anchored(Regime::zertes), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The function takes a pointer so that a missing signer can be passed as null. The address
        // points into the table, which outlives the call.
        EXPECT_EQ(computeClaimsQualified(c.signer ? &*c.signer : nullptr, c.chain), c.expected);
    }
}

// Compares the complete set of details in one go, then has an independent program read the same
// bytes, so that a mistake shared by the test builders and the parser would not go unnoticed.
TEST(MakeSignatureInfo, TechnicalDetailsOfARichSignature)
{
    const VerdictPKI& pki = VerdictPKI::shared();
    Intermediate record = signatureRecord(
        {&pki.qualified,
         Integrity::valid,
         true,
         {goodOCSP(pki.qualified, pki.intermediate), goodOCSP(pki.intermediate, pki.root)}});
    record.location = "Bern";
    record.reason = "Approved";
    // Adds certificates, another response for the intermediate and a CRL on top of what the CMS
    // carries, so the details have to take both sources into account. The root is supplied here,
    // since the trust context below gets no built-in certificates.
    const auto store =
        storeOf({pki.intermediate.der, pki.root.der}, {goodOCSP(pki.intermediate, pki.root)},
                {makeCRL({.issuer = pki.root, .thisUpdate = T})});
    const TrustContext trust = trustContext({rootRow()});
    // The file is 40 bytes longer than the content, 55 against 15, so data follows the signed end.
    // The verdict expected below is still verifiedQualified.
    const DocumentFacts document{store, trust, static_cast<std::int64_t>(content.size()) + 40,
                                 2,     true,  {}};
    const SignatureInfo info = makeSignatureInfo(record, document);
    const CMS::LightCertificate signer = light(pki.qualified);

    // Filled by position, so a new or moved field in TechnicalDetails has to be matched here;
    // several neighbouring values are plain booleans, and the compiler will not notice two of them
    // swapped.
    const TechnicalDetails expected{"SHA-256",
                                    true,
                                    true,
                                    false,
                                    true,
                                    "Bern",
                                    "Approved",
                                    utc(2024, 1, 1),
                                    utc(2030, 1, 1),
                                    "00:8F:12",
                                    signer.sha256Hex,
                                    {"Qualified Signer", "Verdict CA", "Verdict Root"},
                                    true,
                                    true,
                                    true,
                                    true,
                                    true, // QCP-l makes it a seal
                                    RevocationCheckStatus::good,
                                    2,
                                    3,
                                    1,
                                    2,
                                    true};
    EXPECT_EQ(info.technicalDetails(), expected);
    EXPECT_EQ(info.signerName(), "Qualified Signer");
    EXPECT_EQ(info.issuerName(), "Verdict CA");
    EXPECT_TRUE(info.hasDSS());
    EXPECT_TRUE(info.claimsQualified());
    EXPECT_EQ(info.verdict(), Verdict::verifiedQualified);

    // What openssl reads in the same certificate and CMS.
    if (!referencePresent(haveProgram("openssl"), "openssl not installed")) return;
    TemporaryDirectory directory;
    writeFile(directory.path() / "signer.der", pki.qualified.der);
    writeFile(directory.path() / "cms.der", *record.cms);
    const auto x509 = runCommand("openssl x509 -inform DER -noout -serial -fingerprint -sha256 "
                                 "-startdate -enddate -in " +
                                 quoted(directory.path() / "signer.der"));
    // openssl prints the number, without the sign octet the encoding carries.
    std::string serial = expected.certificateSerialHex->substr(3);
    // For 00:8F:12, dropping the first three characters leaves 8F:12, and removing the colon gives
    // 8F12, the form openssl prints.
    serial.erase(std::remove(serial.begin(), serial.end(), ':'), serial.end());
    EXPECT_NE(x509.output.find("serial=" + serial + "\n"), std::string::npos) << x509.output;
    std::string fingerprint;
    // Puts the digest in openssl's form: two hex digits at a time with colons between them, then
    // upper case, so ab12 becomes AB:12. The leading check avoids a colon before the first pair.
    for (std::size_t i = 0; i < signer.sha256Hex.size(); i += 2) {
        if (!fingerprint.empty()) fingerprint += ':';
        fingerprint += signer.sha256Hex.substr(i, 2);
    }
    // The parameter is unsigned char because toupper is undefined for negative values other than
    // EOF, which a plain char could produce.
    std::transform(fingerprint.begin(), fingerprint.end(), fingerprint.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    EXPECT_NE(x509.output.find("Fingerprint=" + fingerprint), std::string::npos) << x509.output;
    EXPECT_NE(x509.output.find("notBefore=" + opensslTimeText(*expected.certificateValidFrom)),
              std::string::npos)
        << x509.output;
    EXPECT_NE(x509.output.find("notAfter=" + opensslTimeText(*expected.certificateValidTo)),
              std::string::npos)
        << x509.output;
    // Only prints the parsed structure and verifies nothing, so the test certificates need not be
    // known to openssl.
    const auto cms = runCommand("openssl cms -cmsout -print -inform DER -in " +
                                quoted(directory.path() / "cms.der"));
    EXPECT_NE(cms.output.find("algorithm: sha256 (2.16.840.1.101.3.4.2.1)"), std::string::npos);
    // This printout gives the serial in decimal: 0x8F12 is 143 * 256 + 18 = 36626.
    EXPECT_NE(cms.output.find("serialNumber: 36626"), std::string::npos) << "0x8F12";
}

// Covers the two ends of the range: a record with neither a readable signer nor a known signed
// end, and a sound signature that reaches the end of the file.
TEST(MakeSignatureInfo, TechnicalDetailsWithoutSignerOrSignedEnd)
{
    Intermediate record = signatureRecord({});
    // With the end unknown, neither statement about the file can be made: it is not reported as
    // fully covered, nor as having later revisions. The two flags are therefore not opposites of
    // each other.
    record.signedEndOffset.reset();
    record.signedContent.reset();
    const SignatureInfo info = evaluate(record, {rootRow()});
    const TechnicalDetails& details = info.technicalDetails();
    EXPECT_FALSE(details.signerBound);
    EXPECT_FALSE(details.byteRangeCoversFullFile);
    EXPECT_FALSE(details.hasLaterRevisions);
    EXPECT_FALSE(details.certificateSerialHex.has_value());
    EXPECT_TRUE(details.certificateChainSubjects.empty());
    EXPECT_FALSE(details.digestAlgorithmName.has_value());
    EXPECT_FALSE(info.signerName().has_value());

    // A signature ending at the end of the file covers it whole; a signer alone is its chain.
    const SignatureInfo whole = evaluate(signatureRecord({&VerdictPKI::shared().plain}), {});
    EXPECT_TRUE(whole.technicalDetails().byteRangeCoversFullFile);
    EXPECT_FALSE(whole.technicalDetails().hasLaterRevisions);
    // The CMS carries the intermediate and the context holds the root, but no trust row anchors
    // them, so the list stops at the signer.
    EXPECT_EQ(whole.technicalDetails().certificateChainSubjects,
              std::vector<std::string>{"Plain Signer"});
}
