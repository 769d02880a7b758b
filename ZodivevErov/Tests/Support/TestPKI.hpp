#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/SignerInfoVerifier.hpp"

#include "Support/Hex.hpp"

// Keys, certificates and DER fixtures for the certificate and signature tests, made at fixed
// times by our own code over the OpenSSL C API.
namespace TestSupport {

// A point in time from calendar fields (UTC).
[[nodiscard]] std::chrono::sys_seconds utc(int year, int month, int day, int hour = 0,
                                           int minute = 0, int second = 0);

enum class KeyKind { rsa2048, rsa3072, p256, p384 };

// A key pair, generated once per process for each (kind, index) and shared afterwards, since
// RSA generation is slow. Different indexes give different keys.
struct TestKey {
    KeyKind kind = KeyKind::p256;
    int index = 0;
};

// The DER SubjectPublicKeyInfo of the key.
[[nodiscard]] ZodivevErov::Bytes subjectPublicKeyInfo(TestKey key);
// The private key as DER in the algorithm's own form, for fixtures signed outside this file.
[[nodiscard]] ZodivevErov::Bytes privateKeyDER(TestKey key);
// The private key as PKCS#8 PrivateKeyInfo DER.
[[nodiscard]] ZodivevErov::Bytes privateKeyPKCS8(TestKey key);
// The key as a certificate carries it: algorithm identifier and BIT STRING octets.
[[nodiscard]] ZodivevErov::SignerInfoVerifier::PublicKey publicKeyOf(TestKey key);

enum class SignatureScheme { pkcs1v15, pss, ecdsa };
// A signature over `message` with digest "SHA1", "SHA224", "SHA256", "SHA384" or "SHA512".
// PSS uses a salt as long as the digest and MGF1 with the same digest; ECDSA gives DER.
[[nodiscard]] ZodivevErov::Bytes sign(TestKey key, SignatureScheme scheme,
                                      const std::string& digest, ZodivevErov::ByteView message);

// String types a name value can be written in; the value's octets are taken as given (so a
// UTF8String may hold invalid UTF-8 and a BMPString needs UTF-16BE octets).
enum class NameString { utf8, printable, ia5, bmp, teletex };

struct NameEntry {
    std::string oid; // dotted, for example "2.5.4.3"
    std::string value;
    NameString type = NameString::utf8;
};

// An extension written as given: identifier, critical flag and the DER of its value.
struct RawExtension {
    std::string oid;
    bool critical = false;
    ZodivevErov::Bytes valueDER;
};

// How the issuer's signature over a certificate is written.
enum class CertificateSignatureForm {
    standard, // PKCS#1 v1.5 or DER ECDSA, by the issuer's key
    rsaPSS,   // RSASSA-PSS, salt as long as the digest, parameters written out
    rawECDSA, // ECDSA stored as r||s
};

struct CertificateSpec {
    std::vector<NameEntry> subject{{"2.5.4.3", "Test Leaf"}}; // one RDN per entry
    TestKey key;
    std::int64_t serial = 1;
    std::chrono::sys_seconds notBefore = utc(2024, 1, 1);
    std::chrono::sys_seconds notAfter = utc(2030, 1, 1);
    std::optional<bool> isCA;          // basicConstraints when set
    std::optional<int> pathLength;     // with isCA
    std::vector<std::string> keyUsage; // OpenSSL names: "digitalSignature", "keyCertSign", ...
    std::vector<std::string> extendedKeyUsage; // dotted identifiers
    std::vector<std::string> policies;         // dotted identifiers
    bool qcCompliance = false;
    bool qcSSCD = false;
    std::vector<std::string> qcTypes; // dotted identifiers, for example "0.4.0.1862.1.6.2"
    bool subjectKeyIdentifier = true;
    std::vector<RawExtension> extraExtensions;
    std::string signatureDigest = "SHA256";
    CertificateSignatureForm signatureForm = CertificateSignatureForm::standard;
};

struct TestCertificate {
    ZodivevErov::Bytes der;
    TestKey key;
};

// The AlgorithmIdentifier of a digest ("SHA256"), parameters absent.
[[nodiscard]] ZodivevErov::Bytes digestAlgorithmIdentifier(const std::string& digest);
// The AlgorithmIdentifier of RSASSA-PSS with `digest`, MGF1 of the same digest and a salt as long
// as the digest.
[[nodiscard]] ZodivevErov::Bytes rsaPSSAlgorithmIdentifier(const std::string& digest);
// A DER ECDSA-Sig-Value as r||s, each half as long as the key's field.
[[nodiscard]] ZodivevErov::Bytes rawECDSAValue(const ZodivevErov::Bytes& der, KeyKind kind);

// A certificate for `spec`, signed by `issuer` (its subject becomes the issuer name) or, when
// `issuer` is null, self-signed.
[[nodiscard]] TestCertificate makeCertificate(const CertificateSpec& spec,
                                              const TestCertificate* issuer = nullptr);

} // namespace TestSupport
