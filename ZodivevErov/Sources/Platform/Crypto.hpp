#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// One-shot digest of the data.
[[nodiscard]] Bytes digest(DigestAlgorithm algorithm, ByteView data);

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

// Fills `out` from the system's cryptographically secure generator; false when it fails.
[[nodiscard]] bool randomBytes(std::span<std::uint8_t> out) noexcept;

} // namespace Platform
