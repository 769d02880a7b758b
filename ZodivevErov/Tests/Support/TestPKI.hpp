#pragma once

#include <string>
#include <string_view>

#include "ZodivevErov/Bytes.hpp"

// Keys, certificates and DER fixtures for the certificate and signature tests, made at fixed
// times by our own code over the OpenSSL C API.
namespace TestSupport {

// "30 03 02 01 05" or "3003020105" to bytes; spaces are ignored. Throws std::invalid_argument on
// an odd digit count or a non-hex character.
[[nodiscard]] ZodivevErov::Bytes fromHex(std::string_view hex);
// Lower-case hex without separators.
[[nodiscard]] std::string toHex(ZodivevErov::ByteView bytes);

} // namespace TestSupport
