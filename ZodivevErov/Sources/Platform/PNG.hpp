#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ZodivevErov/Image.hpp"

// PNG decoding and encoding over libpng. Nothing outside Platform/ includes libpng headers.
namespace Platform {

// The widest and tallest image decodePNG accepts.
inline constexpr int maxPNGSide = 4096;

// Decodes a PNG of any colour type and bit depth into premultiplied ARGB32 (16-bit samples
// keep their high byte; gamma and colour-profile chunks are ignored). Absent for anything libpng
// refuses, for a truncated image and for an image wider or taller than maxPNGSide, which is
// refused from its header before any pixel memory is allocated. Never throws except
// std::bad_alloc; never writes to the standard streams.
[[nodiscard]] std::optional<ZodivevErov::Image> decodePNG(std::span<const std::uint8_t> png);

// One uncompressed text chunk (tEXt): a keyword of 1 to 79 printable Latin-1 characters and its
// Latin-1 text.
struct PNGText {
    std::string keyword;
    std::string text;
};

// Encodes the image as an 8-bit RGBA PNG (colour un-premultiplied, rounded to nearest; fully
// transparent pixels are written as transparent black), non-interlaced, with libpng's default
// compression and filters and no chunk but IHDR, the texts' tEXt chunks in their order before
// the image data, IDAT and IEND, so the same pixels and texts give the same bytes for one set of
// libpng and zlib versions. Absent when libpng fails, a keyword it refuses included.
[[nodiscard]] std::optional<std::vector<std::uint8_t>>
encodePNG(const ZodivevErov::Image& image, const std::vector<PNGText>& texts = {});

// The uncompressed text chunks (tEXt) before the image data, keyword to text, the first of a
// keyword kept; texts stay as stored (Latin-1 by the format). Absent for anything that is not a
// PNG or that libpng refuses before the first IDAT. At most 64 chunks before IDAT are read, none
// over 64 KiB.
[[nodiscard]] std::optional<std::map<std::string, std::string>>
readPNGText(std::span<const std::uint8_t> png);

// readPNGText of a regular file (a final link is not followed), reading only the signature and the
// chunks before the image data, never the image. Absent as for readPNGText, and when the file
// cannot be read or ends before its image data.
[[nodiscard]] std::optional<std::map<std::string, std::string>>
readPNGTextOfFile(const std::string& path);

} // namespace Platform
