#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/LightCertificate.hpp"
#include "ZodivevErov/SealKind.hpp"

namespace ZodivevErov::SignedCMS {

// ---- DER lengths, times and digests
// Stateless services shared by every certificate, CMS, OCSP and CRL reader. None throws.

// Digest identifiers, built once on first use.
[[nodiscard]] const ASN1::ObjectIdentifier& oidSHA1();   // 1.3.14.3.2.26
[[nodiscard]] const ASN1::ObjectIdentifier& oidSHA224(); // 2.16.840.1.101.3.4.2.4
[[nodiscard]] const ASN1::ObjectIdentifier& oidSHA256(); // 2.16.840.1.101.3.4.2.1
[[nodiscard]] const ASN1::ObjectIdentifier& oidSHA384(); // 2.16.840.1.101.3.4.2.2
[[nodiscard]] const ASN1::ObjectIdentifier& oidSHA512(); // 2.16.840.1.101.3.4.2.3

// The DER object at the start of a zero-padded buffer (a PDF /Contents value), cut to the length
// its outer header declares (one to four length octets). The whole input when the header is
// indefinite, longer than four octets or declares more than the buffer holds. The view lies
// within `bytes`.
[[nodiscard]] ByteView trimmedToOuterLength(ByteView bytes);

// Content octets of a primitive node; for a constructed node (BER constructed OCTET STRING) the
// octets of its children joined in order. The tag is not examined; never fails.
[[nodiscard]] Bytes octetStringBytes(const ASN1::Node& node);

// UTCTime or GeneralizedTime under DER rules, fractional seconds dropped; a primitive
// GeneralizedTime that breaks DER goes through `parseGeneralizedTimeString`. Absent otherwise.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parseASN1Time(const ASN1::Node& node);

// Lenient GeneralizedTime: fourteen ASCII digits, optionally "." and anything, then a final
// "Z". Fields out of range carry over (month 13 is January of the next year). Absent for any
// other form (offsets, no seconds, a comma as decimal sign, no final Z).
[[nodiscard]] std::optional<std::chrono::sys_seconds>
parseGeneralizedTimeString(std::string_view text);

// SHA-1, SHA-224, SHA-256, SHA-384 or SHA-512 of the data by identifier; absent for any other.
[[nodiscard]] std::optional<Bytes> digest(ByteView data, const ASN1::ObjectIdentifier& algorithm);
// The same over data in parts, hashed in one pass without joining them.
[[nodiscard]] std::optional<Bytes> digest(std::span<const ByteView> parts,
                                          const ASN1::ObjectIdentifier& algorithm);

// "SHA-256" and the like for the five digests, "none" when absent, else the dotted form.
[[nodiscard]] std::string name(const std::optional<ASN1::ObjectIdentifier>& algorithm);

// Element 0 of an AlgorithmIdentifier as an object identifier; absent when the node is
// primitive, empty or element 0 does not decode.
[[nodiscard]] std::optional<ASN1::ObjectIdentifier> algorithmOID(const ASN1::Node& node);

// ---- CMS facts, coverage, time-stamp tokens and seal-time checks

// CMS content types and attribute types, built once on first use.
[[nodiscard]] const ASN1::ObjectIdentifier& oidSignedData();           // 1.2.840.113549.1.7.2
[[nodiscard]] const ASN1::ObjectIdentifier& oidData();                 // 1.2.840.113549.1.7.1
[[nodiscard]] const ASN1::ObjectIdentifier& oidTSTInfo();              // ...1.9.16.1.4
[[nodiscard]] const ASN1::ObjectIdentifier& oidContentType();          // 1.2.840.113549.1.9.3
[[nodiscard]] const ASN1::ObjectIdentifier& oidMessageDigest();        // 1.2.840.113549.1.9.4
[[nodiscard]] const ASN1::ObjectIdentifier& oidSigningCertificate();   // ...1.9.16.2.12
[[nodiscard]] const ASN1::ObjectIdentifier& oidSigningCertificateV2(); // ...1.9.16.2.47

// The digests a newly embedded signature or time stamp may use: SHA-256, SHA-384, SHA-512.
[[nodiscard]] const std::set<ASN1::ObjectIdentifier>& sealDigests();

// What a SignedData or an RFC 3161 time-stamp token states, read without binding its signer.
struct Facts {
    bool isTimeStampToken = false; // the encapsulated content is a TSTInfo
    // of the first SignerInfo of the last SET among the SignedData's elements
    std::optional<ASN1::ObjectIdentifier> digestAlgorithm;
    std::optional<Bytes> messageDigest;
    bool hasSigningCertificateV2 = false;
    // time-stamp token only
    std::optional<ASN1::ObjectIdentifier> imprintAlgorithm;
    std::optional<Bytes> imprint;
    std::optional<Bytes> tstInfoBytes; // what the token's messageDigest is taken over
    std::optional<std::chrono::sys_seconds> genTime;
    // id-data content carried inside the SignedData (not detached)
    std::optional<Bytes> encapDataContent;
};

// The facts of a ContentInfo holding a SignedData (cut to its outer length first). Absent when
// the bytes are no such thing or the SignedData has fewer than four elements.
[[nodiscard]] std::optional<Facts> facts(ByteView bytes);

// Whether the CMS covers `content`: true when it does, false for a proven mismatch, absent when
// it cannot be decided. `subFilter` is the PDF sub-filter name without its slash. Where the
// signer must be bound, `bytes` must already be cut to their outer length.
[[nodiscard]] std::optional<bool> covers(ByteView bytes, ByteView content,
                                         std::string_view subFilter,
                                         const std::vector<CMS::LightCertificate>& extraCerts);
// What `covers` answers, and the signer when it had to bind one to decide (a CMS without
// signed attributes, or one carrying the SHA-1 of the content without a message digest).
struct Coverage {
    std::optional<bool> covered;
    std::optional<CMS::LightCertificate> signer;
};
// `covers` over content in parts (a byte range's views), hashed in one pass.
[[nodiscard]] Coverage coverage(ByteView bytes, std::span<const ByteView> contentParts,
                                std::string_view subFilter,
                                const std::vector<CMS::LightCertificate>& extraCerts);

struct VerifiedTimeStamp {
    std::chrono::sys_seconds genTime;
    CMS::LightCertificate signer;
    std::vector<CMS::LightCertificate> certificates; // the token's own
};

// The token's time, signer and certificates when its imprint covers `expectedImprintData`, its
// signature covers its TSTInfo and its signer is among its own certificates; else absent. Who
// the signer is (a time-stamping authority or not) is the caller's question.
[[nodiscard]] std::optional<VerifiedTimeStamp> verifyTimeStampToken(ByteView token,
                                                                    ByteView expectedImprintData);

// Before a returned seal is embedded: the facts of `cms` when it is a detached SignedData
// (`signature`) or a time-stamp token (`documentTimestamp`) with one signer, an allowed digest,
// a digest or imprint of exactly `content`, a signer bound among its own certificates and
// unambiguous signed attributes. Throws SigningError::pdf with a message beginning "signature
// does not match this document, nothing embedded: " otherwise.
[[nodiscard]] Facts requireCovers(ByteView cms, ByteView content, SealKind kind);

} // namespace ZodivevErov::SignedCMS
