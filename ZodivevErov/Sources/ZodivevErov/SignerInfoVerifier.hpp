#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "Platform/PublicKey.hpp"
#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Bytes.hpp"

// Maps the algorithm identifiers and public keys of certificates, CMS, OCSP responses and CRLs
// to platform keys and message algorithms, so that every signature check ends in one
// Platform::PublicKey::verify. Nothing here throws or keeps state.
namespace ZodivevErov::SignerInfoVerifier {

// subjectPublicKeyInfo as the certificate model keeps it: the key algorithm and the BIT STRING
// octets after the bit-count octet (DER RSAPublicKey, or the EC point). Parameters are dropped.
struct PublicKey {
    ASN1::ObjectIdentifier algorithm;
    Bytes bits;

    friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

enum class Hash { sha1, sha224, sha256, sha384, sha512 };

// Algorithm identifiers, built once on first use.
[[nodiscard]] const ASN1::ObjectIdentifier& oidRSAEncryption();   // 1.2.840.113549.1.1.1
[[nodiscard]] const ASN1::ObjectIdentifier& oidRSASSAPSS();       // 1.2.840.113549.1.1.10
[[nodiscard]] const ASN1::ObjectIdentifier& oidSHA1WithRSA();     // 1.2.840.113549.1.1.5
[[nodiscard]] const ASN1::ObjectIdentifier& oidSHA224WithRSA();   // 1.2.840.113549.1.1.14
[[nodiscard]] const ASN1::ObjectIdentifier& oidSHA256WithRSA();   // 1.2.840.113549.1.1.11
[[nodiscard]] const ASN1::ObjectIdentifier& oidSHA384WithRSA();   // 1.2.840.113549.1.1.12
[[nodiscard]] const ASN1::ObjectIdentifier& oidSHA512WithRSA();   // 1.2.840.113549.1.1.13
[[nodiscard]] const ASN1::ObjectIdentifier& oidECPublicKey();     // 1.2.840.10045.2.1
[[nodiscard]] const ASN1::ObjectIdentifier& oidECDSAWithSHA1();   // 1.2.840.10045.4.1
[[nodiscard]] const ASN1::ObjectIdentifier& oidECDSAWithSHA224(); // 1.2.840.10045.4.3.1
[[nodiscard]] const ASN1::ObjectIdentifier& oidECDSAWithSHA256(); // 1.2.840.10045.4.3.2
[[nodiscard]] const ASN1::ObjectIdentifier& oidECDSAWithSHA384(); // 1.2.840.10045.4.3.3
[[nodiscard]] const ASN1::ObjectIdentifier& oidECDSAWithSHA512(); // 1.2.840.10045.4.3.4

// The digest named by a SHA-1/SHA-2 identifier; absent for any other (MD5, SHA-3, ...).
[[nodiscard]] std::optional<Hash> hash(const ASN1::ObjectIdentifier& digestAlgorithm);

// The message algorithm of a signature AlgorithmIdentifier node; `digestAlgorithm` is the
// SignerInfo's digest where there is one. An identifier that names its own digest ignores it.
// Absent for unsupported algorithms (Ed25519, DSA, MD5, ...) and unusable parameters.
[[nodiscard]] std::optional<Platform::SignatureAlgorithm>
secAlgorithm(const ASN1::Node& algorithm,
             const std::optional<ASN1::ObjectIdentifier>& digestAlgorithm);

// RSASSA-PSS-params to a message algorithm: only hash == MGF1 hash with a salt as long as the
// digest is supported. No parameters (or a primitive one) follow `fallbackDigest` (SHA-1 when
// absent).
[[nodiscard]] std::optional<Platform::SignatureAlgorithm> pss(const ASN1::Node* parameters,
                                                              std::optional<Hash> fallbackDigest);

// The platform key for rsaEncryption, id-RSASSA-PSS and id-ecPublicKey keys; absent for other
// algorithms and for key octets the platform refuses.
[[nodiscard]] std::optional<Platform::PublicKey> secKey(const PublicKey& key);

// The outcomes of signature checks, by a digest of everything a check depends on (algorithm,
// digest, key, message, signature), so that the material one document carries is checked once
// however many of its signatures ask. Outcomes are those the check gives, so results never
// change. Used by one thread at a time.
class VerificationMemo {
public:
    [[nodiscard]] std::optional<bool> find(const Bytes& inputsDigest) const;
    void store(Bytes inputsDigest, bool verified);
    [[nodiscard]] std::size_t size() const noexcept { return outcomes_.size(); }

private:
    std::map<Bytes, bool, BytesLess> outcomes_;
};

// While alive, the one-view `verifies` on this thread consults and fills `memo`; the scope it
// replaced comes back when it ends.
class MemoScope {
public:
    explicit MemoScope(VerificationMemo& memo);
    ~MemoScope();
    MemoScope(const MemoScope&) = delete;
    MemoScope& operator=(const MemoScope&) = delete;

private:
    VerificationMemo* previous_;
};

// Verifies `signature` over `message` with `key` under the AlgorithmIdentifier encoded in
// `signatureAlgorithm` (through `secAlgorithm`, with the SignerInfo's `digestAlgorithm` where
// there is one). When that fails for an EC key, the signature is tried once more converted from
// raw r||s to DER. False when the algorithm does not read or is unsupported, or the key is
// refused.
[[nodiscard]] bool verifies(ByteView signatureAlgorithm,
                            const std::optional<ASN1::ObjectIdentifier>& digestAlgorithm,
                            const PublicKey& key, ByteView message, ByteView signature);
// The same over a message in parts, hashed in one pass without joining them.
[[nodiscard]] bool verifies(ByteView signatureAlgorithm,
                            const std::optional<ASN1::ObjectIdentifier>& digestAlgorithm,
                            const PublicKey& key, std::span<const ByteView> messageParts,
                            ByteView signature);

// The DER INTEGER of a big-endian magnitude (leading zeros trimmed, one restored before a set
// top bit); 02 00 for an empty input.
[[nodiscard]] Bytes derInteger(ByteView magnitude);

// A raw r||s ECDSA signature of 64, 96 or 132 octets (P-256, P-384, P-521) as a DER
// ECDSA-Sig-Value; absent for any other length.
[[nodiscard]] std::optional<Bytes> rawECDSAToDER(ByteView signature);

// The digest identifier under which a bare RSA PKCS #1 v1.5 signature over `message` verifies:
// SHA-1, SHA-224, SHA-256, SHA-384 or SHA-512, as its DigestInfo names it (parameters NULL);
// absent when it does not verify, names another digest or the key is not an RSA key.
[[nodiscard]] std::optional<ASN1::ObjectIdentifier>
verifyRawPKCS1(ByteView message, ByteView signature, const PublicKey& key);
// The same over a message in parts, without joining them.
[[nodiscard]] std::optional<ASN1::ObjectIdentifier>
verifyRawPKCS1(std::span<const ByteView> messageParts, ByteView signature, const PublicKey& key);

// The octets of a DER length field: one octet up to 127, else 0x80 plus the count of the
// big-endian length octets that follow (no leading zero octets).
[[nodiscard]] Bytes derLength(std::uint64_t length);

} // namespace ZodivevErov::SignerInfoVerifier
