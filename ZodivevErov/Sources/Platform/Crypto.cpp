#include "Platform/Crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace Platform {

namespace {

const EVP_MD* messageDigest(DigestAlgorithm algorithm) noexcept
{
    switch (algorithm) {
    case DigestAlgorithm::md5: return EVP_md5();
    case DigestAlgorithm::sha1: return EVP_sha1();
    case DigestAlgorithm::sha224: return EVP_sha224();
    case DigestAlgorithm::sha256: return EVP_sha256();
    case DigestAlgorithm::sha384: return EVP_sha384();
    case DigestAlgorithm::sha512: return EVP_sha512();
    }
    return nullptr;
}

} // namespace

std::size_t digestLength(DigestAlgorithm algorithm) noexcept
{
    switch (algorithm) {
    case DigestAlgorithm::md5: return 16;
    case DigestAlgorithm::sha1: return 20;
    case DigestAlgorithm::sha224: return 28;
    case DigestAlgorithm::sha256: return 32;
    case DigestAlgorithm::sha384: return 48;
    case DigestAlgorithm::sha512: return 64;
    }
    return 0;
}

struct Hasher::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

Hasher::Hasher(DigestAlgorithm algorithm) : state_(std::make_unique<State>())
{
    state_->context = EVP_MD_CTX_new();
    // Failure here means OpenSSL is out of memory or misbuilt; there is no result to give.
    if (state_->context == nullptr ||
        EVP_DigestInit_ex(state_->context, messageDigest(algorithm), nullptr) != 1) {
        throw std::runtime_error("digest initialisation failed");
    }
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(ByteView data)
{
    if (data.empty()) return;
    if (EVP_DigestUpdate(state_->context, data.data(), data.size()) != 1) {
        throw std::runtime_error("digest update failed");
    }
}

Bytes Hasher::finish()
{
    Bytes out(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, out.data(), &length) != 1) {
        throw std::runtime_error("digest finalisation failed");
    }
    out.resize(length);
    return out;
}

Bytes digest(DigestAlgorithm algorithm, ByteView data)
{
    Hasher hasher(algorithm);
    hasher.update(data);
    return hasher.finish();
}

bool randomBytes(std::span<std::uint8_t> out) noexcept
{
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t chunk = std::min<std::size_t>(out.size() - done, INT_MAX);
        if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) return false;
        done += chunk;
    }
    return true;
}

} // namespace Platform
