/*
 * Converts between bytes and hexadecimal text, reading two digits per byte with the high one first
 * and throwing on malformed text.
 */
#include "Support/Hex.hpp"

#include <stdexcept>

namespace TestSupport {

namespace {

int digitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

ZodivevErov::Bytes fromHex(std::string_view hex)
{
    ZodivevErov::Bytes out;
    out.reserve(hex.size() / 2);
    // Holds the first digit of a pair, or -1 between pairs. Blanks leave it alone, so "4 1" still
    // gives 0x41.
    int high = -1;
    for (const char c : hex) {
        if (c == ' ' || c == '\n' || c == '\t') continue;
        const int value = digitValue(c);
        if (value < 0) throw std::invalid_argument("not a hexadecimal digit in test data");
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    // A digit is still waiting for its partner: "abc" yields 0xAB and then ends here.
    if (high >= 0) throw std::invalid_argument("odd number of hexadecimal digits in test data");
    return out;
}

std::string toHex(ZodivevErov::ByteView bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

} // namespace TestSupport
