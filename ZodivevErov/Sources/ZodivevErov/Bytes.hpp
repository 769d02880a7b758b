#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ZodivevErov {

// Raw bytes of a file, a stream or a DER element.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Byte-wise order, a common prefix putting the shorter first: std::vector's own order. Sets, maps
// and sorts of Bytes use it because g++ 12 at -O3 falsely warns (-Wstringop-overread) inside the
// standard library's three-way comparison of byte vectors.
[[nodiscard]] inline std::strong_ordering compareBytes(ByteView a, ByteView b)
{
    const auto common = std::min(a.size(), b.size());
    if (common != 0) {
        if (const int order = std::memcmp(a.data(), b.data(), common); order != 0)
            return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.size() <=> b.size();
}

struct BytesLess {
    using is_transparent = void;
    bool operator()(ByteView a, ByteView b) const { return compareBytes(a, b) < 0; }
};

// PDF text in the Latin-1 model: one char per file byte, so an index into the text of a byte
// slice is the offset into that slice. Human text (decoded text strings, user input) is UTF-8
// and travels as std::string under names that say so; convert only through
// PDFReader::text / PDFReader::bytesOfText.
using PDFText = std::string;
using PDFTextView = std::string_view;

} // namespace ZodivevErov
