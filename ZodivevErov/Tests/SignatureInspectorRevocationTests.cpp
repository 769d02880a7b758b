/*
 * Exercises chainRevocationOutcome, which judges a certificate chain at a reference time from OCSP
 * responses and CRLs held in a store and in a CMS. The helpers issue that material from one shared
 * chain and parse it through storeOf, so a row passes through real DER before it is judged. The
 * verdict is good, revoked with a time, or not embedded, and a last test maps these three to the
 * reported status. Some rows also put the same DER to openssl; when that helper returns no answer,
 * the comparison is skipped and the expected value alone decides.
 */
#include "ZodivevErov/SignatureInspectorDetail.hpp"

#include "Support/OpenSSLReference.hpp"
#include "Support/TestPKIRevocation.hpp"
#include "Support/TestTrustScenario.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector::detail;
using namespace TestSupport;
using OfflineValidation::RevocationOutcome;
using SignatureInspector::RevocationCheckStatus;

namespace {

// Member order matters: initializers run in declaration order, and each later certificate takes a
// pointer to its issuer, so root must stand before the CAs and intermediate before leaf.
struct RevocationChain {
    TestCertificate root = makeCertificate(caSpec("Revocation Root", {KeyKind::p256, 50}, 1));
    TestCertificate intermediate =
        makeCertificate(caSpec("Revocation CA", {KeyKind::p256, 51}, 2), &root);
    // Same name as the intermediate, another key: what it signs does not verify.
    TestCertificate impostor =
        makeCertificate(caSpec("Revocation CA", {KeyKind::p256, 53}, 3), &root);
    // The serial 0x51 is what the CRL rows list to revoke this leaf; the intermediate is listed by
    // its own serial, 2.
    TestCertificate leaf =
        makeCertificate(leafSpec("Revocation Signer", {KeyKind::p256, 52}, 0x51), &intermediate);

    // Built on the first call and then shared as const, so the tests work on the same certificates
    // and none can change them for another.
    static const RevocationChain& shared()
    {
        static const RevocationChain chain;
        return chain;
    }
};

// The instant the rows are measured from. It is also the default thisUpdate of an Answer, so it
// has to be defined before that type is used.
const auto referenceTime = utc(2025, 3, 1, 12);

// With its defaults this is a good response issued exactly at the reference time and without
// nextUpdate. That is fresh enough to cover a link, so a row writes {} for plain good and names
// just the fields it changes.
struct Answer {
    IssuedStatus status = IssuedStatus::good;
    std::chrono::sys_seconds thisUpdate = referenceTime;
    std::optional<std::chrono::sys_seconds> nextUpdate;
    std::chrono::sys_seconds revokedAt{};
};

// The response is signed by the issuer unless a signer is passed. Passing the impostor leaves the
// issuer named in the response as it was and changes the signing key, so the signature check is
// what fails and not the lookup of the certificate.
Bytes ocsp(const TestCertificate& subject, const TestCertificate& issuer, const Answer& answer,
           const TestCertificate* signer = nullptr)
{
    return makeOCSPResponse({.signer = signer ? *signer : issuer,
                             .producedAt = answer.thisUpdate,
                             .responses = {{.subject = subject.der,
                                            .issuer = issuer.der,
                                            .status = answer.status,
                                            .revokedAt = answer.revokedAt,
                                            .thisUpdate = answer.thisUpdate,
                                            .nextUpdate = answer.nextUpdate}}});
}

// Valid from one hour before to one hour after the reference time, so a row never fails because of
// the CRL's age. An empty list of revoked entries makes the CRL a statement that the issuer's
// certificates are good.
Bytes crl(const TestCertificate& issuer, std::vector<CRLEntrySpec> revoked = {})
{
    return makeCRL({.issuer = issuer,
                    .thisUpdate = referenceTime - std::chrono::hours(1),
                    .nextUpdate = referenceTime + std::chrono::hours(1),
                    .revoked = std::move(revoked)});
}

// Takes the same parsing path as a store. Responses are the second argument of storeOf and CRLs
// the third, which is why parsedCRLs passes one more empty list.
std::vector<OfflineValidation::ParsedOCSP> parsedOCSPs(const std::vector<Bytes>& ders)
{
    return storeOf({}, ders).ocsps;
}

std::vector<OfflineValidation::ParsedCRL> parsedCRLs(const std::vector<Bytes>& ders)
{
    return storeOf({}, {}, ders).crls;
}

} // namespace

// The result is good when each link below the root is covered, revoked when a link is found
// revoked at or before the reference time, and not embedded otherwise.
TEST(ChainRevocationOutcome, Table)
{
    const RevocationChain& pki = RevocationChain::shared();
    const auto T = referenceTime;
    using std::chrono::seconds;
    // Placed in most OCSP rows so that the link above the leaf is settled and the verdict depends
    // on the leaf. The row "intermediate uncovered" leaves it out and gets not embedded although
    // the leaf is good.
    const Bytes intermediateGood = ocsp(pki.intermediate, pki.root, {});
    // Revocation exactly at the reference time counts as revoked. One row moves it to T + 1
    // second, and the same kind of response then covers the link as good.
    const Bytes leafRevokedAtT =
        ocsp(pki.leaf, pki.intermediate, {.status = IssuedStatus::revoked, .revokedAt = T});
    // Rows are filled by position, so a field added in the middle shifts the values after it. The
    // trailing fields have defaults, which lets a row end after its expected outcome.
    struct Case {
        const char* name;
        std::vector<Bytes> storeOCSPs;
        std::vector<Bytes> storeCRLs;
        std::vector<Bytes> cmsOCSPs;
        std::vector<Bytes> cmsCRLs;
        RevocationOutcome expected;
        // When set, the chain is the intermediate and the root, so the intermediate takes the
        // leaf's place and its one response is enough.
        bool twoCertificates = false;
        // Without a time nothing can be judged: the last row holds a revoked response and still
        // expects not embedded.
        std::optional<std::chrono::sys_seconds> at = referenceTime;
        // What openssl ocsp reads in the first store response, where the row rests on it.
        std::optional<std::string> referenceStatus;
    };
    // Without nextUpdate a response may be 299 seconds old but not 301, while one issued 24 hours
    // after T is accepted, so only age counts against it. A revoked link outweighs an uncovered
    // one: with no material for the leaf and the intermediate revoked at T - 5, the result is
    // revoked(T - 5).
    const std::vector<Case> cases = {
        {"good thisUpdate T - 299 without nextUpdate",
         {ocsp(pki.leaf, pki.intermediate, {.thisUpdate = T - seconds(299)}), intermediateGood},
         {},
         {},
         {},
         RevocationOutcome::good(),
         false,
         T,
         "good"},
        {"good thisUpdate T - 301 without nextUpdate",
         {ocsp(pki.leaf, pki.intermediate, {.thisUpdate = T - seconds(301)}), intermediateGood},
         {},
         {},
         {},
         RevocationOutcome::notEmbedded()},
        {"good within [thisUpdate, nextUpdate]",
         {ocsp(pki.leaf, pki.intermediate,
               {.thisUpdate = T - std::chrono::hours(2), .nextUpdate = T + std::chrono::hours(2)}),
          intermediateGood},
         {},
         {},
         {},
         RevocationOutcome::good()},
        {"good issued after the reference time",
         {ocsp(pki.leaf, pki.intermediate, {.thisUpdate = T + std::chrono::hours(24)}),
          intermediateGood},
         {},
         {},
         {},
         RevocationOutcome::good()},
        {"revoked at the reference time",
         {leafRevokedAtT, intermediateGood},
         {},
         {},
         {},
         RevocationOutcome::revoked(T),
         false,
         T,
         "revoked"},
        {"revoked one second after the reference time covers the link",
         {ocsp(pki.leaf, pki.intermediate,
               {.status = IssuedStatus::revoked, .revokedAt = T + seconds(1)}),
          intermediateGood},
         {},
         {},
         {},
         RevocationOutcome::good()},
        {"unknown is ignored",
         {ocsp(pki.leaf, pki.intermediate, {.status = IssuedStatus::unknown}), intermediateGood},
         {},
         {},
         {},
         RevocationOutcome::notEmbedded(),
         false,
         T,
         "unknown"},
        {"a response that does not verify is ignored",
         {ocsp(pki.leaf, pki.intermediate, {.status = IssuedStatus::revoked, .revokedAt = T},
               &pki.impostor),
          intermediateGood},
         {},
         {},
         {},
         RevocationOutcome::notEmbedded(),
         false,
         T,
         "not verified"},
        {"every response is looked at: a later revocation wins",
         {ocsp(pki.leaf, pki.intermediate, {}), intermediateGood, leafRevokedAtT},
         {},
         {},
         {},
         RevocationOutcome::revoked(T)},
        {"CRL revoking the leaf",
         {intermediateGood},
         {crl(pki.intermediate, {{{0x51}, T - seconds(10)}})},
         {},
         {},
         RevocationOutcome::revoked(T - seconds(10))},
        {"CRLs covering both links",
         {},
         {crl(pki.intermediate), crl(pki.root)},
         {},
         {},
         RevocationOutcome::good()},
        {"a CRL signed by another key is ignored",
         {intermediateGood},
         {crl(pki.impostor)},
         {},
         {},
         RevocationOutcome::notEmbedded()},
        {"the CMS's material counts after the store's",
         {},
         {},
         {intermediateGood},
         {crl(pki.intermediate)},
         RevocationOutcome::good()},
        {"two-certificate chain: only the leaf is examined",
         {intermediateGood},
         {},
         {},
         {},
         RevocationOutcome::good(),
         true},
        {"intermediate uncovered",
         {ocsp(pki.leaf, pki.intermediate, {})},
         {},
         {},
         {},
         RevocationOutcome::notEmbedded()},
        {"a revoked link after an uncovered one",
         {},
         {crl(pki.root, {{{0x02}, T - seconds(5)}})},
         {},
         {},
         RevocationOutcome::revoked(T - seconds(5))},
        {"no reference time",
         {leafRevokedAtT, intermediateGood},
         {},
         {},
         {},
         RevocationOutcome::notEmbedded(),
         false,
         std::nullopt},
    };
    // The chains below hold pointers into this vector, so it must outlive them and must not be
    // resized.
    const std::vector<CMS::LightCertificate> owned = {light(pki.leaf), light(pki.intermediate),
                                                      light(pki.root)};
    const CertificatePool pool = mergedCerts({}, owned);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Chains run from the end certificate to the root, the order in which each entry's issuer
        // is the next entry.
        const CertificateChain chain = c.twoCertificates
                                           ? CertificateChain{&owned[1], &owned[2]}
                                           : CertificateChain{&owned[0], &owned[1], &owned[2]};
        const auto storeOCSPs = parsedOCSPs(c.storeOCSPs);
        const auto storeCRLs = parsedCRLs(c.storeCRLs);
        const auto cmsOCSPs = parsedOCSPs(c.cmsOCSPs);
        const auto cmsCRLs = parsedCRLs(c.cmsCRLs);
        EXPECT_EQ(
            chainRevocationOutcome(c.at, chain, storeOCSPs, storeCRLs, pool, cmsOCSPs, cmsCRLs),
            c.expected);
        if (!c.referenceStatus) continue;
        // A row with a reference status must put the leaf's response first in its store list,
        // since openssl is asked about the leaf under the intermediate and reads just that
        // response.
        const auto reference =
            opensslOCSPStatus(c.storeOCSPs[0], pki.intermediate.der, pki.leaf.der, pki.root.der);
        if (reference) {
            EXPECT_EQ(*reference, *c.referenceStatus) << "openssl ocsp";
        }
    }
}

// Gives the same CRLs to both implementations at the same time T, with CRLs for both links in each
// row, so that a missing CRL cannot be the reason for a refusal.
TEST(ChainRevocationOutcome, CRLsAgreeWithOpenSSL)
{
    const RevocationChain& pki = RevocationChain::shared();
    const auto T = referenceTime;
    struct Case {
        const char* name;
        std::vector<Bytes> crls;
        bool good;
    };
    const std::vector<Case> cases = {
        {"both links good", {crl(pki.intermediate), crl(pki.root)}, true},
        {"leaf revoked",
         {crl(pki.intermediate, {{{0x51}, T - std::chrono::seconds(10)}}), crl(pki.root)},
         false},
        {"intermediate revoked",
         {crl(pki.intermediate), crl(pki.root, {{{0x02}, T - std::chrono::seconds(10)}})},
         false},
    };
    const std::vector<CMS::LightCertificate> owned = {light(pki.leaf), light(pki.intermediate),
                                                      light(pki.root)};
    const CertificatePool pool = mergedCerts({}, owned);
    const CertificateChain chain{&owned[0], &owned[1], &owned[2]};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto crls = parsedCRLs(c.crls);
        const auto outcome = chainRevocationOutcome(T, chain, {}, crls, pool, {}, {});
        // openssl answers yes or no, so the outcome is reduced to good or not good; revoked and
        // not embedded would both count as false here.
        EXPECT_EQ(outcome == RevocationOutcome::good(), c.good);
        const auto reference =
            opensslVerifiesChain(pki.root.der, {pki.intermediate.der}, pki.leaf.der, T, c.crls);
        if (reference) {
            EXPECT_EQ(*reference, c.good) << "openssl verify -crl_check_all";
        }
    }
}

// The time carried by a revoked outcome is dropped by the mapping: revoked(referenceTime) becomes
// the plain status.
TEST(ChainRevocationOutcome, MapsToTheReportedStatus)
{
    EXPECT_EQ(revocationCheckStatus(RevocationOutcome::good()), RevocationCheckStatus::good);
    EXPECT_EQ(revocationCheckStatus(RevocationOutcome::revoked(referenceTime)),
              RevocationCheckStatus::revoked);
    EXPECT_EQ(revocationCheckStatus(RevocationOutcome::notEmbedded()),
              RevocationCheckStatus::notEmbedded);
}
