#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/DistinguishedName.hpp"

// Steps that the certificate, CMS, OCSP, CRL and security-store readers share, written once.
// Internal to the CMS and certificate layer.
namespace ZodivevErov::ValidationSupport {

// The element at `index` of `parent` decoded as an OBJECT IDENTIFIER; absent when there is no
// such element or it is no identifier.
[[nodiscard]] std::optional<ASN1::ObjectIdentifier> childOID(const ASN1::Node& parent,
                                                             std::size_t index);

// BIT STRING content after its unused-bits octet; absent unless the node is primitive, not
// empty and that octet is 0 (the tag is not examined).
[[nodiscard]] std::optional<Bytes> wholeOctetBits(const ASN1::Node& node);

// The octets without their leading 0x00 octets, a view into `octets`: serial numbers compare
// this way.
[[nodiscard]] ByteView withoutLeadingZeros(ByteView octets);

// Whether two serial numbers are equal once leading zero octets are removed from both.
[[nodiscard]] bool sameSerial(ByteView a, ByteView b);

// Whether two names are the same: as distinguished-name values when both could be read, else
// by their encodings (`aDER` must not be empty).
[[nodiscard]] bool sameName(const std::optional<DistinguishedName>& a, ByteView aDER,
                            const std::optional<DistinguishedName>& b, ByteView bDER);

// Two hexadecimal digits per octet, in lower or upper case.
[[nodiscard]] std::string lowerHex(ByteView bytes);
using ByteText::upperHex;

} // namespace ZodivevErov::ValidationSupport
