#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

// PNG files written byte by byte by the tests (zlib for IDAT, nothing of libpng), so that the
// decoder is checked against an encoder of its own and every field can be set or damaged.
namespace TestSupport {

struct TestPNGSpec {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bitDepth = 8;
    std::uint8_t colourType = 6; // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    // Adam7; only for bit depths of 8 and 16, where a pixel is whole bytes.
    bool interlaced = false;
    // Each row's packed samples, big-endian, without the filter byte (filter 0 is written).
    std::vector<ZodivevErov::Bytes> rows;
    ZodivevErov::Bytes palette;      // PLTE data, written when not empty
    ZodivevErov::Bytes transparency; // tRNS data, written when not empty
};

// Signature, IHDR, PLTE, tRNS, one IDAT and IEND.
[[nodiscard]] ZodivevErov::Bytes makePNG(const TestPNGSpec& spec);

// One chunk: length, type, data and CRC.
[[nodiscard]] ZodivevErov::Bytes pngChunk(std::string_view type, ZodivevErov::ByteView data);

// A 1 × 1 PNG with a tEXt chunk for each pair (keyword, text) right after its header, as a
// thumbnail cache entry carries them.
[[nodiscard]] ZodivevErov::Bytes
makePNGWithText(const std::vector<std::pair<std::string, std::string>>& texts);

// The eight-byte PNG signature.
[[nodiscard]] ZodivevErov::Bytes pngSignature();

} // namespace TestSupport
