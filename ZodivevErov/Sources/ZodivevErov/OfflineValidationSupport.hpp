#pragma once

#include <optional>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/DistinguishedName.hpp"
#include "ZodivevErov/SignerInfoVerifier.hpp"

// Steps that the OCSP, CRL and security-store readers share. Internal to OfflineValidation.
namespace ZodivevErov::OfflineValidation::Support {

// BIT STRING content after its unused-bits octet; absent unless the node is primitive, not
// empty and that octet is 0 (the tag is not examined).
[[nodiscard]] std::optional<Bytes> wholeOctetBits(const ASN1::Node& node);

// The octets without their leading 0x00 octets: serial numbers compare this way.
[[nodiscard]] Bytes withoutLeadingZeros(ByteView octets);

// Whether two names are the same: as distinguished-name values when both could be read, else
// by their encodings (which must not be empty).
[[nodiscard]] bool sameName(const std::optional<DistinguishedName>& a, ByteView aDER,
                            const std::optional<DistinguishedName>& b, ByteView bDER);

// Verifies `signature` over `message` with `key` under the signature algorithm node as read. An
// EC key gets one more try with the signature converted from raw r||s to DER.
[[nodiscard]] bool verifies(const ASN1::Node& signatureAlgorithm,
                            const SignerInfoVerifier::PublicKey& key, ByteView message,
                            ByteView signature);

} // namespace ZodivevErov::OfflineValidation::Support
