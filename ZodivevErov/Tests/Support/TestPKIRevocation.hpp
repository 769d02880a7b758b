#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Support/TestPKI.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/LightCertificate.hpp"

// OCSP responses and CRLs issued at fixed times through the OpenSSL C API, for the revocation
// readers' tests, by certificates made with TestPKI. Every function throws std::runtime_error
// when OpenSSL refuses a step.
namespace TestSupport {

using ZodivevErov::Bytes;
using Instant = std::chrono::sys_seconds;

enum class IssuedStatus { good, revoked, unknown };

struct OCSPSingleSpec {
    Bytes subject; // certificate asked about
    Bytes issuer;  // its issuer, whose name and key the CertID hashes
    std::string certIDDigest = "SHA1";
    // INTEGER content octets written as the CertID serial in place of the subject's serial.
    std::optional<Bytes> serialContent;
    IssuedStatus status = IssuedStatus::good;
    Instant revokedAt{};
    Instant thisUpdate{};
    std::optional<Instant> nextUpdate;
};

struct OCSPResponseSpec {
    TestCertificate signer;
    bool responderByKey = false;
    Instant producedAt{};
    std::vector<OCSPSingleSpec> responses;
    std::vector<Bytes> certificates; // the certs field, in this order (the signer is not added)
    std::string signatureDigest = "SHA256";
    bool rawECDSASignature = false; // store an ECDSA signature as r||s instead of DER
};

// A successful OCSPResponse carrying a BasicOCSPResponse.
[[nodiscard]] Bytes makeOCSPResponse(const OCSPResponseSpec& spec);

// An OCSPResponse with the given non-successful status and no responseBytes.
[[nodiscard]] Bytes makeUnsuccessfulOCSPResponse(int status);

struct CRLEntrySpec {
    Bytes serialContent; // INTEGER content octets as written
    Instant revokedAt{};
};

struct IssuingDistributionPointSpec {
    std::vector<std::string> uris; // fullName URIs; none leaves the distribution point out
    bool onlyUserCerts = false;
    bool onlyCACerts = false;
    bool onlyAttributeCerts = false;
    bool onlySomeReasons = false;
    bool indirectCRL = false;
};

struct CRLSpec {
    TestCertificate issuer;
    bool version2 = true; // false leaves the version field out
    Instant thisUpdate{};
    std::optional<Instant> nextUpdate;
    std::vector<CRLEntrySpec> revoked; // in this order, not sorted
    bool deltaIndicator = false;
    std::optional<IssuingDistributionPointSpec> issuingDistributionPoint;
    bool unknownCriticalExtension = false;
    std::string signatureDigest = "SHA256";
    bool rawECDSASignature = false;
};

[[nodiscard]] Bytes makeCRL(const CRLSpec& spec);

// A CRL distribution points extension (2.5.29.31) for CertificateSpec::extraExtensions, one
// distribution point per URI, each named by its fullName.
[[nodiscard]] RawExtension crlDistributionPoints(const std::vector<std::string>& uris);

// A small PKI shared by the revocation tests: three CAs, leaves with and without a leading zero
// in their serial, at fixed times.
struct RevocationPKI {
    TestCertificate ca;
    TestCertificate otherCA;
    TestCertificate rsaCA;
    TestCertificate leaf;      // serial 0x8F1234: content 00 8F 12 34
    TestCertificate plainLeaf; // serial 0x1234: content 12 34
    TestCertificate rsaLeaf;   // issued by rsaCA

    // The shared instance (made once per process).
    static const RevocationPKI& shared();

    // An OCSP responder certificate issued by `issuer` with the given extended key usages and
    // validity.
    static TestCertificate responder(const TestCertificate& issuer,
                                     std::vector<std::string> extendedKeyUsage,
                                     std::chrono::sys_seconds notBefore,
                                     std::chrono::sys_seconds notAfter);
};

// The certificate model's reading of a test certificate; throws when it does not read.
[[nodiscard]] ZodivevErov::CMS::LightCertificate light(const TestCertificate& certificate);
[[nodiscard]] ZodivevErov::CMS::LightCertificate light(const ZodivevErov::Bytes& der);

// The "Label: value" lines of `openssl ... -text` output whose label is one of `labels`, in
// order, with the surrounding white space removed.
using LabelledLines = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] LabelledLines labelledLines(const std::string& text,
                                          const std::set<std::string>& labels);

// The time as `openssl ... -text` prints it: "Nov 14 22:13:20 2023 GMT".
[[nodiscard]] std::string opensslTimeText(std::chrono::sys_seconds time);

} // namespace TestSupport
