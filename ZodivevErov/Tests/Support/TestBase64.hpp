#pragma once

#include <string>

#include "ZodivevErov/Bytes.hpp"

namespace TestSupport {

// Standard base64 with padding and no line breaks, for fixtures that carry DER as text.
[[nodiscard]] std::string toBase64(ZodivevErov::ByteView bytes);

} // namespace TestSupport
