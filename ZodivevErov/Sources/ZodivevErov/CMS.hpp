#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/DistinguishedName.hpp"
#include "ZodivevErov/LightCertificate.hpp"
#include "ZodivevErov/OfflineValidation.hpp"

// The light CMS SignedData reader: what a SignedData carries, and which carried or supplied
// certificate verifies its first signer. It validates no chain, time or revocation. Nothing here
// throws or logs; what cannot be read is left absent.
namespace ZodivevErov::CMS {

// The first certificate identifier of an ESS signing-certificate attribute.
struct CertificateHash {
    ASN1::ObjectIdentifier algorithm;
    Bytes hash;

    friend bool operator==(const CertificateHash&, const CertificateHash&) = default;
};

// A SignedData read flat; only the first SignerInfo is read.
struct Parsed {
    std::vector<LightCertificate> certificates; // the readable ones of [0] certificates, in order
    // issuerAndSerialNumber form of the signer identifier
    std::optional<DistinguishedName> signerIssuer;
    std::optional<Bytes> signerIssuerDER;
    std::optional<Bytes> signerSerial; // INTEGER content octets as written
    // subjectKeyIdentifier form of the signer identifier
    std::optional<Bytes> signerKeyID;
    std::optional<ASN1::ObjectIdentifier> digestAlgorithm;
    std::optional<Bytes> signatureAlgorithm; // the AlgorithmIdentifier's encoding as read
    std::optional<Bytes> signature;
    // The signed attributes as a DER SET in the order received, and sorted as DER requires; the
    // signer may have signed either.
    std::optional<Bytes> signedAttributes;
    std::optional<Bytes> signedAttributesSorted;
    std::optional<Bytes> messageDigest;
    std::optional<std::chrono::sys_seconds> signingTime;
    // signingCertificateV2 wins over signingCertificate whatever their order.
    std::optional<CertificateHash> signingCertificateHash;
    // Each signature time-stamp token as the whole encoding of its ContentInfo.
    std::vector<Bytes> signatureTimeStampTokens;
    std::vector<OfflineValidation::ParsedOCSP> embeddedOCSPs;
    std::vector<OfflineValidation::ParsedCRL> embeddedCRLs;

    // The certificate whose key verifies the signature: the one certificate the signer
    // identifier names (the CMS's own first, `extraCerts` only when none of those matches), whose
    // DER matches a stated signing-certificate hash. The signature is checked over the signed
    // attributes in received order, then in DER order; without signed attributes over
    // `directSignedContent`. Absent when nothing binds.
    [[nodiscard]] std::optional<LightCertificate>
    boundSigner(std::optional<ByteView> directSignedContent,
                const std::vector<LightCertificate>& extraCerts) const;
    // Without direct content: only signed attributes can bind.
    [[nodiscard]] std::optional<LightCertificate>
    boundSigner(std::nullopt_t, const std::vector<LightCertificate>& extraCerts) const
    {
        return boundSigner(std::optional<std::span<const ByteView>>(), extraCerts);
    }
    // The same with the direct content in parts (a byte range's views), hashed in one pass.
    [[nodiscard]] std::optional<LightCertificate>
    boundSigner(std::optional<std::span<const ByteView>> directSignedContentParts,
                const std::vector<LightCertificate>& extraCerts) const;

    // The single certificate the signer identifier names; absent when none or several (several
    // among the CMS's own certificates are not resolved by `extraCerts`).
    [[nodiscard]] std::optional<LightCertificate>
    uniqueSIDCandidate(const std::vector<LightCertificate>& extraCerts) const;

    // Whether the signer identifier names the certificate: by subject key identifier, else by
    // serial (leading zero octets ignored) and issuer.
    [[nodiscard]] bool matchesSID(const LightCertificate& certificate) const;

    // The first certificate of each SHA-256, in order.
    [[nodiscard]] static std::vector<LightCertificate>
    deduplicated(const std::vector<LightCertificate>& certificates);
};

// Reads a ContentInfo holding a SignedData. The bytes must hold exactly one element (cut a PDF
// /Contents value with SignedCMS::trimmedToOuterLength first). Absent when they do not parse, are
// no SignedData or the SignedData has three elements or fewer.
[[nodiscard]] std::optional<Parsed> parse(ByteView bytes);

// The node's encoding with every indefinite length made definite (and its end-of-contents octets
// dropped); a definite-length node keeps its received bytes.
[[nodiscard]] Bytes definite(const ASN1::Node& node);

// A DER SET of the nodes through `definite`, in the given order or sorted by their octets.
[[nodiscard]] Bytes derSet(const std::vector<ASN1::Node>& nodes, bool sorted);

// The algorithm and hash of the first ESSCertID(v2) of a SigningCertificate(V2) value; the
// algorithm is `defaultAlgorithm` when the identifier names none. Absent on any other shape.
[[nodiscard]] std::optional<CertificateHash>
firstCertID(const ASN1::Node& value, const ASN1::ObjectIdentifier& defaultAlgorithm);

// The OCSP responses and CRLs of an adbe-revocationInfoArchival value that read; otherRevInfo
// and unreadable entries are left out.
[[nodiscard]] std::pair<std::vector<OfflineValidation::ParsedOCSP>,
                        std::vector<OfflineValidation::ParsedCRL>>
parseRevocationInfoArchival(const ASN1::Node& value);

// Attribute identifiers only this reader uses; the ones shared with the facts are SignedCMS's.
[[nodiscard]] const ASN1::ObjectIdentifier& oidSigningTime();             // 1.2.840.113549.1.9.5
[[nodiscard]] const ASN1::ObjectIdentifier& oidSignatureTimeStampToken(); // ...1.9.16.2.14
[[nodiscard]] const ASN1::ObjectIdentifier& oidRevocationInfoArchival();  // 1.2.840.113583.1.1.8

} // namespace ZodivevErov::CMS
