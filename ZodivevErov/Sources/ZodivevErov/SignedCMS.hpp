#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Bytes.hpp"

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

// "SHA-256" and the like for the five digests, "none" when absent, else the dotted form.
[[nodiscard]] std::string name(const std::optional<ASN1::ObjectIdentifier>& algorithm);

// Element 0 of an AlgorithmIdentifier as an object identifier; absent when the node is
// primitive, empty or element 0 does not decode.
[[nodiscard]] std::optional<ASN1::ObjectIdentifier> algorithmOID(const ASN1::Node& node);

} // namespace ZodivevErov::SignedCMS
