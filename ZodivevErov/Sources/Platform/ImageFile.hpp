#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ZodivevErov/Image.hpp"

// Decoding of photographs and scans over gdk-pixbuf. Nothing outside Platform/ includes
// gdk-pixbuf or GLib headers.
namespace Platform {

// The largest image, in pixels, that decodeImageFile reads, judged from the size the file
// declares before any pixel is decoded.
inline constexpr std::int64_t maxImageFilePixels = std::int64_t{1} << 27;

// Whether the bytes are an ISO base media file whose leading "ftyp" box names a HEIF image
// brand, as its major brand or among its compatible brands: the test that sends a file to the
// HEIF decoder. Reads nothing past the bytes given.
[[nodiscard]] bool isHEIF(std::span<const std::uint8_t> bytes);

// A PNG, JPEG or HEIF/HEIC file decoded into a premultiplied image, turned upright by its
// embedded orientation and reduced so that its longer side is at most `maxPixelSize` (never
// enlarged). The format is chosen from the leading bytes and only that format's decoder sees the
// file, so no other installed loader (SVG, TIFF, ICO, ...) ever reads a user's image. Absent for
// any other format, a file its decoder refuses, and a declared size above maxImageFilePixels.
[[nodiscard]] std::optional<ZodivevErov::Image> decodeImageFile(std::span<const std::uint8_t> bytes,
                                                                int maxPixelSize);

} // namespace Platform
