#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ZodivevErov/Bytes.hpp"

// The small conversions every byte-level reader needs: the same file bytes seen as bytes or as
// PDF text, signed sizes and positions (positions are 64-bit throughout, so a count is too),
// decimal and hexadecimal digits. Views share the viewed storage and live as long as it.
namespace ZodivevErov::ByteText {

[[nodiscard]] inline ByteView bytesOf(PDFTextView text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

[[nodiscard]] inline PDFTextView textOf(ByteView bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

[[nodiscard]] inline std::int64_t count(ByteView data)
{
    return static_cast<std::int64_t>(data.size());
}

[[nodiscard]] inline std::int64_t count(PDFTextView text)
{
    return static_cast<std::int64_t>(text.size());
}

// The byte at a position the caller has checked.
[[nodiscard]] inline std::uint8_t byteAt(ByteView data, std::int64_t index)
{
    return data[static_cast<std::size_t>(index)];
}

[[nodiscard]] inline std::uint8_t byteAt(PDFTextView text, std::int64_t index)
{
    return static_cast<std::uint8_t>(text[static_cast<std::size_t>(index)]);
}

[[nodiscard]] constexpr bool isDigit(char32_t c)
{
    return c >= '0' && c <= '9';
}

// The value of one hexadecimal digit of either case.
[[nodiscard]] constexpr std::optional<std::uint8_t> hexDigitValue(char32_t c)
{
    if (isDigit(c)) return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// The text with A-Z as a-z and every other byte kept: the locale never enters (a Turkish one
// would turn "I" into a dotless i), and UTF-8 sequences pass unchanged.
[[nodiscard]] inline std::string asciiLowercased(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Two upper-case hexadecimal digits per byte, appended: the form PDF hex strings, /ID and
// certificate fingerprints are written in.
inline void appendUpperHex(std::string& out, ByteView bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out.reserve(out.size() + bytes.size() * 2);
    for (const auto byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
}

[[nodiscard]] inline std::string upperHex(ByteView bytes)
{
    std::string out;
    appendUpperHex(out, bytes);
    return out;
}

} // namespace ZodivevErov::ByteText
