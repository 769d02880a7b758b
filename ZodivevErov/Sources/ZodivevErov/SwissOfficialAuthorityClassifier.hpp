#pragma once

#include <optional>
#include <string>

#include "ZodivevErov/LightCertificate.hpp"
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SwissOfficialAuthority.hpp"

namespace ZodivevErov {

// Recognises a Swiss official authority from the names of a signer certificate (and, for a
// notary, from the signature's /Reason).
struct SwissAuthorityClassifier {
    // Absent unless there is a signer, the integrity is valid, the verdict is verifiedQualified,
    // issuerTrustedUnverifiedRevocation or standardOrUntrusted, and the chain is anchored in
    // the ZertES list, in both lists or in the Swiss Government PKI. Then, in this order: the
    // criminal record service, a debt-enforcement or bankruptcy office (with its canton), the
    // commercial gazette, the canton of Zug, a notary (with the canton of its register entry),
    // the federal administration. Never fails.
    [[nodiscard]] static std::optional<SwissOfficialAuthority>
    classify(const std::optional<CMS::LightCertificate>& signer,
             const SignatureInspector::TrustStatus& trust, SignatureInspector::Integrity integrity,
             SignatureInspector::QualificationVerdict verdict,
             const std::optional<std::string>& reason);
};

} // namespace ZodivevErov
