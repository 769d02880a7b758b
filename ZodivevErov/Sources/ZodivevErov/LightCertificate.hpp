#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/DistinguishedName.hpp"
#include "ZodivevErov/SignerInfoVerifier.hpp"

namespace ZodivevErov::CMS {

// Qualified-certificate identifiers shared with the inspector, built once on first use.
[[nodiscard]] const ASN1::ObjectIdentifier& oidQcTypeESign();    // 0.4.0.1862.1.6.1
[[nodiscard]] const ASN1::ObjectIdentifier& oidQcTypeESeal();    // 0.4.0.1862.1.6.2
[[nodiscard]] const ASN1::ObjectIdentifier& oidQCPNatural();     // 0.4.0.194112.1.0
[[nodiscard]] const ASN1::ObjectIdentifier& oidQCPLegal();       // 0.4.0.194112.1.1
[[nodiscard]] const ASN1::ObjectIdentifier& oidQCPNaturalQSCD(); // 0.4.0.194112.1.2
[[nodiscard]] const ASN1::ObjectIdentifier& oidQCPLegalQSCD();   // 0.4.0.194112.1.3

// Our shallow reading of one DER X.509 certificate: the encoding, what signature checks need,
// the names, validity, serial and a handful of extension facts. Everything else is ignored.
// A plain value, never changed after construction.
class LightCertificate {
public:
    // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }.
    // Absent when the certificate, its TBSCertificate, serial number or names cannot be read;
    // any other unreadable part is left empty or absent while the rest is read.
    [[nodiscard]] static std::optional<LightCertificate> make(const ASN1::Node& certNode);

    Bytes der;                                   // the certificate node's encoding as received
    std::string sha256Hex;                       // SHA-256 of `der`, lower-case hex
    Bytes tbsBytes;                              // the TBSCertificate's whole encoding
    std::optional<Bytes> certSignatureAlgorithm; // the AlgorithmIdentifier's encoding as read
    std::optional<Bytes> certSignatureBits;      // signatureValue without its bit-count octet
    std::optional<DistinguishedName> subject;
    std::optional<DistinguishedName> issuer;
    Bytes subjectDER;
    Bytes issuerDER;
    std::map<ASN1::ObjectIdentifier, std::string> subjectAttributes; // first text of each type
    std::map<ASN1::ObjectIdentifier, std::string> issuerAttributes;
    Bytes spkiBitStringBytes; // same octets as publicKey->bits; empty without a key
    std::optional<std::chrono::sys_seconds> notBefore;
    std::optional<std::chrono::sys_seconds> notAfter;
    Bytes serial; // INTEGER content as encoded (a leading 0x00 stays)
    std::optional<SignerInfoVerifier::PublicKey> publicKey;
    bool isCertificateAuthority = false;
    std::optional<std::int64_t> pathLenConstraint;
    bool isOCSPSigning = false;
    bool isTimeStamping = false; // extendedKeyUsage contains id-kp-timeStamping
    std::vector<ASN1::ObjectIdentifier> policies;
    bool isQcCompliance = false;
    bool isQcSSCD = false;
    std::vector<ASN1::ObjectIdentifier> qcTypes;
    std::optional<Bytes> subjectKeyIdentifier;
    // The fullName URIs of the cRLDistributionPoints extension, in order.
    std::vector<std::string> crlDistributionPoints;

    // Name getters, computed on each call: the first PrintableString, UTF8String or IA5String
    // value of the distinguished name, else the attribute map.
    [[nodiscard]] std::optional<std::string> commonName() const;       // CN, else O
    [[nodiscard]] std::optional<std::string> issuerCommonName() const; // issuer CN, else O
    [[nodiscard]] std::optional<std::string> organizationName() const;
    [[nodiscard]] std::vector<std::string> organizationalUnitNames() const;
    [[nodiscard]] std::optional<std::string> stateOrProvinceName() const;
    [[nodiscard]] std::optional<std::string> localityName() const;
    [[nodiscard]] std::optional<std::string> organizationIdentifier() const;
    // Whether the certificate belongs to a legal person (an electronic seal), by its
    // qualified-certificate statements, policies and names.
    [[nodiscard]] bool isElectronicSeal() const;
    // An electronic seal with QcCompliance or any certificate policy.
    [[nodiscard]] bool isRegulatedSwissSeal() const;

    // The text of the first attribute of `type` whose value is a PrintableString, UTF8String or
    // IA5String with non-empty text; absent when there is none.
    [[nodiscard]] static std::optional<std::string>
    extractAttribute(const ASN1::ObjectIdentifier& type, const DistinguishedName& name);

    // The uniformResourceIdentifier entries of the fullName of a DistributionPointName
    // (the [0] distributionPoint field of a DistributionPoint or IssuingDistributionPoint);
    // empty for a name relative to the CRL issuer or a fullName without URIs.
    [[nodiscard]] static std::vector<std::string>
    distributionPointURIs(const ASN1::Node& distributionPoint);

private:
    LightCertificate() = default;
};

} // namespace ZodivevErov::CMS
