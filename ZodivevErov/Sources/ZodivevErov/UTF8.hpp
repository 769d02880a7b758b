#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ZodivevErov {

// Appends the UTF-8 form of a Unicode scalar value; callers have already replaced surrogates and
// values past U+10FFFF.
inline void appendUTF8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

struct UTF8Sequence {
    char32_t scalar;
    std::size_t length;
};

// The well-formed UTF-8 sequence at `index` (RFC 3629: no overlong forms, no surrogates, at most
// U+10FFFF), or absent. The index must be inside the text.
[[nodiscard]] inline std::optional<UTF8Sequence> utf8SequenceAt(std::u8string_view text,
                                                                std::size_t index)
{
    const auto lead = static_cast<std::uint8_t>(text[index]);
    if (lead < 0x80) return UTF8Sequence{lead, 1};
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - index < length) return std::nullopt;
    char32_t scalar = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto continuation = static_cast<std::uint8_t>(text[index + k]);
        if ((continuation & 0xC0) != 0x80) return std::nullopt;
        scalar = (scalar << 6) | (continuation & 0x3F);
    }
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        return std::nullopt;
    }
    return UTF8Sequence{scalar, length};
}

} // namespace ZodivevErov
