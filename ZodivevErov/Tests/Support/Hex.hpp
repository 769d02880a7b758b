#pragma once

#include <string>
#include <string_view>

#include "ZodivevErov/Bytes.hpp"

// Hexadecimal test data, so that vectors can be written as they are published.
namespace TestSupport {

// Bytes of a hexadecimal text; blanks between digits are allowed. Throws std::invalid_argument
// on any other character or an odd number of digits, so that a typo in a vector fails loudly.
[[nodiscard]] ZodivevErov::Bytes fromHex(std::string_view hex);

// Lower-case hexadecimal digits of the bytes, without separators.
[[nodiscard]] std::string toHex(ZodivevErov::ByteView bytes);

} // namespace TestSupport
