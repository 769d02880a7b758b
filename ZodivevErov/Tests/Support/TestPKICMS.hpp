#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Support/TestPKI.hpp"
#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Bytes.hpp"

// CMS SignedData and RFC 3161 time-stamp tokens assembled by our DER writer and signed through
// the OpenSSL C API, so that every shape the readers meet can be made on purpose: attributes out
// of DER order, indefinite lengths, raw r||s ECDSA, RSA-PSS, two signers and broken attributes.
// Certificates and keys come from TestPKI; every function throws std::runtime_error when OpenSSL
// refuses a step.
namespace TestSupport {

using ZodivevErov::Bytes;
using ZodivevErov::ASN1::ObjectIdentifier;

enum class SignatureForm {
    standard, // PKCS#1 v1.5 (rsaEncryption) or DER ECDSA, by the key
    rsaPSS,   // RSASSA-PSS with MGF1 and salt of the digest's length, parameters written out
    rawECDSA, // ECDSA stored as r||s
};

enum class SignerIdentifierForm { issuerAndSerialNumber, subjectKeyIdentifier };

enum class SigningCertificateForm { none, v1, v2 };

// Which encoding of the signed attributes the signature is made over.
enum class SignedOrder { asStored, derSorted };

struct SignedDataSpec {
    TestCertificate signer; // its `key` signs, which may be made not to match on purpose
    // What the messageDigest attribute hashes and, without signed attributes, what is signed.
    Bytes content;
    // False puts `content` into eContent.
    bool detached = true;
    ObjectIdentifier contentType{1, 2, 840, 113549, 1, 7, 1};
    // Written in place of the encapContentInfo made from `contentType` and `content`.
    std::optional<Bytes> encapsulatedContentInfo;
    std::string digest = "SHA256"; // digestAlgorithm and the signature's hash
    SignatureForm signatureForm = SignatureForm::standard;
    SignerIdentifierForm signerIdentifier = SignerIdentifierForm::issuerAndSerialNumber;

    bool signedAttributes = true;
    // Standard attributes, in this order: contentType, signingTime, messageDigest, then the
    // signing-certificate attribute, revocation information and `extraSignedAttributes`.
    std::chrono::sys_seconds signingTime = utc(2024, 3, 1);
    SigningCertificateForm signingCertificate = SigningCertificateForm::v2;
    std::string signingCertificateDigest = "SHA256"; // v2 writes the algorithm unless SHA-256
    bool wrongSigningCertificateHash = false;
    std::vector<Bytes> ocspResponses; // adbe-revocationInfoArchival, when either list is filled
    std::vector<Bytes> crls;
    std::vector<Bytes> extraSignedAttributes; // whole Attribute encodings
    // Exactly these Attribute encodings in place of every standard one.
    std::optional<std::vector<Bytes>> signedAttributesOverride;
    std::optional<Bytes> messageDigestOverride;
    // Store the attributes in the reverse of DER order (the reversal of the sorted list).
    bool attributesOutOfDEROrder = false;
    SignedOrder signedOrder = SignedOrder::asStored;
    // ContentInfo, SignedData, the signed attribute set's first attribute and the certificate
    // set with indefinite lengths.
    bool indefiniteLengths = false;

    // The [0] certificates: the signer's first when `includeSignerCertificate`, then these.
    bool includeSignerCertificate = true;
    std::vector<Bytes> certificates;
    std::vector<Bytes> signatureTimeStampTokens;   // unsigned attribute, one value each
    bool secondSignerInfo = false;                 // the same SignerInfo twice
    std::vector<Bytes> trailingSignedDataElements; // after signerInfos
};

// A ContentInfo holding the SignedData.
[[nodiscard]] Bytes makeSignedData(const SignedDataSpec& spec);

struct TimeStampSpec {
    TestCertificate authority;
    Bytes imprintData; // hashed into the message imprint
    std::string imprintDigest = "SHA256";
    std::string digest = "SHA256"; // the token signer's digest
    std::chrono::sys_seconds genTime = utc(2024, 3, 1, 12);
    bool includeAuthorityCertificate = true;
    SigningCertificateForm signingCertificate = SigningCertificateForm::v2;
    std::optional<Bytes> messageDigestOverride;
};

// A detached signature of `content` as `openssl cms -sign -binary -stream -outform DER` writes
// it: indefinite-length BER from the outer ContentInfo down (it starts 30 80), the signer's
// certificate included, the attributes OpenSSL adds by default, and the signing time given here
// in place of the clock's.
[[nodiscard]] Bytes makeStreamedSignedData(const TestCertificate& signer, const Bytes& content,
                                           std::chrono::sys_seconds signingTime = utc(2024, 3, 1));

// A detached SHA-256 signature as a CMS signer made with OpenSSL's own CMS_sign flags writes it
// (CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP): contentType, signingTime and messageDigest, with
// signing-certificate-v2 too when `cades`; the signer's certificate included.
[[nodiscard]] Bytes makeOpenSSLSignedData(const TestCertificate& signer,
                                          ZodivevErov::ByteView content,
                                          std::chrono::sys_seconds signingTime, bool cades);

// The CMS as a /Contents placeholder of `reservedSize` octets holds it once written in: followed
// by zero octets up to that size. Throws std::logic_error when the CMS does not fit.
[[nodiscard]] Bytes zeroPadded(const Bytes& cms, std::size_t reservedSize);

// A bare time-stamp token (the ContentInfo of a TimeStampResp's timeStampToken).
[[nodiscard]] Bytes makeTimeStampToken(const TimeStampSpec& spec);

// A detached SHA-256 signature of `content` by the RSA signer of `cmsTestIdentities`.
[[nodiscard]] SignedDataSpec detachedSignature(const Bytes& content);
// A SHA-256 token over `data` by the time-stamping authority of `cmsTestIdentities`.
[[nodiscard]] TimeStampSpec timeStampOver(const Bytes& data);
// The bytes with their last octet changed.
[[nodiscard]] Bytes withLastByteChanged(Bytes bytes);

// Attribute ::= SEQUENCE { attrType, attrValues SET OF } with the values in the given order.
[[nodiscard]] Bytes signedAttribute(const ObjectIdentifier& type, const std::vector<Bytes>& values);

// A CA and certificates it issued (each with the key that signs with it), made once per process.
struct CMSTestIdentities {
    TestCertificate ca;            // ECDSA P-384, self-signed
    TestCertificate rsa;           // RSA 2048, serial 2
    TestCertificate ecP256;        // serial 3
    TestCertificate ecP384;        // serial 4
    TestCertificate timeStamping;  // ECDSA P-256, critical id-kp-timeStamping, serial 5
    TestCertificate rsaSameSerial; // another subject, same issuer and serial as `rsa`
};
[[nodiscard]] const CMSTestIdentities& cmsTestIdentities();

// The digest of the data by OpenSSL name ("SHA256").
[[nodiscard]] Bytes digestOf(const Bytes& data, const std::string& digest);

} // namespace TestSupport
