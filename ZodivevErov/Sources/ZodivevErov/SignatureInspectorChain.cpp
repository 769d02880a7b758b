/*
 * Gathers the certificates that could have issued a signature's certificate, finds the signer, and
 * climbs from a given leaf to a listed trust anchor. Pool order matters, because the climb takes
 * the first issuer that fits and never returns to try another. Pools and chains hold plain
 * pointers, so the record, the store, the trust context and the leaf must outlive them. The climb
 * looks at names, CA status, path length, signatures and listing, but not at dates: a returned
 * chain still has to go through the validity checks at the end.
 */
#include "ZodivevErov/SignatureInspectorDetail.hpp"

#include <string_view>
#include <unordered_set>

#include "ZodivevErov/SignerInfoVerifier.hpp"
#include "ZodivevErov/SubFilter.hpp"
#include "ZodivevErov/ValidationSupport.hpp"

namespace ZodivevErov::SignatureInspector::detail {

namespace {

// Chains never grow past the leaf and this many issuers, so a pool of any shape ends the search.
constexpr int maximumIssuers = 8;

using Fingerprints = std::unordered_set<std::string_view>;

// Holds the checks that need no key operation, so the caller runs them before verifying a
// signature.
bool isIssuerCandidate(const CMS::LightCertificate& candidate, const CMS::LightCertificate& current,
                       const Fingerprints& visited, int issuersBelow)
{
    if (!ValidationSupport::sameName(candidate.subject, candidate.subjectDER, current.issuer,
                                     current.issuerDER)) {
        return false;
    }
    if (!candidate.isCertificateAuthority) return false;
    // Without this, two CAs that certified each other would be climbed in turn until the issuer
    // limit.
    if (candidate.sha256Hex == current.sha256Hex || visited.contains(candidate.sha256Hex)) {
        return false;
    }
    // The count covers the issuers already between the leaf and this candidate. The leaf's direct
    // issuer sees 0, so a constraint of 0 passes; one step higher the count is 1 and the same
    // constraint refuses. No constraint means no limit.
    return !candidate.pathLenConstraint || *candidate.pathLenConstraint >= issuersBelow;
}

// The candidate's RSA or EC key verifies the certificate's signature, with one retry of a raw
// r||s ECDSA value.
bool signedBy(const CMS::LightCertificate& certificate, const CMS::LightCertificate& candidate)
{
    // A certificate that lacks one of these parts counts as not matching, so the search moves on
    // to the next candidate.
    if (!candidate.publicKey || !certificate.certSignatureAlgorithm ||
        !certificate.certSignatureBits) {
        return false;
    }
    return SignerInfoVerifier::verifies(*certificate.certSignatureAlgorithm, std::nullopt,
                                        *candidate.publicKey, certificate.tbsBytes,
                                        *certificate.certSignatureBits);
}

// For a time stamp only the regime decides, whatever the service kind; for a signature only the
// service kind decides.
bool accepts(const TrustAnchor& anchor, bool isTimeStamp)
{
    if (isTimeStamp) return anchor.regime != TrustAnchorRegime::sgPKI;
    return anchor.serviceKind == TrustAnchorServiceKind::qca;
}

} // namespace

CertificatePool mergedCerts(const CertificatePool& first,
                            std::span<const CMS::LightCertificate> second)
{
    CertificatePool merged = first;
    Fingerprints seen;
    for (const CMS::LightCertificate* certificate : first)
        seen.insert(certificate->sha256Hex);
    // The insertion reports whether the fingerprint was new, so repeats within the second list are
    // dropped too: {A} merged with {B, A, B} gives A, B.
    for (const CMS::LightCertificate& certificate : second)
        if (seen.insert(certificate.sha256Hex).second) merged.push_back(&certificate);
    return merged;
}

CertificatePool certificatePool(const Intermediate& record, const OfflineValidation::DSSStore& dss,
                                const TrustContext& trust)
{
    // Merging into an empty pool also removes duplicates from the record's own list.
    CertificatePool pool =
        mergedCerts({}, record.parsed ? record.parsed->certificates : record.x509Certs);
    if (record.parsed) {
        for (const auto& response : record.parsed->embeddedOCSPs)
            pool = mergedCerts(pool, response.certificates);
    }
    pool = mergedCerts(pool, dss.certificates);
    return mergedCerts(pool, trust.bundledPool());
}

std::optional<CMS::LightCertificate>
bindSigner(const CMS::Parsed& parsed, const std::optional<SignedCMS::Facts>& facts,
           std::string_view subFilter, const std::optional<SignedContent>& content,
           const std::vector<CMS::LightCertificate>& extraCerts)
{
    // A SignedData that carries the SHA-1 of the document signs that digest, whatever the
    // sub-filter says, once it has the digest's size.
    if (facts && facts->encapDataContent &&
        (subFilter == SubFilter::pkcs7SHA1 || facts->encapDataContent->size() == 20)) {
        return parsed.boundSigner(ByteView(*facts->encapDataContent), extraCerts);
    }
    if (!content) return parsed.boundSigner(std::nullopt, extraCerts);
    // The span passed below points into this vector, so it needs a name that lives through the
    // call.
    const std::vector<ByteView> parts = content->views();
    return parsed.boundSigner(std::span<const ByteView>(parts), extraCerts);
}

std::optional<CMS::LightCertificate> resolveSigner(const Intermediate& record,
                                                   const OfflineValidation::DSSStore& dss)
{
    if (record.x509Signer) return record.x509Signer;
    if (record.boundSigner) return record.boundSigner;
    if (!record.parsed) return std::nullopt;
    return bindSigner(*record.parsed, record.facts, record.subFilter, record.signedContent,
                      dss.certificates);
}

std::optional<TrustedChain> buildTrustedChain(const CMS::LightCertificate& leaf,
                                              const CertificatePool& pool, bool isTimeStamp,
                                              const TrustContext& trust)
{
    if (isTimeStamp) {
        // A time-stamping service listed itself needs no issuer and no usage.
        const auto listed = trust.lookup(leaf.sha256Hex);
        // A leaf listed under another kind gets no shortcut and must still carry the time-stamping
        // usage.
        if (listed && listed->serviceKind == TrustAnchorServiceKind::qtst) {
            return TrustedChain{*listed, {&leaf}};
        }
        // Otherwise any certificate a listed CA issued could mint trusted time.
        if (!leaf.isTimeStamping) return std::nullopt;
    }
    CertificateChain chain{&leaf};
    Fingerprints visited{leaf.sha256Hex};
    const CMS::LightCertificate* current = &leaf;
    for (int issuersBelow = 0; issuersBelow < maximumIssuers; ++issuersBelow) {
        const CMS::LightCertificate* next = nullptr;
        for (const CMS::LightCertificate* candidate : pool) {
            if (isIssuerCandidate(*candidate, *current, visited, issuersBelow) &&
                signedBy(*current, *candidate)) {
                next = candidate;
                break;
            }
        }
        if (next == nullptr) return std::nullopt;
        chain.push_back(next);
        // Only issuers are looked up here, not the leaf. A listed issuer that is not accepted does
        // not end the search; the climb goes on above it.
        if (const auto anchor = trust.lookup(next->sha256Hex);
            anchor && accepts(*anchor, isTimeStamp)) {
            return TrustedChain{*anchor, std::move(chain)};
        }
        visited.insert(next->sha256Hex);
        current = next;
    }
    return std::nullopt;
}

// An empty chain passes, since no certificate fails.
bool chainValidAt(const CertificateChain& chain, std::chrono::sys_seconds at)
{
    for (const CMS::LightCertificate* certificate : chain) {
        if (!certificate->notBefore || !certificate->notAfter) return false;
        if (at < *certificate->notBefore || at > *certificate->notAfter) return false;
    }
    return true;
}

bool chainOutsideValidity(std::optional<std::chrono::sys_seconds> referenceTime,
                          const CertificateChain& chain)
{
    // False here means that nothing was shown to be out of date, not that the chain is valid.
    if (!referenceTime || chain.empty()) return false;
    return !chainValidAt(chain, *referenceTime);
}

} // namespace ZodivevErov::SignatureInspector::detail
