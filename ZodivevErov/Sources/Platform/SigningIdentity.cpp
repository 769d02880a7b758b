/*
 * Holds P-256 signing keys, pairs them with certificates and signs with them through OpenSSL. Keys
 * are generated or read from PKCS #8 or PKCS #12, and each way in either makes or insists on that
 * curve before the handle passes to a shared, immutable Key. An identity is built only when the
 * private key matches the certificate's public key; the certificate is kept as DER and parsed
 * again when a detached CMS signature is made. OpenSSL objects sit in owning pointers, so an early
 * return releases them.
 */
#include "Platform/SigningIdentity.hpp"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <string>

namespace Platform {

// Frees the private key handle once, when the last SigningKey sharing it goes; copying is deleted
// because two owners would free the same pointer.
struct SigningKey::Key {
    EVP_PKEY* key = nullptr;
    explicit Key(EVP_PKEY* owned) : key(owned) {}
    ~Key() { EVP_PKEY_free(key); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

namespace {

// The free function is part of the type, so the pointers carry no extra state. It must return
// void, which is why BIO uses BIO_free_all: BIO_free returns int and would not match.
template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* pointer) const { Free(pointer); }
};
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyInfoPtr =
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using PKCS12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using CMSPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using BIOPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using TimePtr = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

constexpr std::int32_t cmsInternalFailure = statusNumber(KeychainStatus::internalFailure);

// d2i over the whole input: DER that stops early is not the element we were given.
CertificatePtr parseCertificate(ByteView der)
{
    const unsigned char* cursor = der.data();
    if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    CertificatePtr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (certificate && cursor != der.data() + der.size()) return nullptr;
    return certificate;
}

// Tests the key type first, since only an EC key has a group name to compare. OpenSSL calls this
// curve prime256v1, and a name that does not fit the buffer counts as another curve.
bool isP256(const EVP_PKEY* key)
{
    if (EVP_PKEY_is_a(key, "EC") != 1) return false;
    char group[64] = {};
    std::size_t length = 0;
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                          &length) == 1 &&
           std::strcmp(group, SN_X9_62_prime256v1) == 0;
}

// Runs an i2d function with a null output pointer, which makes OpenSSL allocate the buffer. The
// octets are copied into Bytes and the buffer freed here; a length of zero or less means the
// encoding failed.
template <typename Encode> std::optional<Bytes> encoded(Encode encode)
{
    unsigned char* out = nullptr;
    const int length = encode(&out);
    if (length <= 0) return std::nullopt;
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

// Hands the handle over: after release the Key is the sole owner. It does not check the curve, so
// callers do that first.
SigningKey adopt(KeyPtr key)
{
    return SigningKey(std::make_shared<const SigningKey::Key>(key.release()));
}

} // namespace

std::optional<SigningKey> SigningKey::generateP256()
{
    KeyPtr key(EVP_EC_gen(SN_X9_62_prime256v1));
    if (!key) return std::nullopt;
    return adopt(std::move(key));
}

std::optional<SigningKey> SigningKey::fromPKCS8(ByteView der)
{
    if (der.empty() || der.size() > static_cast<std::size_t>(LONG_MAX)) return std::nullopt;
    const unsigned char* cursor = der.data();
    KeyInfoPtr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    // The parser moves the cursor past what it read, so a cursor short of the end means trailing
    // octets, which are refused.
    if (!info || cursor != der.data() + der.size()) return std::nullopt;
    KeyPtr key(EVP_PKCS82PKEY(info.get()));
    // Other key types and curves are refused here, so that what follows can count on P-256.
    if (!key || !isP256(key.get())) return std::nullopt;
    return adopt(std::move(key));
}

std::optional<Bytes> SigningKey::pkcs8DER() const
{
    KeyInfoPtr info(EVP_PKEY2PKCS8(key_->key));
    if (!info) return std::nullopt;
    return encoded([&](unsigned char** out) { return i2d_PKCS8_PRIV_KEY_INFO(info.get(), out); });
}

std::optional<Bytes> SigningKey::subjectPublicKeyInfoDER() const
{
    // Writes the public half only, with its algorithm identifier, although the handle holds the
    // private key too.
    return encoded([&](unsigned char** out) { return i2d_PUBKEY(key_->key, out); });
}

std::optional<Bytes> SigningKey::signSHA256(ByteView message) const
{
    DigestContextPtr context(EVP_MD_CTX_new());
    // Without a buffer the first signing call gives only the upper bound. A DER signature varies
    // in length with its two integers: for P-256 the bound is 2 + 2 * (2 + 33) = 72 octets and
    // many signatures are shorter, hence the resize at the end.
    std::size_t length = 0;
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1) {
        return std::nullopt;
    }
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
        1) {
        return std::nullopt;
    }
    signature.resize(length);
    return signature;
}

IdentityResult assembleIdentity(ByteView certificateDER, ByteView pkcs8DER)
{
    const CertificatePtr certificate = parseCertificate(certificateDER);
    auto key = SigningKey::fromPKCS8(pkcs8DER);
    if (!certificate || !key) return {KeychainStatus::undecodable, std::nullopt};
    if (EVP_PKEY_eq(key->key().key, X509_get0_pubkey(certificate.get())) != 1) {
        // A mismatch is not an error status: the result is success without an identity, so callers
        // must look at the identity as well as the status.
        return {KeychainStatus::success, std::nullopt};
    }
    return {KeychainStatus::success,
            SigningIdentity{std::move(*key), Bytes(certificateDER.begin(), certificateDER.end())}};
}

IdentityResult importPKCS12(ByteView pkcs12, std::string_view password)
{
    if (pkcs12.empty() || pkcs12.size() > static_cast<std::size_t>(LONG_MAX)) {
        return {KeychainStatus::undecodable, std::nullopt};
    }
    const unsigned char* cursor = pkcs12.data();
    PKCS12Ptr file(d2i_PKCS12(nullptr, &cursor, static_cast<long>(pkcs12.size())));
    // The MAC is what lets a wrong password be told from a damaged file, so a file without one is
    // refused as undecodable.
    if (!file || cursor != pkcs12.data() + pkcs12.size() || PKCS12_mac_present(file.get()) != 1 ||
        password.size() > static_cast<std::size_t>(INT_MAX)) {
        return {KeychainStatus::undecodable, std::nullopt};
    }
    // OpenSSL wants a zero-terminated string, which a string_view does not promise.
    const std::string text(password);
    // Checked before parsing so that a wrong password gets its own status; a parse failure after
    // this point is then reported as undecodable.
    if (PKCS12_verify_mac(file.get(), text.c_str(), static_cast<int>(text.size())) != 1) {
        return {KeychainStatus::wrongPassword, std::nullopt};
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    if (PKCS12_parse(file.get(), text.c_str(), &rawKey, &rawCertificate, nullptr) != 1) {
        return {KeychainStatus::undecodable, std::nullopt};
    }
    // Both raw pointers get owners before any check, because parsing can succeed with only one of
    // them set and the returns below must still free it.
    KeyPtr key(rawKey);
    const CertificatePtr certificate(rawCertificate);
    if (!key || !certificate || !isP256(key.get()) ||
        EVP_PKEY_eq(key.get(), X509_get0_pubkey(certificate.get())) != 1) {
        return {KeychainStatus::itemNotFound, std::nullopt};
    }
    auto certificateDER =
        encoded([&](unsigned char** out) { return i2d_X509(certificate.get(), out); });
    if (!certificateDER) return {KeychainStatus::internalFailure, std::nullopt};
    return {KeychainStatus::success,
            SigningIdentity{adopt(std::move(key)), std::move(*certificateDER)}};
}

CMSResult signDetachedCMS(const SigningIdentity& identity, ByteView content,
                          std::chrono::sys_seconds signingTime)
{
    const CertificatePtr certificate = parseCertificate(identity.certificateDER);
    // The memory BIO below takes its length as an int, which sets the upper limit on the content.
    if (!certificate || content.size() > static_cast<std::size_t>(INT_MAX)) {
        return {cmsInternalFailure, {}};
    }
    // Detached leaves the content out of the result, binary keeps its line endings from being
    // translated before hashing, and the last flag drops the list of S/MIME capabilities.
    constexpr unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
    // Partial, so that our signing time is in place before OpenSSL would stamp its own clock's.
    CMSPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL));
    if (!cms) return {cmsInternalFailure, {}};
    // The signer belongs to the CMS structure and is not freed here; a null result is caught
    // below, before its first use.
    CMS_SignerInfo* signer =
        CMS_add1_signer(cms.get(), certificate.get(), identity.key.key().key, EVP_sha256(), flags);
    const TimePtr time(
        ASN1_TIME_set(nullptr, static_cast<time_t>(signingTime.time_since_epoch().count())));
    // An empty view may hold a null pointer, which BIO_new_mem_buf rejects; this octet gives it a
    // valid address while the length stays 0.
    static const unsigned char none = 0;
    BIOPtr data(BIO_new_mem_buf(content.empty() ? &none : content.data(),
                                static_cast<int>(content.size())));
    // The order matters: the signing time is a signed attribute, so it has to be added before
    // CMS_final hashes the content and signs the attributes. The type is read from the time value
    // because OpenSSL picks UTCTime up to 2049 and GeneralizedTime from 2050, and the length -1
    // says that a whole ASN.1 string object is passed.
    if (signer == nullptr || !time || !data ||
        CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, ASN1_STRING_type(time.get()),
                                    time.get(), -1) != 1 ||
        CMS_final(cms.get(), data.get(), nullptr, flags) != 1) {
        return {cmsInternalFailure, {}};
    }
    auto der = encoded([&](unsigned char** out) { return i2d_CMS_ContentInfo(cms.get(), out); });
    if (!der) return {cmsInternalFailure, {}};
    return {0, std::move(*der)};
}

} // namespace Platform
