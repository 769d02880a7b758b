/*
 * Creates, reads, prints and hashes 16-byte identifiers. random() fills the bytes from the
 * platform's generator and stamps the version and variant bits, parse() packs 32 hex digits into
 * bytes, and text() reverses that, so parsing a printed identifier gives an equal one. parse()
 * checks the layout only and accepts any version or variant.
 */
#include "ZodivevErov/UUID.hpp"

#include <stdexcept>

#include "Platform/Crypto.hpp"

namespace ZodivevErov {

namespace {

constexpr std::size_t textLength = 36;

constexpr bool isHyphenPosition(std::size_t index)
{
    return index == 8 || index == 13 || index == 18 || index == 23;
}

std::optional<std::uint8_t> hexValue(char c)
{
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

} // namespace

UUID UUID::random()
{
    std::array<std::uint8_t, 16> bytes{};
    if (!Platform::randomBytes(bytes)) throw std::runtime_error("random source failed");
    // Only the marked bits change: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return UUID(bytes);
}

std::optional<UUID> UUID::parse(std::string_view text)
{
    if (text.size() != textLength) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const auto value = hexValue(text[i]);
        if (!value) return std::nullopt;
        // Cannot overrun: 32 of the 36 positions are digits, two per byte.
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | *value);
        ++nibble;
    }
    return UUID(bytes);
}

std::string UUID::text() const
{
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    out.reserve(textLength);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Counted in bytes, these are the hyphen positions 8, 13, 18 and 23 that parse() expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes_[i] >> 4];
        out += digits[bytes_[i] & 0x0F];
    }
    return out;
}

} // namespace ZodivevErov

std::size_t std::hash<ZodivevErov::UUID>::operator()(const ZodivevErov::UUID& uuid) const noexcept
{
    // The random bits spread evenly, so folding the bytes is enough for a hash table.
    std::size_t value = 0;
    // Multiplying before each addition makes the order of the bytes count: 1, 2 gives 133 but 2, 1
    // gives 263. Overflow wraps, as the type is unsigned.
    for (const std::uint8_t byte : uuid.bytes())
        value = value * 131 + byte;
    return value;
}
