#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Crypto.hpp"
#include "Platform/Keychain.hpp"

// The local signing identity over OpenSSL: its key and certificate, the PKCS#12 import that
// hands them over, and the CMS signatures made with them.
namespace Platform {

// A P-256 private key. Copies share one immutable key.
class SigningKey {
public:
    // A fresh key from the system's secure generator; absent when generation fails.
    [[nodiscard]] static std::optional<SigningKey> generateP256();
    // A P-256 key from PKCS#8 PrivateKeyInfo DER that holds exactly that; absent for anything
    // else (another algorithm or curve, trailing bytes).
    [[nodiscard]] static std::optional<SigningKey> fromPKCS8(ByteView der);

    // Absent only when OpenSSL fails.
    [[nodiscard]] std::optional<Bytes> pkcs8DER() const;
    [[nodiscard]] std::optional<Bytes> subjectPublicKeyInfoDER() const;
    // ECDSA over SHA-256 of the message, as a DER Ecdsa-Sig-Value; absent when OpenSSL fails.
    [[nodiscard]] std::optional<Bytes> signSHA256(ByteView message) const;

    struct Key;
    explicit SigningKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
    [[nodiscard]] const Key& key() const noexcept { return *key_; }

private:
    std::shared_ptr<const Key> key_;
};

// A key with the certificate that carries its public key.
struct SigningIdentity {
    SigningKey key;
    Bytes certificateDER;
};

struct IdentityResult {
    KeychainStatus status = KeychainStatus::success;
    // Present exactly when status is success, except for assembleIdentity's mismatch.
    std::optional<SigningIdentity> identity;
};

// The identity of a stored certificate and PKCS#8 key: undecodable when either does not parse
// as a certificate or a P-256 key; success without an identity when the key is not the
// certificate's.
[[nodiscard]] IdentityResult assembleIdentity(ByteView certificateDER, ByteView pkcs8DER);

// The key and certificate of a PKCS#12 file under its password: wrongPassword when its integrity
// check fails, undecodable when it cannot be read, itemNotFound when it holds no P-256 key with a
// matching certificate.
[[nodiscard]] IdentityResult importPKCS12(ByteView pkcs12, std::string_view password);

struct CMSResult {
    // 0 on success; the status of SigningError::cms otherwise (-2070: OpenSSL failed).
    std::int32_t status = 0;
    Bytes der;
};

// A detached CMS SignedData over the content: SHA-256, one SignerInfo with the signed attributes
// contentType, signingTime (the given time) and messageDigest, the signer's certificate included.
// Empty content still gives a signature.
[[nodiscard]] CMSResult signDetachedCMS(const SigningIdentity& identity, ByteView content,
                                        std::chrono::sys_seconds signingTime);

} // namespace Platform
