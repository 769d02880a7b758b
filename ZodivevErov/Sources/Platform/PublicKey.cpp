/*
 * Turns raw RSA or EC public key octets into an OpenSSL key and checks message signatures with it.
 * Creation goes through one importer per key type, and copies of the resulting object share one
 * immutable key handle. Each verification first asks whether the algorithm suits the key, then
 * hashes the message parts in order in a context of its own, so nothing changes in the shared key.
 * A single table gives family, digest and sizes both to that check and to the OpenSSL setup.
 * Failed imports, verifications and recoveries clear the thread's OpenSSL error queue.
 */
#include "Platform/PublicKey.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace Platform {

// Owns one reference to the OpenSSL key and frees it exactly once; a copy would free the same
// pointer twice, so copying is deleted and sharing goes through shared_ptr.
struct PublicKey::Key {
    EVP_PKEY* pkey = nullptr;
    explicit Key(EVP_PKEY* key) : pkey(key) {}
    ~Key() { EVP_PKEY_free(pkey); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

namespace {

enum class Family { rsaPKCS1v15, rsaPSS, ecdsa };

struct AlgorithmTraits {
    Family family;
    const char* digestName;
    std::size_t digestLength;
    // DER DigestInfo prefix length (AlgorithmIdentifier with NULL, OCTET STRING header)
    std::size_t digestInfoOverhead;
};

// Combines two switches: the first finds the family, the second the digest with its sizes. Both
// end in a default, so a new enumerator that is not listed would silently count as ECDSA with
// SHA512; add it to both.
AlgorithmTraits traits(SignatureAlgorithm algorithm)
{
    using A = SignatureAlgorithm;
    const auto family = [&] {
        switch (algorithm) {
        case A::rsaPKCS1v15SHA1:
        case A::rsaPKCS1v15SHA224:
        case A::rsaPKCS1v15SHA256:
        case A::rsaPKCS1v15SHA384:
        case A::rsaPKCS1v15SHA512: return Family::rsaPKCS1v15;
        case A::rsaPSSSHA1:
        case A::rsaPSSSHA224:
        case A::rsaPSSSHA256:
        case A::rsaPSSSHA384:
        case A::rsaPSSSHA512: return Family::rsaPSS;
        default: return Family::ecdsa;
        }
    }();
    switch (algorithm) {
    case A::rsaPKCS1v15SHA1:
    case A::rsaPSSSHA1:
    // For SHA1 the DigestInfo is 15 + 20 = 35 octets; the longer digests have a longer identifier
    // and so a prefix of 19.
    case A::ecdsaX962SHA1: return {family, "SHA1", 20, 15};
    case A::rsaPKCS1v15SHA224:
    case A::rsaPSSSHA224:
    case A::ecdsaX962SHA224: return {family, "SHA224", 28, 19};
    case A::rsaPKCS1v15SHA256:
    case A::rsaPSSSHA256:
    case A::ecdsaX962SHA256: return {family, "SHA256", 32, 19};
    case A::rsaPKCS1v15SHA384:
    case A::rsaPSSSHA384:
    case A::ecdsaX962SHA384: return {family, "SHA384", 48, 19};
    default: return {family, "SHA512", 64, 19};
    }
}

EVP_PKEY* importRSA(std::span<const std::uint8_t> keyData)
{
    // RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
    const unsigned char* cursor = keyData.data();
    // A size beyond the range of long turns negative here and is refused on the next line with the
    // empty input.
    const auto length = static_cast<long>(keyData.size());
    if (keyData.empty() || length < 0) return nullptr;
    EVP_PKEY* pkey = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, length);
    if (pkey != nullptr && cursor != keyData.data() + keyData.size()) { // trailing octets
        EVP_PKEY_free(pkey);
        return nullptr;
    }
    return pkey;
}

// The lengths are one marker octet plus two coordinates: 1 + 2 * 32 = 65, 1 + 2 * 48 = 97 and 1 +
// 2 * 66 = 133.
EVP_PKEY* importEC(std::span<const std::uint8_t> point)
{
    // Only uncompressed points; the curve follows from the length alone.
    const char* group = nullptr;
    switch (point.size()) {
    case 65: group = "P-256"; break;
    case 97: group = "P-384"; break;
    case 133: group = "P-521"; break;
    default: return nullptr;
    }
    // Reading the first octet is in bounds because the switch has already returned for every other
    // length, zero included.
    if (point[0] != 0x04) return nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    if (context == nullptr) return nullptr;
    // The parameters point at the caller's octets and the group name without copying, so both must
    // outlive the import call; a string length of 0 makes OpenSSL measure the name itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                          const_cast<std::uint8_t*>(point.data()), point.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* pkey = nullptr;
    // The import decodes the point and refuses one that is not on the curve.
    if (EVP_PKEY_fromdata_init(context) != 1 ||
        EVP_PKEY_fromdata(context, &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        pkey = nullptr;
    }
    EVP_PKEY_CTX_free(context);
    return pkey;
}

} // namespace

std::optional<PublicKey> PublicKey::create(Type type, std::span<const std::uint8_t> keyData)
{
    EVP_PKEY* pkey = type == Type::rsa ? importRSA(keyData) : importEC(keyData);
    if (pkey == nullptr) {
        ERR_clear_error();
        return std::nullopt;
    }
    // From here the shared Key owns the handle and frees it when the last copy of the PublicKey
    // goes.
    return PublicKey(type, std::make_shared<const Key>(pkey));
}

bool PublicKey::isAlgorithmSupported(SignatureAlgorithm algorithm) const noexcept
{
    const AlgorithmTraits t = traits(algorithm);
    if (type_ == Type::ecSECPrimeRandom) return t.family == Family::ecdsa;
    if (t.family == Family::ecdsa) return false;
    // For an RSA key this is the modulus length in bits; zero or less means it could not be told,
    // and the subtraction below relies on that being excluded.
    const int bits = EVP_PKEY_get_bits(key_->pkey);
    if (bits <= 0) return false;
    const auto modulusBits = static_cast<std::size_t>(bits);
    // A 512-bit modulus has 64 octets: SHA256 needs 19 + 32 + 11 = 62 and fits, SHA384 needs 19 +
    // 48 + 11 = 78 and does not.
    if (t.family == Family::rsaPKCS1v15) {
        // EMSA-PKCS1-v1_5 needs at least 8 octets of padding plus three separators
        return (modulusBits + 7) / 8 >= t.digestInfoOverhead + t.digestLength + 11;
    }
    // EMSA-PSS with a salt as long as the digest: emLen >= 2 hLen + 2
    return (modulusBits - 1 + 7) / 8 >= 2 * t.digestLength + 2;
}

bool PublicKey::verify(SignatureAlgorithm algorithm, std::span<const std::uint8_t> message,
                       std::span<const std::uint8_t> signature) const noexcept
{
    // The whole message becomes a list of one part, so both overloads share the same checks and
    // setup.
    const std::span<const std::uint8_t> parts[] = {message};
    return verify(algorithm, parts, signature);
}

bool PublicKey::verify(SignatureAlgorithm algorithm,
                       std::span<const std::span<const std::uint8_t>> messageParts,
                       std::span<const std::uint8_t> signature) const noexcept
{
    if (!isAlgorithmSupported(algorithm)) return false;
    const AlgorithmTraits t = traits(algorithm);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return false;
    // Set by the init call below and owned by the digest context, so it is not freed separately.
    EVP_PKEY_CTX* keyContext = nullptr;
    bool ready = EVP_DigestVerifyInit_ex(context, &keyContext, t.digestName, nullptr, nullptr,
                                         key_->pkey, nullptr) == 1;
    if (ready && t.family == Family::rsaPSS) {
        // Set explicitly: OpenSSL's default would accept any salt length it can recover.
        ready =
            EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, static_cast<int>(t.digestLength)) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md_name(keyContext, t.digestName, nullptr) == 1;
    } else if (ready && t.family == Family::rsaPKCS1v15) {
        ready = EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) == 1;
    }
    // An empty list of parts leaves the digest of the empty message; after the first failure the
    // remaining parts are skipped and the final step is not run.
    for (const auto part : messageParts) {
        if (!ready) break;
        ready = EVP_DigestVerifyUpdate(context, part.data(), part.size()) == 1;
    }
    // Only 1 means a valid signature; OpenSSL reports a mismatch as 0 and other errors possibly as
    // a negative value, so a plain truth test would accept errors.
    const bool verified =
        ready && EVP_DigestVerifyFinal(context, signature.data(), signature.size()) == 1;
    EVP_MD_CTX_free(context);
    // A refused signature leaves reasons on this thread's error queue; nobody reads them.
    if (!verified) ERR_clear_error();
    return verified;
}

std::optional<std::vector<std::uint8_t>>
PublicKey::recoverPKCS1v15(std::span<const std::uint8_t> signature) const
{
    if (type_ != Type::rsa) return std::nullopt;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey, nullptr);
    if (context == nullptr) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> recovered;
    // The first recover call has no buffer and only reports the largest possible size; the second
    // takes that size as the room available and replaces it with the real one. With a 2048-bit key
    // and a SHA256 DigestInfo, 256 octets shrink to 19 + 32 = 51.
    std::size_t length = 0;
    if (EVP_PKEY_verify_recover_init(context) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_verify_recover(context, nullptr, &length, signature.data(), signature.size()) ==
            1) {
        std::vector<std::uint8_t> buffer(length);
        if (EVP_PKEY_verify_recover(context, buffer.data(), &length, signature.data(),
                                    signature.size()) == 1) {
            buffer.resize(length);
            recovered = std::move(buffer);
        }
    }
    EVP_PKEY_CTX_free(context);
    if (!recovered) ERR_clear_error();
    return recovered;
}

} // namespace Platform
