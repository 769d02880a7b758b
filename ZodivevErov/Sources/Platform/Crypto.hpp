#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// Digests, ciphers and random bytes over OpenSSL 3 (EVP only). Nothing outside Platform/
// includes OpenSSL headers.
namespace Platform {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

enum class DigestAlgorithm { md5, sha1, sha224, sha256, sha384, sha512 };

// Output length in bytes: 16, 20, 28, 32, 48 or 64.
[[nodiscard]] std::size_t digestLength(DigestAlgorithm algorithm) noexcept;

// One-shot digest of the data; absent when the library fails (out of memory, or a digest the
// loaded providers do not offer), which never throws.
[[nodiscard]] std::optional<Bytes> digest(DigestAlgorithm algorithm, ByteView data);

// Incremental digest: feed views in order, then finish once.
class Hasher {
public:
    explicit Hasher(DigestAlgorithm algorithm);
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void update(ByteView data);
    // The digest of everything fed so far; the hasher is spent afterwards.
    [[nodiscard]] Bytes finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Outcome of a cipher operation. The numbers appear in error messages ("AES operation failed
// with status -4304"), so they are fixed; they follow the numbering of the platform the PDF
// cipher conventions were first written for, so a number in a report means the same there.
enum class CipherStatus : std::int32_t {
    success = 0,
    invalidParameter = -4300, // a key or initialisation vector of the wrong length
    internalFailure = -4302,  // the cipher library could not run (out of memory)
    misaligned = -4303,       // without padding, the input is not a whole number of blocks
    badPadding = -4304,       // the PKCS#7 fill of the last block is malformed
};

enum class BlockPadding { none, pkcs7 };

struct CipherResult {
    CipherStatus status;
    Bytes output; // empty unless status is success
};

// AES in CBC mode; a key of 16, 24 or 32 bytes selects AES-128, -192 or -256, and the
// initialisation vector has 16 bytes. With pkcs7, encryption appends the fill (so 0 bytes give
// one block) and decryption checks and strips it.
[[nodiscard]] CipherResult aesCBCEncrypt(ByteView key, ByteView iv, ByteView plain,
                                         BlockPadding padding);
[[nodiscard]] CipherResult aesCBCDecrypt(ByteView key, ByteView iv, ByteView encrypted,
                                         BlockPadding padding);

// Three-key triple DES (DES-EDE3) in CBC mode with PKCS#7 padding: a 24-byte key, an 8-byte
// initialisation vector; a whole block of fill follows a plaintext of a multiple of 8 bytes.
[[nodiscard]] CipherResult tripleDESCBCEncrypt(ByteView key, ByteView iv, ByteView plain);

// HMAC of the data under the key; absent when the library fails (out of memory).
[[nodiscard]] std::optional<Bytes> hmac(DigestAlgorithm algorithm, ByteView key, ByteView data);

// RC4 of the data under a key of at least one byte (our own: OpenSSL 3 keeps RC4 in its legacy
// provider, which is not loaded by default). Key bytes past the 256th take no part, as in the
// cipher's definition. An empty key gives the data unchanged.
[[nodiscard]] Bytes rc4(ByteView key, ByteView data);

// Fills `out` from the system's cryptographically secure generator; false when it fails.
[[nodiscard]] bool randomBytes(std::span<std::uint8_t> out) noexcept;

} // namespace Platform
