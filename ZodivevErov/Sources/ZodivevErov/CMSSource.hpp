#pragma once

#include <optional>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

namespace ZodivevErov {

// Validation material that came with a signature: DER certificates (chain and responders), OCSP
// responses and CRLs, in the order the source gave them.
struct RevocationMaterial {
    std::vector<Bytes> certs;
    std::vector<Bytes> ocsp;
    std::vector<Bytes> crl;

    friend bool operator==(const RevocationMaterial&, const RevocationMaterial&) = default;
};

// What a source returned for one signing call.
struct DetachedSignature {
    Bytes cms; // DER CMS SignedData or RFC 3161 time-stamp token, as returned
    std::optional<RevocationMaterial> revocationMaterial;
    bool isTestPayload = false;

    friend bool operator==(const DetachedSignature&, const DetachedSignature&) = default;
};

// The sealer never signs by itself: it hands the bytes that a signature's byte range covers (both
// ranges joined in file order) to a source and embeds what comes back. The view lives for the
// call only; a source that keeps the bytes copies them. What a source throws passes on unchanged.
// Further abilities are found with dynamic_cast on the one shared_ptr<CMSSource> the caller holds.
class CMSSource {
public:
    virtual ~CMSSource() = default;

    // DER CMS SignedData with detached content, or an RFC 3161 time-stamp token when a document
    // time stamp is sealed.
    virtual Bytes detachedCMS(ByteView signedBytes) = 0;
};

// A source that returns a whole result: the CMS with its material and test flag.
class SignatureResultSource : public virtual CMSSource {
public:
    virtual DetachedSignature detachedSignature(ByteView signedBytes) = 0;

    // Only the CMS: the material and the test flag of this call are dropped.
    Bytes detachedCMS(ByteView signedBytes) override { return detachedSignature(signedBytes).cms; }
};

// Marks a source whose signatures are CAdES (signed attribute signing-certificate-v2), so the
// signature dictionary names the sub-filter ETSI.CAdES.detached.
class CAdESSignatureSource : public virtual CMSSource {};

// Material obtained by the last signing call, read after that call; absent when none came.
class RevocationProviding {
public:
    virtual ~RevocationProviding() = default;
    [[nodiscard]] virtual std::optional<RevocationMaterial> revocationMaterial() const = 0;
};

// Whether the bytes of the last call are a test payload that carries no real signature.
class TestPayloadReporting {
public:
    virtual ~TestPayloadReporting() = default;
    [[nodiscard]] virtual bool returnedTestPayload() const = 0;
};

} // namespace ZodivevErov
