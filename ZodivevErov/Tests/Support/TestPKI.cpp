/*
 * Makes keys, signatures and X.509 certificates for tests with OpenSSL, and writes by hand the DER
 * that OpenSSL would change or refuse. Keys are generated on first use and cached for the process,
 * so equal TestKey values mean the same key in the encoders, in sign() and in certificates. A
 * certificate is built and signed by OpenSSL, taken apart, given its real names and, for PSS, its
 * real algorithm, then signed again over the new bytes. An issuer must exist before the
 * certificates it signs, because its encoded subject and its key are read from it.
 */
#include "Support/TestPKI.hpp"

#include "ZodivevErov/ASN1.hpp"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace TestSupport {

// ---- Keys

namespace {

// Callers do the comparison themselves, because OpenSSL reports success as 1 in some functions, as
// a positive length in others and as a non-null pointer elsewhere.
void check(bool ok, const char* what)
{
    if (!ok) throw std::runtime_error(std::string("TestPKI: ") + what + " failed");
}

EVP_PKEY* generate(KeyKind kind)
{
    switch (kind) {
    // EVP_PKEY_Q_keygen is variadic: for "RSA" it reads a size_t bit count, so the literal must
    // have exactly that type, and for "EC" it reads a curve name.
    case KeyKind::rsa2048: return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048});
    case KeyKind::rsa3072: return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{3072});
    case KeyKind::p256: return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    case KeyKind::p384: return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    }
    // Reached only with a value outside the enum; sharedKey() turns the null into an exception.
    return nullptr;
}

// Kept for the whole process (reachable from a static, so never reported as a leak) because
// OpenSSL's own clean-up at exit may run before static destructors.
EVP_PKEY* sharedKey(TestKey key)
{
    static std::mutex mutex;
    static auto* keys = new std::map<std::pair<int, int>, EVP_PKEY*>();
    // Held during generation too, so two threads asking for the same new key cannot each make one.
    const std::lock_guard lock(mutex);
    // A new pair starts as a null slot. If generation throws, the slot stays null and the next
    // call tries again. The index separates keys of one kind: {p256, 0} and {p256, 1} are
    // different keys. The returned pointer belongs to the map, so callers must not free it.
    auto& slot = (*keys)[{static_cast<int>(key.kind), key.index}];
    if (slot == nullptr) {
        slot = generate(key.kind);
        check(slot != nullptr, "key generation");
    }
    return slot;
}

// The free function is part of the type, so the deleter stores nothing and a unique_ptr can be
// built from the pointer alone.
template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* pointer) const { Free(pointer); }
};
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using OctetStringPtr =
    std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

ObjectPtr object(const std::string& dotted)
{
    // The 1 accepts only dotted numbers, so a name such as "CN" fails here.
    ObjectPtr oid(OBJ_txt2obj(dotted.c_str(), 1));
    check(oid != nullptr, "object identifier");
    return oid;
}

ZodivevErov::Bytes oidDER(const std::string& dotted)
{
    const ObjectPtr oid = object(dotted);
    unsigned char* out = nullptr;
    const int length = i2d_ASN1_OBJECT(oid.get(), &out);
    check(length > 0, "object encoding");
    ZodivevErov::Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

} // namespace

std::chrono::sys_seconds utc(int year, int month, int day, int hour, int minute, int second)
{
    const auto time = ZodivevErov::ASN1::toSysSeconds({year, month, day, hour, minute, second});
    if (!time) throw std::invalid_argument("time out of range");
    return *time;
}

// Works with any encoder that follows the i2d convention: allocate when `*out` is null, and return
// a positive length on success.
static ZodivevErov::Bytes encodedKey(int (*encode)(const EVP_PKEY*, unsigned char**), TestKey key,
                                     const char* what)
{
    unsigned char* out = nullptr;
    const int length = encode(sharedKey(key), &out);
    check(length > 0, what);
    ZodivevErov::Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

// Gives the type-specific structure, RSAPrivateKey or ECPrivateKey, without the PKCS#8 wrapper
// that privateKeyPKCS8() adds.
ZodivevErov::Bytes privateKeyDER(TestKey key)
{
    return encodedKey(i2d_PrivateKey, key, "private key encoding");
}

// Fits the two-step PKCS#8 conversion to the signature encodedKey() takes; a failed conversion
// returns -1, which its length check rejects.
static int encodePKCS8(const EVP_PKEY* key, unsigned char** out)
{
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>
        info(EVP_PKEY2PKCS8(key));
    return info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), out) : -1;
}

ZodivevErov::Bytes privateKeyPKCS8(TestKey key)
{
    return encodedKey(encodePKCS8, key, "PKCS#8 encoding");
}

ZodivevErov::Bytes subjectPublicKeyInfo(TestKey key)
{
    return encodedKey(i2d_PUBKEY, key, "public key encoding");
}

ZodivevErov::SignerInfoVerifier::PublicKey publicKeyOf(TestKey key)
{
    // SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey }
    const auto info = ZodivevErov::ASN1::parse(subjectPublicKeyInfo(key));
    check(info && info->children().size() == 2, "public key parsing");
    const auto algorithm =
        ZodivevErov::ASN1::decodeObjectIdentifier(info->children()[0].children().at(0));
    const auto bits = info->children()[1].content();
    check(algorithm && !bits.empty(), "public key parsing");
    // The first content byte of a BIT STRING counts unused bits and is not part of the key. The
    // check above guarantees that the byte exists.
    return {*algorithm, ZodivevErov::Bytes(bits.begin() + 1, bits.end())};
}

ZodivevErov::Bytes sign(TestKey key, SignatureScheme scheme, const std::string& digest,
                        ZodivevErov::ByteView message)
{
    const DigestContextPtr context(EVP_MD_CTX_new());
    // Owned by `context` once initialised, so it is never freed separately.
    EVP_PKEY_CTX* keyContext = nullptr;
    check(EVP_DigestSignInit_ex(context.get(), &keyContext, digest.c_str(), nullptr, nullptr,
                                sharedKey(key), nullptr) == 1,
          "signing initialisation");
    // The other schemes need no settings, as RSA defaults to PKCS#1 v1.5 padding. The salt is as
    // long as the digest and MGF1 uses the same digest, which must agree with
    // rsaPSSAlgorithmIdentifier(): 32 bytes for SHA-256.
    if (scheme == SignatureScheme::pss) {
        check(EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, RSA_PSS_SALTLEN_DIGEST) == 1 &&
                  EVP_PKEY_CTX_set_rsa_mgf1_md_name(keyContext, digest.c_str(), nullptr) == 1,
              "PSS parameters");
    }
    // The first call only reports an upper bound. A DER-encoded ECDSA signature varies in length,
    // up to 72 bytes for P-256 and often 70 or 71, so the buffer is cut to the length the second
    // call reports.
    std::size_t length = 0;
    check(EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) == 1,
          "signature length");
    ZodivevErov::Bytes signature(length);
    check(EVP_DigestSign(context.get(), signature.data(), &length, message.data(),
                         message.size()) == 1,
          "signing");
    signature.resize(length);
    return signature;
}

// ---- Certificates

namespace {

std::uint32_t stringTag(NameString type)
{
    namespace Tag = ZodivevErov::ASN1::UniversalTag;
    switch (type) {
    case NameString::utf8: return Tag::utf8String;
    case NameString::printable: return Tag::printableString;
    case NameString::ia5: return Tag::ia5String;
    case NameString::bmp: return Tag::bmpString;
    case NameString::teletex: return Tag::teletexString;
    }
    return Tag::utf8String;
}

// Name ::= SEQUENCE OF SET OF SEQUENCE { type, value }, one attribute per RDN. Written by our
// own writer because OpenSSL re-encodes names and refuses values that are not valid text.
ZodivevErov::Bytes nameDER(const std::vector<NameEntry>& entries)
{
    namespace DER = ZodivevErov::ASN1::DER;
    std::vector<ZodivevErov::Bytes> rdns;
    for (const NameEntry& entry : entries) {
        // The bytes are stored unconverted under the chosen tag, so a test must supply a bmp value
        // already encoded, and can supply text that is invalid for its type.
        const ZodivevErov::ByteView value(reinterpret_cast<const std::uint8_t*>(entry.value.data()),
                                          entry.value.size());
        rdns.push_back(DER::setOf({DER::sequence(
            {oidDER(entry.oid),
             DER::element(ZodivevErov::ASN1::Identifier::universal(stringTag(entry.type)), false,
                          value)})}));
    }
    return DER::sequence(rdns);
}

// {"a", "b"} becomes "a,b", the list form OpenSSL's extension syntax expects.
std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : ",") + part;
    return text;
}

// Takes ownership of the extension: X509_add_ext stores a copy, so the original is freed here. A
// null from a failed constructor is reported here too, which lets callers pass results straight
// in. Position -1 appends, so extensions keep the order of the calls.
void addExtension(X509* certificate, X509_EXTENSION* extension)
{
    const ExtensionPtr owned(extension);
    check(owned != nullptr && X509_add_ext(certificate, owned.get(), -1) == 1, "extension");
}

// The value uses OpenSSL's configuration syntax. "hash" and "keyid" read the certificates in the
// context, so the subject's public key must already be set.
void addConfigured(X509* certificate, X509V3_CTX& context, int nid, const std::string& value)
{
    addExtension(certificate, X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
}

void addRaw(X509* certificate, const RawExtension& raw)
{
    // The DER is wrapped without being parsed, so unknown or malformed extension values can be
    // added.
    const OctetStringPtr value(ASN1_OCTET_STRING_new());
    check(value && ASN1_OCTET_STRING_set(value.get(), raw.valueDER.data(),
                                         static_cast<int>(raw.valueDER.size())) == 1,
          "extension value");
    addExtension(certificate, X509_EXTENSION_create_by_OBJ(nullptr, object(raw.oid).get(),
                                                           raw.critical ? 1 : 0, value.get()));
}

// QCStatements ::= SEQUENCE OF QCStatement { statementId, statementInfo }
ZodivevErov::Bytes qcStatements(const CertificateSpec& spec)
{
    namespace DER = ZodivevErov::ASN1::DER;
    // The statements keep this fixed order, and only the one for types carries a statementInfo, a
    // nested list of identifiers.
    std::vector<ZodivevErov::Bytes> statements;
    if (spec.qcCompliance) statements.push_back(DER::sequence({oidDER("0.4.0.1862.1.1")}));
    if (spec.qcSSCD) statements.push_back(DER::sequence({oidDER("0.4.0.1862.1.4")}));
    if (!spec.qcTypes.empty()) {
        std::vector<ZodivevErov::Bytes> types;
        for (const auto& type : spec.qcTypes)
            types.push_back(oidDER(type));
        statements.push_back(DER::sequence({oidDER("0.4.0.1862.1.6"), DER::sequence(types)}));
    }
    return DER::sequence(statements);
}

CertificatePtr decodeCertificate(const ZodivevErov::Bytes& der)
{
    // d2i_X509 advances the pointer it is given, so it gets a copy.
    const unsigned char* cursor = der.data();
    CertificatePtr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    check(certificate != nullptr, "issuer certificate decoding");
    return certificate;
}

} // namespace

// Without an issuer the certificate is self-signed: its own key signs it and its subject is
// repeated as the issuer. With one, the issuer's key signs and `spec.key` is only the key being
// certified.
TestCertificate makeCertificate(const CertificateSpec& spec, const TestCertificate* issuer)
{
    const CertificatePtr certificate(X509_new());
    X509* cert = certificate.get();
    const CertificatePtr issuerCertificate = issuer ? decodeCertificate(issuer->der) : nullptr;
    // Placeholder names: the real ones are put in below, after OpenSSL has built the rest.
    const NamePtr subject(X509_NAME_new());
    check(X509_NAME_add_entry_by_txt(subject.get(), "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("placeholder"), -1, -1,
                                     0) == 1,
          "placeholder name");
    check(X509_set_version(cert, X509_VERSION_3) == 1 &&
              ASN1_INTEGER_set_int64(X509_get_serialNumber(cert), spec.serial) == 1 &&
              X509_set_subject_name(cert, subject.get()) == 1 &&
              X509_set_issuer_name(cert, issuerCertificate
                                             ? X509_get_subject_name(issuerCertificate.get())
                                             : subject.get()) == 1 &&
              ASN1_TIME_set(X509_getm_notBefore(cert),
                            static_cast<time_t>(spec.notBefore.time_since_epoch().count())) &&
              ASN1_TIME_set(X509_getm_notAfter(cert),
                            static_cast<time_t>(spec.notAfter.time_since_epoch().count())) &&
              X509_set_pubkey(cert, sharedKey(spec.key)) == 1,
          "certificate fields");

    // Set up after the public key, which "hash" digests. A self-signed certificate stands as its
    // own issuer in the context.
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuerCertificate ? issuerCertificate.get() : cert, cert, nullptr,
                   nullptr, 0);
    // Three cases: unset writes no basicConstraints, false writes "critical,CA:FALSE", and true
    // with a path length of 0 writes "critical,CA:TRUE,pathlen:0".
    if (spec.isCA) {
        std::string value = std::string("critical,CA:") + (*spec.isCA ? "TRUE" : "FALSE");
        if (spec.pathLength) value += ",pathlen:" + std::to_string(*spec.pathLength);
        addConfigured(cert, context, NID_basic_constraints, value);
    }
    if (!spec.keyUsage.empty()) {
        addConfigured(cert, context, NID_key_usage, "critical," + joined(spec.keyUsage));
    }
    if (!spec.extendedKeyUsage.empty()) {
        addConfigured(cert, context, NID_ext_key_usage, joined(spec.extendedKeyUsage));
    }
    if (!spec.policies.empty()) {
        // certificatePolicies ::= SEQUENCE OF PolicyInformation { policyIdentifier }
        std::vector<ZodivevErov::Bytes> policies;
        for (const auto& policy : spec.policies) {
            policies.push_back(ZodivevErov::ASN1::DER::sequence({oidDER(policy)}));
        }
        addRaw(cert, {"2.5.29.32", false, ZodivevErov::ASN1::DER::sequence(policies)});
    }
    if (spec.subjectKeyIdentifier) {
        addConfigured(cert, context, NID_subject_key_identifier, "hash");
    }
    // "keyid" copies the issuer's subject key identifier, so the extension is added only when the
    // issuer has one; a self-signed certificate gets none.
    if (issuerCertificate &&
        X509_get_ext_by_NID(issuerCertificate.get(), NID_subject_key_identifier, -1) >= 0) {
        addConfigured(cert, context, NID_authority_key_identifier, "keyid");
    }
    if (spec.qcCompliance || spec.qcSSCD || !spec.qcTypes.empty()) {
        addRaw(cert, {"1.3.6.1.5.5.7.1.3", false, qcStatements(spec)});
    }
    // Added last and not compared with the ones above, so an identifier already used appears twice
    // in the certificate.
    for (const RawExtension& raw : spec.extraExtensions)
        addRaw(cert, raw);

    const TestKey signer = issuer ? issuer->key : spec.key;
    // This signature value is discarded, but signing makes OpenSSL write matching algorithm
    // identifiers in the TBS and outside it, and every form except PSS keeps them.
    check(X509_sign(cert, sharedKey(signer), EVP_get_digestbyname(spec.signatureDigest.c_str())) >
              0,
          "certificate signing");
    unsigned char* out = nullptr;
    const int length = i2d_X509(cert, &out);
    check(length > 0, "certificate encoding");
    const ZodivevErov::Bytes built(out, out + length);
    OPENSSL_free(out);

    // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }; the
    // names go into the TBS (issuer 3, subject 5 after the version) and it is signed again.
    namespace DER = ZodivevErov::ASN1::DER;
    const auto parsed = ZodivevErov::ASN1::parse(built);
    check(parsed && parsed->children().size() == 3, "certificate parsing");
    std::vector<ZodivevErov::Bytes> tbs;
    // The fields are version, serial, signature algorithm, issuer, validity, subject and so on.
    // The indices below hold because version 3 is written explicitly; a version 1 certificate
    // omits that field and shifts the rest down by one.
    for (const auto& field : parsed->children()[0].children())
        tbs.push_back(field.encodedBytes());
    tbs[5] = nameDER(spec.subject);
    if (issuer) {
        const auto issuerNode = ZodivevErov::ASN1::parse(issuer->der);
        check(issuerNode.has_value(), "issuer parsing");
        // Copies the issuer's encoded subject, so the two names match byte for byte whatever
        // string types they use.
        tbs[3] = issuerNode->children()[0].children()[5].encodedBytes();
    } else {
        tbs[3] = tbs[5];
    }
    ZodivevErov::Bytes algorithm = parsed->children()[1].encodedBytes();
    const bool pss = spec.signatureForm == CertificateSignatureForm::rsaPSS;
    if (pss) {
        algorithm = rsaPSSAlgorithmIdentifier(spec.signatureDigest);
        tbs[2] = algorithm; // the TBS repeats the outer algorithm
    }
    const ZodivevErov::Bytes tbsDER = DER::sequence(tbs);
    const bool rsa = signer.kind == KeyKind::rsa2048 || signer.kind == KeyKind::rsa3072;
    const SignatureScheme scheme = !rsa  ? SignatureScheme::ecdsa
                                   : pss ? SignatureScheme::pss
                                         : SignatureScheme::pkcs1v15;
    // The signature covers exactly the bytes placed in the result, so the TBS must not change
    // after this.
    ZodivevErov::Bytes signature = sign(signer, scheme, spec.signatureDigest, tbsDER);
    // Only the signature value changes form; the algorithm identifier still names ordinary ECDSA.
    if (spec.signatureForm == CertificateSignatureForm::rawECDSA)
        signature = rawECDSAValue(signature, signer.kind);
    // The key returned is the subject's, so the result can be passed as issuer of the next
    // certificate.
    return {DER::sequence({tbsDER, algorithm, DER::bitString(signature)}), spec.key};
}

ZodivevErov::Bytes digestAlgorithmIdentifier(const std::string& digest)
{
    const EVP_MD* md = EVP_get_digestbyname(digest.c_str());
    check(md != nullptr, "digest name");
    unsigned char* out = nullptr;
    // OBJ_nid2obj returns an entry of OpenSSL's built-in table, so only the encoded buffer is
    // freed.
    const int length = i2d_ASN1_OBJECT(OBJ_nid2obj(EVP_MD_get_type(md)), &out);
    check(length > 0, "digest identifier encoding");
    const ZodivevErov::Bytes oid(out, out + length);
    OPENSSL_free(out);
    // The parameters are left out rather than written as NULL: SHA-256 gives 30 0B followed by the
    // 11-byte identifier.
    return ZodivevErov::ASN1::DER::sequence({oid});
}

// Describes the parameters sign() uses for PSS, so the two must change together. The digest
// appears twice, as the message hash and inside the MGF1 identifier, and its size is the salt
// length. The fields are written even for SHA-1, whose values are the standard's defaults.
ZodivevErov::Bytes rsaPSSAlgorithmIdentifier(const std::string& digest)
{
    namespace DER = ZodivevErov::ASN1::DER;
    const EVP_MD* md = EVP_get_digestbyname(digest.c_str());
    check(md != nullptr, "digest name");
    const ZodivevErov::Bytes hash = digestAlgorithmIdentifier(digest);
    // Explicit tagging: the inner element stays whole inside a constructed context-specific one.
    const auto explicitTag = [](std::uint32_t number, const ZodivevErov::Bytes& inner) {
        return DER::constructed(ZodivevErov::ASN1::Identifier::contextSpecific(number), {inner});
    };
    // RSASSA-PSS-params ::= SEQUENCE { hashAlgorithm [0], maskGenAlgorithm [1], saltLength [2] }
    return DER::sequence(
        {oidDER("1.2.840.113549.1.1.10"),
         DER::sequence({explicitTag(0, hash),
                        explicitTag(1, DER::sequence({oidDER("1.2.840.113549.1.1.8"), hash})),
                        explicitTag(2, DER::integer(EVP_MD_get_size(md)))})});
}

// Converts the DER SEQUENCE of r and s into the two numbers side by side at fixed width, as
// big-endian bytes.
ZodivevErov::Bytes rawECDSAValue(const ZodivevErov::Bytes& der, KeyKind kind)
{
    const unsigned char* p = der.data();
    const std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())), &ECDSA_SIG_free);
    check(signature != nullptr, "ECDSA signature decoding");
    // Bytes per number: P-256 gives 64 bytes in total, P-384 gives 96.
    const int half = kind == KeyKind::p256 ? 32 : 48;
    ZodivevErov::Bytes raw(static_cast<std::size_t>(half) * 2);
    // BN_bn2binpad fills with leading zeros, so a 31-byte r still takes 32 bytes and s starts at
    // `half`. A number too large for its half returns -1 and fails the check.
    check(BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), half) == half &&
              BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + half, half) == half,
          "ECDSA signature halves");
    return raw;
}

} // namespace TestSupport
