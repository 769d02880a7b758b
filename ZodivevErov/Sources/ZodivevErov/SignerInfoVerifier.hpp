#pragma once

#include <cstdint>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Bytes.hpp"

namespace ZodivevErov::SignerInfoVerifier {

// The octets of a DER length field: one octet up to 127, else 0x80 plus the count of the
// big-endian length octets that follow (no leading zero octets).
[[nodiscard]] Bytes derLength(std::uint64_t length);

} // namespace ZodivevErov::SignerInfoVerifier
