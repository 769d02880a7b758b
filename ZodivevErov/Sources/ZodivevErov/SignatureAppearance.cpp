/*
 * Supplies the arithmetic and text pieces of a visible signature: PDF numbers, the form's matrix
 * and box, zlib streams, and the picture's place in the box. The frame gives the box as the reader
 * sees it, imagePlacement fits the picture into that box, and formContent turns the placement into
 * drawing operators using number. No state is kept between calls.
 */
#include "ZodivevErov/SignatureAppearance.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "Platform/Compression.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SigningError.hpp"

namespace ZodivevErov {

std::string SignatureAppearance::number(double value)
{
    // Wide enough for the largest double in fixed notation with four decimals.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 4);
    std::string text(buffer.data(), result.ptr);
    if (text.find('.') != std::string::npos) {
        // 2 goes from "2.0000" over "2." to "2", and 1.5 from "1.5000" to "1.5". A tiny negative
        // such as -0.00001 ends as "-0", which the last line turns into "0".
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text == "-0" ? "0" : text;
}

SignatureAppearance::Frame SignatureAppearance::frame(const Rect& rect, int rotation)
{
    const Rect r = rect.standardized();
    const double w = r.width;
    const double h = r.height;
    switch (rotation) {
    // A quarter turn swaps the sides. A field 200 wide and 50 high gets a box of 50 by 200, whose
    // corner (0, 0) lands on (200, 0) and whose corner (50, 200) lands on (0, 50).
    case 90: return {{0, 1, -1, 0, w, 0}, h, w};
    case 180: return {{-1, 0, 0, -1, w, h}, w, h};
    case 270: return {{0, -1, 1, 0, 0, h}, h, w};
    default: return {{1, 0, 0, 1, 0, 0}, w, h};
    }
}

std::uint32_t SignatureAppearance::adler32(ByteView data)
{
    constexpr std::uint32_t modulus = 65521;
    // The most bytes whose sums cannot overflow 32 bits before they are reduced.
    constexpr std::size_t run = 5552;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::size_t at = 0; at < data.size(); at += run) {
        const std::size_t end = std::min(data.size(), at + run);
        for (std::size_t k = at; k < end; ++k) {
            a += data[k];
            b += a;
        }
        a %= modulus;
        b %= modulus;
    }
    // The single byte 97 gives a = 98 and b = 98, so 0x00620062.
    return b << 16 | a;
}

Bytes SignatureAppearance::flate(ByteView data)
{
    // A zlib stream of one empty final stored block.
    if (data.empty()) return {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    const auto deflated = Platform::deflateRaw(data);
    if (!deflated || deflated->empty())
        throw SigningError::pdf("could not compress the signature image");
    Bytes out;
    // Six extra bytes: two of zlib header and four of checksum.
    out.reserve(deflated->size() + 6);
    out.push_back(0x78);
    out.push_back(0x9C);
    out.insert(out.end(), deflated->begin(), deflated->end());
    // Taken over the uncompressed data and written with the highest byte first, as zlib demands.
    const std::uint32_t checksum = adler32(data);
    for (const int shift : {24, 16, 8, 0})
        out.push_back(static_cast<std::uint8_t>(checksum >> shift));
    return out;
}

Rect SignatureAppearance::imagePlacement(Size box, int imageWidth, int imageHeight)
{
    const double w = box.width;
    const double h = box.height;
    // Written as !(w > 0) so that NaN is caught too; this also keeps the divisions below from a
    // zero divisor.
    if (!(w > 0) || !(h > 0) || imageWidth <= 0 || imageHeight <= 0) return {0, 0, w, h};
    const double imageAspect = static_cast<double>(imageWidth) / imageHeight;
    const double boxAspect = w / h;
    if (std::abs(imageAspect / boxAspect - 1) < 0.02) return {0, 0, w, h};
    // A box of 100 by 100 and a picture of 200 by 100 give {0, 25, 100, 50}; a box of 200 by 50
    // and a square picture give {75, 0, 50, 50}.
    if (boxAspect < imageAspect) return {0, (h - w / imageAspect) / 2, w, w / imageAspect};
    return {(w - imageAspect * h) / 2, 0, imageAspect * h, h};
}

Bytes SignatureAppearance::formContent(const Rect& placement)
{
    // PDF draws an image into the unit square, so cm scales and moves that square onto the
    // placement; q and Q keep the change local.
    return PDFReader::bytesOfText(PDFTextView("q " + number(placement.width) + " 0 0 " +
                                              number(placement.height) + " " + number(placement.x) +
                                              " " + number(placement.y) + " cm /Im0 Do Q"));
}

} // namespace ZodivevErov
