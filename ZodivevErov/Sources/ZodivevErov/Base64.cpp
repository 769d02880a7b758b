/*
 * Converts between bytes and base64 text using one alphabet: the encoder indexes it directly, the
 * decoder goes through an inverse table built from it at compile time. Both gather a group of
 * three bytes or four characters in a 32-bit integer and shift the results out from the top. A
 * short last group is handled after the main loop in each direction.
 */
#include "ZodivevErov/Base64.hpp"

#include <array>
#include <cstdint>

namespace ZodivevErov {

namespace {

constexpr std::uint8_t invalid = 0xFF;
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> makeDecodeTable()
{
    std::array<std::uint8_t, 256> table{};
    // The marker 0xFF cannot clash with a decoded value, since those end at 63.
    table.fill(invalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto decodeTable = makeDecodeTable();

} // namespace

std::optional<Bytes> decodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so the second-last exists. A third "="
    // stays in the data part and fails the table lookup.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

    Bytes out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;
    const std::size_t dataLength = text.size() - padding;
    for (std::size_t i = 0; i < dataLength; ++i) {
        std::uint8_t value = decodeTable[static_cast<unsigned char>(text[i])];
        if (value == invalid) return std::nullopt; // also "=" before the final pad
        accumulator = accumulator << 6 | value;
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(accumulator >> 16));
            out.push_back(static_cast<std::uint8_t>(accumulator >> 8));
            out.push_back(static_cast<std::uint8_t>(accumulator));
            // Without this reset, bits of earlier groups would reach the shifts for the final one.
            accumulator = 0;
        }
    }
    // The final quantum: one pad leaves 18 bits (two bytes and two zero bits), two pads leave
    // 12 bits (one byte and four zero bits).
    if (padding == 1) {
        if ((accumulator & 0x3) != 0) return std::nullopt;
        // "TWE=" gathers 19, 22 and 4 into 79236; shifted by 10 that gives 77, and by 2, cut to a
        // byte, 97.
        out.push_back(static_cast<std::uint8_t>(accumulator >> 10));
        out.push_back(static_cast<std::uint8_t>(accumulator >> 2));
    } else if (padding == 2) {
        if ((accumulator & 0xF) != 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(accumulator >> 4));
    }
    return out;
}

std::string encodeBase64(ByteView bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        text += alphabet[group >> 18];
        text += alphabet[(group >> 12) & 0x3F];
        text += alphabet[(group >> 6) & 0x3F];
        text += alphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return text;
    // The absent bytes count as zero, which gives the zero spare bits that the decoder demands:
    // the single byte 77 becomes "TQ==".
    const std::uint32_t group =
        std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    text += alphabet[group >> 18];
    text += alphabet[(group >> 12) & 0x3F];
    text += rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
    text += '=';
    return text;
}

} // namespace ZodivevErov
