#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ZodivevErov/Bytes.hpp"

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

// One step of UTF-8 decoding at `index` (inside the text): a well-formed sequence (RFC 3629: no
// overlong forms, no surrogates, at most U+10FFFF) gives its scalar; an ill-formed one gives
// none, and its length is that of the maximal subpart, the bytes Unicode's recommended practice
// replaces by one U+FFFD (at least 1).
struct UTF8Step {
    std::optional<char32_t> scalar;
    std::size_t length = 1;
};

[[nodiscard]] inline UTF8Step utf8StepAt(std::u8string_view text, std::size_t index)
{
    const auto lead = static_cast<std::uint8_t>(text[index]);
    if (lead < 0x80) return {lead, 1};
    // Expected length and the range of the second byte, which rules out overlong forms,
    // surrogates and values above U+10FFFF.
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {std::nullopt, 1};
    }
    char32_t scalar = lead & (0x7F >> length);
    std::size_t taken = 1;
    while (taken < length && index + taken < text.size()) {
        const auto next = static_cast<std::uint8_t>(text[index + taken]);
        if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF)) break;
        scalar = (scalar << 6) | (next & 0x3F);
        ++taken;
    }
    if (taken < length) return {std::nullopt, taken};
    return {scalar, length};
}

// The well-formed UTF-8 sequence at `index`, or absent. The index must be inside the text.
[[nodiscard]] inline std::optional<UTF8Sequence> utf8SequenceAt(std::u8string_view text,
                                                                std::size_t index)
{
    const auto step = utf8StepAt(text, index);
    if (!step.scalar) return std::nullopt;
    return UTF8Sequence{*step.scalar, step.length};
}

// UTF-8 text with each maximal ill-formed subsequence replaced by U+FFFD.
[[nodiscard]] inline std::string utf8Repaired(ByteView bytes)
{
    const std::u8string_view text(reinterpret_cast<const char8_t*>(bytes.data()), bytes.size());
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        // Runs of ASCII, most of any PDF's text, are taken whole.
        auto ascii = index;
        while (ascii < text.size() && static_cast<std::uint8_t>(text[ascii]) < 0x80)
            ++ascii;
        if (ascii > index) {
            out.append(reinterpret_cast<const char*>(bytes.data() + index), ascii - index);
            index = ascii;
            continue;
        }
        const auto step = utf8StepAt(text, index);
        if (step.scalar) {
            out.append(reinterpret_cast<const char*>(bytes.data() + index), step.length);
        } else {
            out += "\xEF\xBF\xBD";
        }
        index += step.length;
    }
    return out;
}

} // namespace ZodivevErov
