#pragma once

#include <memory>

#include "ZodivevErov/CMSSource.hpp"
#include "ZodivevErov/SESIdentity.hpp"

namespace ZodivevErov {

// Signs on the machine with the local self-signed identity. A plain CMSSource: it returns no
// revocation material, no test payloads and no CAdES signatures.
class LocalSelfSignedCMSSource final : public CMSSource {
public:
    explicit LocalSelfSignedCMSSource(std::shared_ptr<const SESIdentity> signingIdentity)
        : identity(std::move(signingIdentity))
    {
    }

    // A detached CMS SignedData over the bytes: SHA-256, one SignerInfo with contentType,
    // signingTime (SigningClock) and messageDigest, the signer's certificate included. Zero
    // bytes still give a signature. Throws SigningError::cms(-2070) when OpenSSL fails.
    Bytes detachedCMS(ByteView signedBytes) override;

    std::shared_ptr<const SESIdentity> identity;
};

} // namespace ZodivevErov
