// CRLs issued by our test PKI: what the reader takes from them (checked against `openssl crl`),
// who signed them, and the status they give a certificate over time and by their scope.

#include <gtest/gtest.h>

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKIRevocation.hpp"
#include "ZodivevErov/OfflineValidation.hpp"

namespace {

using namespace ZodivevErov;
using namespace TestSupport;
using OfflineValidation::CertRevocationStatus;
using OfflineValidation::ParsedCRL;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Issues signed lists from a shared test PKI and follows them through parsing, signature check and
// status lookup. The openssl program reads the same bytes as an independent reference. listing()
// gives a list its usual window and each test changes a copy of that spec; makeCRL signs it and
// parsed() reads it back. Times hang on tenOClock: revocations at 10:00, issue at 10:30, next
// update at 10:00 the next day. The status tests then vary the moment asked about and, separately,
// the scope of the list.
constexpr std::chrono::sys_seconds tenOClock{
    std::chrono::sys_days{std::chrono::year{2025} / 6 / 1} + hours{10}};

// Throws because GoogleTest's ASSERT macros work only in functions returning void. The exception
// fails the running test, so callers can use the result directly.
ParsedCRL parsed(const Bytes& bytes)
{
    auto crl = ParsedCRL::parse(bytes);
    if (!crl) throw std::runtime_error("CRL does not parse");
    // The value sits inside a local optional, so returning it would copy; the explicit move avoids
    // that.
    return std::move(*crl);
}

// The issue time lies half an hour after the revocations the tests list, which lets them ask about
// moments before the list existed.
CRLSpec listing(const TestCertificate& issuer, std::vector<CRLEntrySpec> revoked)
{
    return {.issuer = issuer,
            .thisUpdate = tenOClock + minutes{30},
            .nextUpdate = tenOClock + hours{24},
            .revoked = std::move(revoked)};
}

TEST(CRLs, ReadLikeOpenSSLReadsThem)
{
    if (!haveProgram("openssl")) ZE_REFERENCE_MISSING("openssl not installed");
    const auto& pki = RevocationPKI::shared();
    auto withoutNext = listing(pki.ca, {{{0x01}, tenOClock}});
    withoutNext.nextUpdate.reset();
    // Version 1 has no extensions, so this row also covers a list that has none, along with the
    // missing nextUpdate.
    withoutNext.version2 = false;
    auto rsa = listing(pki.rsaCA, {});
    struct Case {
        const char* name;
        CRLSpec spec;
    };
    // The serial 00 8F 12 34 needs its leading zero to stay positive, since 8F has the top bit
    // set. Both readers are expected to show it as 8F1234.
    const Case cases[] = {
        {"two entries", listing(pki.ca, {{{0x05}, tenOClock + minutes{1}},
                                         {{0x00, 0x8F, 0x12, 0x34}, tenOClock}})},
        {"version 1 without nextUpdate", withoutNext},
        {"RSA, empty", rsa},
    };
    TemporaryDirectory directory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = makeCRL(c.spec);
        const auto crlFile = directory.path() / "list.crl";
        const auto caFile = directory.path() / "ca.der";
        writeFile(crlFile, bytes);
        writeFile(caFile, c.spec.issuer.der);
        // The CA is first converted to PEM for -CAfile. Joining with && makes one exit code cover
        // both commands, and 2>&1 brings in the verification verdict, which openssl writes to
        // standard error.
        const auto reference =
            runCommand("openssl x509 -inform DER -in '" + caFile.string() + "' -out '" +
                       caFile.string() + ".pem' && openssl crl -inform DER -noout -text -in '" +
                       crlFile.string() + "' -CAfile '" + caFile.string() + ".pem' -verify 2>&1");
        ASSERT_EQ(reference.exitCode, 0) << reference.output;
        EXPECT_NE(reference.output.find("verify OK"), std::string::npos);

        const auto crl = parsed(bytes);
        EXPECT_TRUE(crl.verifySignature(light(c.spec.issuer)));
        // NONE is the word openssl prints for a missing next update, so an absent value can be
        // compared as text like the others.
        LabelledLines ours{
            {"Last Update", opensslTimeText(crl.thisUpdate)},
            {"Next Update", crl.nextUpdate ? opensslTimeText(*crl.nextUpdate) : "NONE"}};
        // OpenSSL lists entries in file order; ours are keyed by serial, and the fixtures are
        // written in ascending order.
        for (const auto& [serial, date] : crl.revokedSerials) {
            // openssl prints serials in upper case. The cast to unsigned char is needed because
            // toupper is undefined for negative char values.
            std::string hex = toHex(serial);
            for (char& ch : hex)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            ours.emplace_back("Serial Number", hex);
            ours.emplace_back("Revocation Date", opensslTimeText(date));
        }
        // The comparison is ordered: both update lines first, then serial and date in turn for
        // each entry. For the empty RSA list only the two update lines remain.
        EXPECT_EQ(ours, labelledLines(reference.output, {"Last Update", "Next Update",
                                                         "Serial Number", "Revocation Date"}));
    }
}

TEST(CRLs, VerifySignatureNeedsTheIssuersNameAndKey)
{
    const auto& pki = RevocationPKI::shared();
    // Same name as the CA, another key.
    const auto impostor = makeCertificate(
        {.subject = {{"2.5.4.3", "Revocation CA"}}, .key = {KeyKind::p256, 76}, .isCA = true});
    // Writes the ECDSA signature as the bare r||s pair in place of the usual DER SEQUENCE of two
    // integers; verification has to accept both forms.
    auto raw = listing(pki.ca, {});
    raw.rawECDSASignature = true;
    struct Case {
        const char* name;
        Bytes crl;
        // A reference is enough: the shared PKI and the local impostor both outlive the table.
        const TestCertificate& candidate;
        bool expected;
    };
    // The name and the key are tested apart. The other CA fails although it is a genuine issuer of
    // its own, and the impostor has the right name, so only the signature check can turn it down.
    const Case cases[] = {
        {"issuer", makeCRL(listing(pki.ca, {})), pki.ca, true},
        {"raw r||s signature", makeCRL(raw), pki.ca, true},
        {"RSA issuer", makeCRL(listing(pki.rsaCA, {})), pki.rsaCA, true},
        {"other name", makeCRL(listing(pki.ca, {})), pki.otherCA, false},
        {"same name, other key", makeCRL(listing(pki.ca, {})), impostor, false},
        {"leaf", makeCRL(listing(pki.ca, {})), pki.leaf, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsed(c.crl).verifySignature(light(c.candidate)), c.expected);
    }
    auto altered = parsed(makeCRL(listing(pki.ca, {})));
    // Flips one bit in the signed bytes after parsing. The issuer fields already read stay as they
    // were, so the name still matches and the refusal must come from the signature over
    // tbsCertListDER.
    altered.tbsCertListDER.back() ^= 0x01;
    EXPECT_FALSE(altered.verifySignature(light(pki.ca)));
}

TEST(CRLs, StatusTimeline)
{
    const auto& pki = RevocationPKI::shared();
    // Listed at 10:00 with the serial written without its leading zero; issued 10:30, next
    // update 10:00 the day after.
    const auto crl = parsed(makeCRL(listing(pki.ca, {{{0x8F, 0x12, 0x34}, tenOClock}})));
    // An empty list without nextUpdate, to find how long a list vouches for a certificate when it
    // names no end.
    auto open = listing(pki.ca, {});
    open.nextUpdate.reset();
    const auto withoutNext = parsed(makeCRL(open));
    // The expected status carries the revocation time, so a match also proves that the entry's own
    // date was reported, not the list's issue time.
    const auto revoked = CertRevocationStatus::revoked(tenOClock);
    struct Case {
        const char* name;
        const ParsedCRL& list;
        const TestCertificate& certificate;
        OfflineValidation::Date at;
        CertRevocationStatus expected;
    };
    // A listed certificate is good at 9:59, revoked from 10:00 on, and stays so 48 hours later,
    // past nextUpdate: revocation does not lapse. Absence from the list is weaker. It gives good
    // up to and including nextUpdate, then unknown one second later. Without nextUpdate it holds
    // at 10:00, before the 10:30 issue, but no longer at 11:00.
    const Case cases[] = {
        {"listed, before the revocation, list issued later", crl, pki.leaf, tenOClock - minutes{1},
         CertRevocationStatus::good()},
        {"listed, at the revocation", crl, pki.leaf, tenOClock, revoked},
        {"listed, after nextUpdate", crl, pki.leaf, tenOClock + hours{48}, revoked},
        {"not listed, at thisUpdate", crl, pki.plainLeaf, tenOClock + minutes{30},
         CertRevocationStatus::good()},
        {"not listed, at nextUpdate", crl, pki.plainLeaf, tenOClock + hours{24},
         CertRevocationStatus::good()},
        {"not listed, after nextUpdate", crl, pki.plainLeaf, tenOClock + hours{24} + seconds{1},
         CertRevocationStatus::unknown()},
        {"no nextUpdate, after thisUpdate", withoutNext, pki.plainLeaf, tenOClock + hours{1},
         CertRevocationStatus::unknown()},
        {"no nextUpdate, before thisUpdate", withoutNext, pki.plainLeaf, tenOClock,
         CertRevocationStatus::good()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.list.status(light(c.certificate), c.at), c.expected);
    }
}

// A list that decides anything proves every revocation it lists; only `good` needs a list complete
// for the certificate. Each list is also read by `openssl crl -text -verify`, which must find it
// signed by the CA, listing serial 51, with the extension the row is about.
TEST(CRLs, StatusByScope)
{
    const auto& pki = RevocationPKI::shared();
    const std::string point = "http://crl.example/revocation-ca.crl";
    // The certificates share one key and issuer; only name, serial, distribution points and the CA
    // flag differ, so a change in status can come from nothing else. With no URIs the extension is
    // left out altogether, not written empty.
    const auto issued = [&](const char* name, std::int64_t serial, std::vector<std::string> uris,
                            bool isCA = false) {
        CertificateSpec spec{
            .subject = {{"2.5.4.3", name}}, .key = {KeyKind::p256, 77}, .serial = serial};
        if (isCA) spec.isCA = true;
        if (!uris.empty()) spec.extraExtensions.push_back(crlDistributionPoints(uris));
        return light(makeCertificate(spec, &pki.ca));
    };
    // The matching point comes second, so a comparison that stops at the first URI would fail.
    const auto listed = issued("Listed", 0x51, {"ldap://elsewhere", point});
    const auto unlisted = issued("Not Listed", 0x52, {point});
    // Has the serial of the listed certificate on purpose: the same entry must apply to it
    // although it names no distribution point.
    const auto pointless = issued("No Points", 0x51, {});
    const auto subCA = issued("Sub CA", 0x53, {point}, true);

    // Starts from a valid list that revokes serial 51 at 10:00 and applies one change, so each row
    // differs from the plain one in just that respect.
    const auto scoped = [&](auto change) {
        auto spec = listing(pki.ca, {{{0x51}, tenOClock}});
        change(spec);
        return spec;
    };
    const auto idp = [&](IssuingDistributionPointSpec idpSpec) {
        return scoped([=](CRLSpec& s) { s.issuingDistributionPoint = idpSpec; });
    };
    // 11:00 lies between issue and next update, so an unknown here comes from scope, never from
    // time.
    const auto at = tenOClock + hours{1};
    const auto revoked = CertRevocationStatus::revoked(tenOClock);
    const auto good = CertRevocationStatus::good();
    const auto unknown = CertRevocationStatus::unknown();
    struct Case {
        const char* name;
        CRLSpec spec;
        // Some rows point into the string `point`, which has to outlive the table.
        const char* opensslShows; // a line of `openssl crl -text` naming the row's extension
        // Listed with the distribution point, unlisted with it, listed without distribution
        // points, and an unlisted CA certificate with it.
        CertRevocationStatus listedStatus;
        CertRevocationStatus unlistedStatus;
        CertRevocationStatus withoutPointsStatus;
        CertRevocationStatus caStatus;
    };
    const Case cases[] = {
        {"plain", scoped([](CRLSpec&) {}), "Revocation Date", revoked, good, revoked, good},
        {"version 1", scoped([](CRLSpec& s) { s.version2 = false; }), "Version 1 (0x0)", revoked,
         good, revoked, good},
        {"delta", scoped([](CRLSpec& s) { s.deltaIndicator = true; }),
         "X509v3 Delta CRL Indicator: critical", unknown, unknown, unknown, unknown},
        {"unknown critical extension",
         scoped([](CRLSpec& s) { s.unknownCriticalExtension = true; }),
         "1.3.6.1.4.1.57264.99.1: critical", unknown, unknown, unknown, unknown},
        {"distribution point the certificates list", idp({.uris = {point}}), point.c_str(), revoked,
         good, revoked, good},
        {"one of two distribution points", idp({.uris = {"http://other/crl", point}}),
         "URI:http://other/crl", revoked, good, revoked, good},
        {"distribution point the certificates do not list", idp({.uris = {"http://other/crl"}}),
         "URI:http://other/crl", revoked, unknown, revoked, unknown},
        {"issuing distribution point without name or flags", idp({}),
         "X509v3 Issuing Distribution Point", revoked, good, revoked, good},
        {"only user certificates", idp({.uris = {point}, .onlyUserCerts = true}),
         "Only User Certificates", revoked, good, revoked, unknown},
        {"only CA certificates", idp({.onlyCACerts = true}), "Only CA Certificates", revoked,
         unknown, revoked, unknown},
        {"only attribute certificates", idp({.onlyAttributeCerts = true}),
         "Only Attribute Certificates", revoked, unknown, revoked, unknown},
        {"only some reasons", idp({.uris = {point}, .onlySomeReasons = true}), "Only Some Reasons",
         revoked, unknown, revoked, unknown},
        {"indirect", idp({.uris = {point}, .indirectCRL = true}), "Indirect CRL", unknown, unknown,
         unknown, unknown},
    };
    // Asked once before the loop. Without openssl the comparison is skipped, but our own status
    // checks still run.
    const bool haveOpenSSL = haveProgram("openssl");
    TemporaryDirectory directory;
    const auto caFile = directory.path() / "ca.der";
    writeFile(caFile, pki.ca.der);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = makeCRL(c.spec);
        if (haveOpenSSL) {
            const auto crlFile = directory.path() / "list.crl";
            writeFile(crlFile, bytes);
            const auto reference = runCommand(
                "openssl x509 -inform DER -in '" + caFile.string() + "' -out '" + caFile.string() +
                ".pem' && openssl crl -inform DER -noout -text -in '" + crlFile.string() +
                "' -CAfile '" + caFile.string() + ".pem' -verify 2>&1");
            ASSERT_EQ(reference.exitCode, 0) << reference.output;
            EXPECT_NE(reference.output.find("verify OK"), std::string::npos);
            // openssl prints the serial in hexadecimal, so 0x51 appears as 51.
            EXPECT_NE(reference.output.find("Serial Number: 51"), std::string::npos);
            EXPECT_NE(reference.output.find(c.opensslShows), std::string::npos) << reference.output;
        }
        const auto list = parsed(bytes);
        // Four questions to one list at one moment, each checked separately, so one wrong status
        // does not hide the others.
        EXPECT_EQ(list.status(listed, at), c.listedStatus);
        EXPECT_EQ(list.status(unlisted, at), c.unlistedStatus);
        EXPECT_EQ(list.status(pointless, at), c.withoutPointsStatus);
        EXPECT_EQ(list.status(subCA, at), c.caStatus);
        // Listed only after the time asked about: not revoked then, and good only where the
        // list is complete.
        EXPECT_EQ(list.status(listed, tenOClock - minutes{1}),
                  c.unlistedStatus == good ? good : unknown);
    }
}

} // namespace
