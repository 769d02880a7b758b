/*
 * Judges a certificate chain's revocation state at a reference time from OCSP answers and CRLs the
 * caller has already parsed. chainRevocationOutcome pairs each certificate with the next one as
 * its issuer and passes the pair through the OCSP and then the CRL examiner, which both write into
 * one LinkOutcome. The first link found revoked decides the result; otherwise good requires
 * coverage of every link, and a single gap gives notEmbedded.
 */
#include "ZodivevErov/SignatureInspectorDetail.hpp"

namespace ZodivevErov::SignatureInspector::detail {

namespace {

using OfflineValidation::CertRevocationStatus;
using OfflineValidation::RevocationOutcome;

// How far an OCSP answer's thisUpdate may lie from the reference time, either way.
constexpr std::chrono::seconds ocspFreshness{300};

// With `at` = 1000 s and no nextUpdate, a thisUpdate of 800 is accepted (distance 200) and one of
// 600 is not (400), unless a nextUpdate of 1000 or later closes the gap.
bool goodCovers(const OfflineValidation::ParsedOCSP::SingleResponse& single,
                std::chrono::sys_seconds at)
{
    if (single.thisUpdate >= at) return true;
    if (single.nextUpdate && single.thisUpdate <= at && at <= *single.nextUpdate) return true;
    const auto distance = at > single.thisUpdate ? at - single.thisUpdate : single.thisUpdate - at;
    return distance <= ocspFreshness;
}

// What one link's material says: a revocation at or before `at` ends the walk; anything else
// only tells whether the link is covered.
struct LinkOutcome {
    // Takes precedence over `covered`, which may already be true from an earlier answer.
    std::optional<OfflineValidation::Date> revokedAt;
    bool covered = false;
};

void examineOCSPs(std::span<const OfflineValidation::ParsedOCSP> responses,
                  const CMS::LightCertificate& subject, const CMS::LightCertificate& issuer,
                  const CertificatePool& pool, std::chrono::sys_seconds at, LinkOutcome& link)
{
    for (const auto& response : responses) {
        const auto single = response.matchingResponse(subject, issuer);
        // An answer that doesn't match or verify leaves the link untouched, so a later one can
        // still cover it.
        if (!single || !response.verifySignature(issuer, pool)) continue;
        switch (single->status.kind()) {
        case CertRevocationStatus::Kind::unknown: break;
        case CertRevocationStatus::Kind::revoked:
            // A revocation after the reference time proves the certificate was good then.
            if (*single->status.revocationTime() <= at) {
                link.revokedAt = single->status.revocationTime();
                return;
            }
            // Revoked at 1500 with `at` = 1000 lands here and counts like a good answer.
            link.covered = true;
            break;
        case CertRevocationStatus::Kind::good:
            if (goodCovers(*single, at)) link.covered = true;
            break;
        }
    }
}

void examineCRLs(std::span<const OfflineValidation::ParsedCRL> crls,
                 const CMS::LightCertificate& subject, const CMS::LightCertificate& issuer,
                 std::chrono::sys_seconds at, LinkOutcome& link)
{
    for (const auto& crl : crls) {
        if (!crl.verifySignature(issuer)) continue;
        // The reference time goes into the query, so no date is compared here, unlike in the OCSP
        // case.
        const CertRevocationStatus status = crl.status(subject, at);
        if (status.kind() == CertRevocationStatus::Kind::revoked) {
            link.revokedAt = status.revocationTime();
            return;
        }
        if (status.kind() == CertRevocationStatus::Kind::good) link.covered = true;
    }
}

} // namespace

RevocationOutcome chainRevocationOutcome(std::optional<std::chrono::sys_seconds> referenceTime,
                                         const CertificateChain& chain,
                                         std::span<const OfflineValidation::ParsedOCSP> storeOCSPs,
                                         std::span<const OfflineValidation::ParsedCRL> storeCRLs,
                                         const CertificatePool& pool,
                                         std::span<const OfflineValidation::ParsedOCSP> cmsOCSPs,
                                         std::span<const OfflineValidation::ParsedCRL> cmsCRLs)
{
    // Without this guard an empty or one-certificate chain would skip the loop and come out good.
    if (!referenceTime || chain.size() < 2) return RevocationOutcome::notEmbedded();
    bool allCovered = true;
    // The anchor, last in the chain, is trusted as listed and never examined.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        const CMS::LightCertificate& subject = *chain[i];
        const CMS::LightCertificate& issuer = *chain[i + 1];
        LinkOutcome link;
        for (const auto responses : {storeOCSPs, cmsOCSPs}) {
            if (!link.revokedAt)
                examineOCSPs(responses, subject, issuer, pool, *referenceTime, link);
        }
        // CRLs are read even when an OCSP answer already covers the link, because they may still
        // show a revocation.
        for (const auto crls : {storeCRLs, cmsCRLs}) {
            if (!link.revokedAt) examineCRLs(crls, subject, issuer, *referenceTime, link);
        }
        // Links run from the start of the chain towards the anchor, so the revocation nearest the
        // start is the one reported.
        if (link.revokedAt) return RevocationOutcome::revoked(*link.revokedAt);
        // An uncovered link does not end the walk: a revocation further up still wins.
        if (!link.covered) allCovered = false;
    }
    return allCovered ? RevocationOutcome::good() : RevocationOutcome::notEmbedded();
}

RevocationCheckStatus revocationCheckStatus(const OfflineValidation::RevocationOutcome& outcome)
{
    switch (outcome.kind()) {
    case RevocationOutcome::Kind::revoked: return RevocationCheckStatus::revoked;
    case RevocationOutcome::Kind::good: return RevocationCheckStatus::good;
    case RevocationOutcome::Kind::notEmbedded: break;
    }
    return RevocationCheckStatus::notEmbedded;
}

} // namespace ZodivevErov::SignatureInspector::detail
