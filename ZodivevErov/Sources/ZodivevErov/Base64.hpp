#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ZodivevErov/Bytes.hpp"

namespace ZodivevErov {

// Strict standard base64 (RFC 4648 section 4): the length is a multiple of four, every
// character is in the alphabet, "=" only as one or two final pad characters, and the bits that
// padding leaves over are zero. No white space or line breaks. Absent on any violation.
[[nodiscard]] std::optional<Bytes> decodeBase64(std::string_view text);

// Standard base64 with "=" padding and no line breaks; `decodeBase64` reads it back.
[[nodiscard]] std::string encodeBase64(ByteView bytes);

} // namespace ZodivevErov
