/*
 * Computes digests, HMACs, AES and triple-DES CBC passes and random bytes through OpenSSL, and RC4
 * with a loop of its own. Hasher, digest and hmac share one mapping from algorithm to OpenSSL
 * digest, and both ciphers run through cbc, which checks the sizes before it calls OpenSSL. A
 * Hasher keeps its running state in an OpenSSL context between updates, and one finish closes it.
 * Its failures throw, while digest, hmac, the ciphers and randomBytes report theirs in what they
 * return.
 */
#include "Platform/Crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>

namespace Platform {

namespace {

// Without a default label, a compiler that checks switches over enums can point out an enumerator
// that has no case here.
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

// A fixed table that does not ask OpenSSL. A new algorithm needs a case here as well as in
// messageDigest, and the two must agree.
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

// Owns the OpenSSL context and keeps its type out of the header. Freeing a null context does
// nothing, so a State whose context was never created is destroyed normally.
struct Hasher::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

// When the body throws, state_ is already a complete member, so its destructor still frees the
// context.
Hasher::Hasher(DigestAlgorithm algorithm) : state_(std::make_unique<State>())
{
    state_->context = EVP_MD_CTX_new();
    // Failure here means OpenSSL is out of memory or misbuilt; there is no result to give.
    if (state_->context == nullptr ||
        EVP_DigestInit_ex(state_->context, messageDigest(algorithm), nullptr) != 1) {
        throw std::runtime_error("digest initialisation failed");
    }
}

// The destructor and the moves are defined here because unique_ptr needs the complete State to
// delete it. A moved-from Hasher holds no State and must be assigned again before it is fed or
// finished.
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(ByteView data)
{
    // An empty view may carry a null pointer; skipping it leaves the digest unchanged.
    if (data.empty()) return;
    if (EVP_DigestUpdate(state_->context, data.data(), data.size()) != 1) {
        throw std::runtime_error("digest update failed");
    }
}

Bytes Hasher::finish()
{
    // Starts with room for the longest digest and is cut to the real length afterwards: SHA-256
    // uses 32 of the 64 bytes.
    Bytes out(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, out.data(), &length) != 1) {
        throw std::runtime_error("digest finalisation failed");
    }
    out.resize(length);
    return out;
}

// EVP_Digest manages its own context, so no Hasher, whose failures throw, is involved.
std::optional<Bytes> digest(DigestAlgorithm algorithm, ByteView data)
{
    Bytes out(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, messageDigest(algorithm),
                   nullptr) != 1) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

namespace {

constexpr std::size_t aesBlock = 16;
constexpr std::size_t desBlock = 8;
constexpr std::size_t tripleDESKey = 24;

// Null stands for a key length AES does not have; the overload further down turns it into
// invalidParameter.
const EVP_CIPHER* aesCBC(std::size_t keyLength) noexcept
{
    switch (keyLength) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
    }
}

// Frees the context on every return path of cbc. It cannot be copied, since two owners would free
// the same context twice. A failed creation leaves null, which cbc checks.
struct CipherContext {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    CipherContext() = default;
    ~CipherContext() { EVP_CIPHER_CTX_free(context); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
};

// One CBC pass of a block cipher whose key length the caller has checked.
CipherResult cbc(const EVP_CIPHER* cipher, std::size_t block, bool encrypt, ByteView key,
                 ByteView iv, ByteView input, BlockPadding padding)
{
    // OpenSSL receives the vector as a bare pointer and reads a whole block from it, so a shorter
    // one would be read past its end.
    if (iv.size() != block) return {CipherStatus::invalidParameter, {}};
    const bool pkcs7 = padding == BlockPadding::pkcs7;
    // Only padded encryption takes a partial block. With AES, 20 bytes leave 20 % 16 = 4:
    // encrypting with pkcs7 fills them up to 32, the other three combinations are misaligned.
    if ((!encrypt || !pkcs7) && input.size() % block != 0) {
        return {CipherStatus::misaligned, {}};
    }
    // PKCS#7 adds at least one byte, so padded ciphertext has at least one block and empty input
    // cannot carry a valid fill.
    if (!encrypt && pkcs7 && input.empty()) return {CipherStatus::badPadding, {}};
    // EVP counts in int; no PDF string, stream or key container comes near 2 GiB, and refusing
    // is safe.
    if (input.size() > static_cast<std::size_t>(INT_MAX) - block) {
        // Keeping one block below INT_MAX lets the output length, which may be a block longer than
        // the input, fit in an int too.
        return {CipherStatus::invalidParameter, {}};
    }

    CipherContext holder;
    EVP_CIPHER_CTX* context = holder.context;
    if (context == nullptr ||
        EVP_CipherInit_ex(context, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context, pkcs7 ? 1 : 0) != 1) {
        return {CipherStatus::internalFailure, {}};
    }
    // Cannot overrun: CBC writes at most the input plus one block (the fill).
    Bytes out(input.size() + block);
    // The update may write less than it was given: a partial block waits for the final call, and
    // so does the last block when a fill has to be stripped.
    int written = 0;
    if (EVP_CipherUpdate(context, out.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1) {
        return {CipherStatus::internalFailure, {}};
    }
    int last = 0;
    // The final call writes the filled block when encrypting, and checks and strips the fill when
    // decrypting. A wrong key mostly shows up here as badPadding, though its output can end in a
    // valid fill by chance.
    if (EVP_CipherFinal_ex(context, out.data() + written, &last) != 1) {
        return {encrypt ? CipherStatus::internalFailure : CipherStatus::badPadding, {}};
    }
    // For 20 bytes under AES with pkcs7, 16 bytes come from the update and 16 from the final call,
    // so 32 of the 36 allocated stay.
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
    return {CipherStatus::success, std::move(out)};
}

CipherResult aesCBC(bool encrypt, ByteView key, ByteView iv, ByteView input, BlockPadding padding)
{
    const EVP_CIPHER* cipher = aesCBC(key.size());
    if (cipher == nullptr) return {CipherStatus::invalidParameter, {}};
    return cbc(cipher, aesBlock, encrypt, key, iv, input, padding);
}

} // namespace

CipherResult aesCBCEncrypt(ByteView key, ByteView iv, ByteView plain, BlockPadding padding)
{
    return aesCBC(true, key, iv, plain, padding);
}

CipherResult aesCBCDecrypt(ByteView key, ByteView iv, ByteView encrypted, BlockPadding padding)
{
    return aesCBC(false, key, iv, encrypted, padding);
}

CipherResult tripleDESCBCEncrypt(ByteView key, ByteView iv, ByteView plain)
{
    // cbc does not check the key, and OpenSSL would read 24 bytes from the pointer whatever the
    // size of the view.
    if (key.size() != tripleDESKey) return {CipherStatus::invalidParameter, {}};
    return cbc(EVP_des_ede3_cbc(), desBlock, true, key, iv, plain, BlockPadding::pkcs7);
}

std::optional<Bytes> hmac(DigestAlgorithm algorithm, ByteView key, ByteView data)
{
    Bytes out(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
    std::size_t length = 0;
    // A null key pointer would mean "no key"; an empty key is a valid key.
    static const unsigned char emptyKey = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, EVP_MD_get0_name(messageDigest(algorithm)), nullptr,
                  key.empty() ? &emptyKey : key.data(), key.size(), data.data(), data.size(),
                  out.data(), out.size(), &length) == nullptr) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The data is copied and then XORed in place with the key stream, so the same call both encrypts
// and decrypts.
Bytes rc4(ByteView key, ByteView data)
{
    Bytes out(data.begin(), data.end());
    if (key.empty()) return out;

    // Word-sized state entries: faster to index than bytes, and no byte store of the output can
    // be taken to change them.
    std::array<std::uint32_t, 256> state{};
    // Starting from the identity and only ever swapping keeps the state a permutation of 0 to 255.
    for (std::uint32_t i = 0; i < 256; ++i)
        state[i] = i;
    std::uint32_t j = 0;
    for (std::uint32_t i = 0; i < 256; ++i) {
        // The modulo repeats a short key: with 5 bytes, step 5 uses byte 0 again. The early return
        // for an empty key prevents a division by zero here.
        j = (j + state[i] + key[i % key.size()]) & 0xFF;
        std::swap(state[i], state[j]);
    }
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    for (auto& byte : out) {
        x = (x + 1) & 0xFF;
        // Both entries are read before the swap; their sum is the same afterwards, so it can still
        // pick the key stream byte.
        const std::uint32_t sx = state[x];
        y = (y + sx) & 0xFF;
        const std::uint32_t sy = state[y];
        state[x] = sy;
        state[y] = sx;
        byte ^= static_cast<std::uint8_t>(state[(sx + sy) & 0xFF]);
    }
    return out;
}

// RAND_bytes counts in int, so longer spans are filled in pieces. After false, the front of the
// span may already be overwritten and the whole of it must be discarded. An empty span succeeds.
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
