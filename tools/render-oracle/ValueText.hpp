#pragma once

#include <string>

#include "ZodivevErov/PDFValue.hpp"

// PDF values written back as object text, for updates that rewrite objects they read.
namespace RenderOracle {

// The value as PDF text: strings in hexadecimal, reals with up to six decimals, names with every
// byte that is no regular character escaped as #xx. A stream's mark (Revision.hpp) is left out.
[[nodiscard]] std::string valueText(const ZodivevErov::PDFValue& value);

// "N 0 R".
[[nodiscard]] std::string refText(std::int64_t number);

} // namespace RenderOracle
