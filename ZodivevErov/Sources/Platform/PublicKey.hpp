#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// Public-key import and message-signature verification over OpenSSL 3 (EVP only), shaped as the
// library uses them: import a key from its type and raw key octets, ask whether it can verify
// with a message algorithm, verify a signature over the message (this layer hashes).
namespace Platform {

// Message algorithms: the digest is computed here over the signed bytes. RSA-PSS always uses a
// salt as long as the digest and MGF1 with the same digest; ECDSA signatures are DER
// ECDSA-Sig-Value.
enum class SignatureAlgorithm {
    rsaPKCS1v15SHA1,
    rsaPKCS1v15SHA224,
    rsaPKCS1v15SHA256,
    rsaPKCS1v15SHA384,
    rsaPKCS1v15SHA512,
    rsaPSSSHA1,
    rsaPSSSHA224,
    rsaPSSSHA256,
    rsaPSSSHA384,
    rsaPSSSHA512,
    ecdsaX962SHA1,
    ecdsaX962SHA224,
    ecdsaX962SHA256,
    ecdsaX962SHA384,
    ecdsaX962SHA512,
};

class PublicKey {
public:
    enum class Type { rsa, ecSECPrimeRandom };

    // RSA: a DER RSAPublicKey (PKCS #1) and nothing after it. EC: an uncompressed point
    // (0x04 || X || Y) whose length picks the curve: 65 P-256, 97 P-384, 133 P-521; compressed
    // or hybrid points, other lengths and points off the curve are refused. Absent on refusal.
    [[nodiscard]] static std::optional<PublicKey> create(Type type,
                                                         std::span<const std::uint8_t> keyData);

    [[nodiscard]] Type type() const noexcept { return type_; }

    // True when this key can verify with the algorithm: the algorithm's family matches the key,
    // and for RSA the modulus is long enough for the padding.
    [[nodiscard]] bool isAlgorithmSupported(SignatureAlgorithm algorithm) const noexcept;

    // True when `signature` is a valid signature of `message` under this key; false on any
    // mismatch, unsupported algorithm or malformed signature. Safe to call from several threads.
    [[nodiscard]] bool verify(SignatureAlgorithm algorithm, std::span<const std::uint8_t> message,
                              std::span<const std::uint8_t> signature) const noexcept;
    // The same over a message given in parts, hashed in one pass in order without joining them.
    [[nodiscard]] bool verify(SignatureAlgorithm algorithm,
                              std::span<const std::span<const std::uint8_t>> messageParts,
                              std::span<const std::uint8_t> signature) const noexcept;

    // What an RSA PKCS #1 v1.5 signature holds under its padding (the signer's DigestInfo), so
    // that a caller can learn the digest before hashing the message once. Absent for an EC key,
    // a signature of the wrong size or bad padding.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>>
    recoverPKCS1v15(std::span<const std::uint8_t> signature) const;

private:
    struct Key;
    PublicKey(Type type, std::shared_ptr<const Key> key) : type_(type), key_(std::move(key)) {}
    Type type_;
    std::shared_ptr<const Key> key_;
};

} // namespace Platform
