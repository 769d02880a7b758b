#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ZodivevErov/Image.hpp"

// PNG decoding over libpng. Nothing outside Platform/ includes libpng headers.
namespace Platform {

// The widest and tallest image decodePNG accepts.
inline constexpr int maxPNGSide = 4096;

// Decodes a PNG of any colour type and bit depth into premultiplied ARGB32 (16-bit samples
// keep their high byte; gamma and colour-profile chunks are ignored). Absent for anything libpng
// refuses, for a truncated image and for an image wider or taller than maxPNGSide, which is
// refused from its header before any pixel memory is allocated. Never throws except
// std::bad_alloc; never writes to the standard streams.
[[nodiscard]] std::optional<ZodivevErov::Image> decodePNG(std::span<const std::uint8_t> png);

} // namespace Platform
