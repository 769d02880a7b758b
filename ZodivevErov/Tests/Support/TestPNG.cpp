/*
 * Encodes small PNG images from a spec, byte by byte. The header fields, the optional palette and
 * transparency data and the compressed scanlines each go through pngChunk, which adds the length
 * and CRC, and are joined after the signature. Rows of a plain image are copied whole without
 * being compared with the header, so a spec can make the two disagree. Text chunks are spliced
 * into an already finished image.
 */
#include "Support/TestPNG.hpp"

#include "Support/Zlib.hpp"

#include <zlib.h>

#include <array>
#include <stdexcept>

namespace TestSupport {
namespace {

using ZodivevErov::Bytes;

void appendBigEndian(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Samples per pixel. Grey, palette and any unlisted colour type count as one.
std::size_t channels(std::uint8_t colourType)
{
    switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// The filtered scanlines of the whole image, or of the seven Adam7 passes one after another.
Bytes scanlines(const TestPNGSpec& spec)
{
    Bytes out;
    if (!spec.interlaced) {
        for (const auto& row : spec.rows) {
            out.push_back(0);
            out.insert(out.end(), row.begin(), row.end());
        }
        return out;
    }
    if (spec.bitDepth < 8) throw std::invalid_argument("Adam7 test images need whole bytes");
    // For 16-bit RGBA this is 4 * 16 / 8 = 8 bytes. Each row must hold at least width times this
    // many bytes, because pixels are read by position.
    const std::size_t pixelBytes = channels(spec.colourType) * spec.bitDepth / 8;
    // Adam7 passes: starting column and row, column and row steps.
    constexpr std::array<std::array<std::uint32_t, 4>, 7> passes{{
        {0, 0, 8, 8},
        {4, 0, 8, 8},
        {0, 4, 4, 8},
        {2, 0, 4, 4},
        {0, 2, 2, 4},
        {1, 0, 2, 2},
        {0, 1, 1, 2},
    }};
    for (const auto& [x0, y0, dx, dy] : passes) {
        // A pass without columns must leave no filter bytes behind, so it is skipped whole: an
        // image one pixel wide drops the passes starting at columns 4, 2 and 1. A pass without
        // rows needs no check, as its loop never runs.
        if (x0 >= spec.width) continue;
        for (std::uint32_t y = y0; y < spec.height; y += dy) {
            out.push_back(0);
            for (std::uint32_t x = x0; x < spec.width; x += dx) {
                const auto* pixel = spec.rows[y].data() + x * pixelBytes;
                out.insert(out.end(), pixel, pixel + pixelBytes);
            }
        }
    }
    return out;
}

} // namespace

Bytes pngSignature()
{
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}

Bytes pngChunk(std::string_view type, ZodivevErov::ByteView data)
{
    Bytes chunk;
    chunk.reserve(12 + data.size());
    appendBigEndian(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    // The CRC covers the type and data but not the length, hence the four bytes skipped. The inner
    // call yields zlib's initial value.
    const auto crc =
        crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    appendBigEndian(chunk, static_cast<std::uint32_t>(crc));
    return chunk;
}

Bytes makePNG(const TestPNGSpec& spec)
{
    Bytes header;
    appendBigEndian(header, spec.width);
    appendBigEndian(header, spec.height);
    header.insert(header.end(), {spec.bitDepth, spec.colourType, 0, 0,
                                 static_cast<std::uint8_t>(spec.interlaced ? 1 : 0)});
    Bytes png = pngSignature();
    auto append = [&png](std::string_view type, ZodivevErov::ByteView data) {
        const auto chunk = pngChunk(type, data);
        png.insert(png.end(), chunk.begin(), chunk.end());
    };
    append("IHDR", header);
    if (!spec.palette.empty()) append("PLTE", spec.palette);
    if (!spec.transparency.empty()) append("tRNS", spec.transparency);
    append("IDAT", zlibCompress(scanlines(spec)));
    append("IEND", {});
    return png;
}

Bytes makePNGWithText(const std::vector<std::pair<std::string, std::string>>& texts)
{
    Bytes png = makePNG({.width = 1, .height = 1, .rows = {{0, 0, 0, 255}}});
    // The signature takes 8 bytes and the IHDR chunk 25: 13 of data plus 12 of length, type and
    // CRC.
    constexpr std::size_t afterHeader = 8 + 25;
    Bytes chunks;
    for (const auto& [key, text] : texts) {
        const std::string data = key + '\0' + text;
        const Bytes chunk = pngChunk("tEXt", Bytes(data.begin(), data.end()));
        chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    }
    png.insert(png.begin() + afterHeader, chunks.begin(), chunks.end());
    return png;
}

} // namespace TestSupport
