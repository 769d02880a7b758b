#include "ZodivevErov/SignatureInspectorDetail.hpp"

namespace ZodivevErov::SignatureInspector::detail {

namespace {

// The genTime of a token over the signature value whose authority chains, through the token's
// own, the store's and the bundled certificates, to an anchor and is valid at that time.
std::optional<std::chrono::sys_seconds> anchoredTokenTime(ByteView token, ByteView signatureValue,
                                                          const OfflineValidation::DSSStore& dss,
                                                          const TrustContext& trust)
{
    const auto verified = SignedCMS::verifyTimeStampToken(token, signatureValue);
    if (!verified) return std::nullopt;
    CertificatePool pool = mergedCerts({}, verified->certificates);
    pool = mergedCerts(pool, dss.certificates);
    pool = mergedCerts(pool, trust.bundledPool());
    const auto chain = buildTrustedChain(verified->signer, pool, true, trust);
    if (!chain || !chainValidAt(chain->chain, verified->genTime)) return std::nullopt;
    return verified->genTime;
}

} // namespace

std::optional<std::chrono::sys_seconds>
resolveTrustedSigningTime(const CMS::Parsed* parsed, std::optional<std::int64_t> signedEndOffset,
                          const OfflineValidation::DSSStore& dss,
                          std::span<const DocumentTimestamp> docTimestamps,
                          const TrustContext& trust)
{
    if (parsed != nullptr && parsed->signature) {
        for (const Bytes& token : parsed->signatureTimeStampTokens) {
            if (const auto time = anchoredTokenTime(token, *parsed->signature, dss, trust))
                return time;
        }
    }
    if (!signedEndOffset) return std::nullopt;
    // Only a time stamp over a later revision, which contains this signature, proves it existed.
    std::optional<std::chrono::sys_seconds> earliest;
    for (const DocumentTimestamp& stamp : docTimestamps) {
        if (stamp.signedEnd > *signedEndOffset && (!earliest || stamp.genTime < *earliest))
            earliest = stamp.genTime;
    }
    return earliest;
}

} // namespace ZodivevErov::SignatureInspector::detail
