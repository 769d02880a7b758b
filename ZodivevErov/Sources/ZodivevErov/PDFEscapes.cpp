/*
 * Decodes the body of a PDF literal string in one forward pass, resolving backslash escapes and,
 * on request, counting parentheses to find the closing one. The result tells the bytes, where
 * reading stopped, and whether a closing parenthesis or a lone backslash ended it.
 */
#include "ZodivevErov/PDFEscapes.hpp"

#include <algorithm>

namespace ZodivevErov::PDFEscapes {

namespace {

[[nodiscard]] bool isOctalDigit(std::uint8_t byte)
{
    return byte >= '0' && byte <= '7';
}

} // namespace

// literal string: "(" { byte | escape | balanced "(" ... ")" } ")"
LiteralBody decodeLiteralBody(ByteView data, std::int64_t from, bool untilClosingParenthesis)
{
    const auto size = static_cast<std::int64_t>(data.size());
    const auto at = [&](std::int64_t i) { return data[static_cast<std::size_t>(i)]; };
    LiteralBody body;
    std::int64_t depth = 0; // as wide as a position: a string may hold 2^31 parentheses
    // A negative start decodes nothing.
    auto i = from < 0 ? size : from;
    // Names and keys are short: one allocation holds most, where growing by doubling from one
    // byte took four or five.
    constexpr std::int64_t shortString = 64;
    body.bytes.reserve(static_cast<std::size_t>(std::min(size - i, shortString)));
    while (i < size) {
        const auto byte = at(i++);
        if (byte != '\\') {
            if (untilClosingParenthesis && byte == '(') ++depth;
            // The depth is compared before it is lowered: in "a(b)c)" the first ")" meets depth 1
            // and is kept, the second meets 0 and closes.
            if (untilClosingParenthesis && byte == ')' && depth-- == 0) {
                body.closed = true;
                break;
            }
            body.bytes.push_back(byte);
            continue;
        }
        if (i == size) {
            body.trailingBackslash = true;
            break;
        }
        const auto escaped = at(i++);
        switch (escaped) {
        case 'n': body.bytes.push_back('\n'); break;
        case 'r': body.bytes.push_back('\r'); break;
        case 't': body.bytes.push_back('\t'); break;
        case 'b': body.bytes.push_back('\b'); break;
        case 'f': body.bytes.push_back('\f'); break;
        case '\n': break;
        // A backslash before a line end joins the lines; CR LF goes as one.
        case '\r':
            if (i < size && at(i) == '\n') ++i;
            break;
        default:
            if (isOctalDigit(escaped)) {
                // At most three digits are taken: "\0533" gives "+" and then "3". Values above 255
                // keep their low byte, so "\777" gives 0xFF.
                unsigned value = escaped - '0';
                for (int more = 0; more < 2 && i < size && isOctalDigit(at(i)); ++more, ++i)
                    value = value * 8 + (at(i) - '0');
                body.bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
            } else {
                body.bytes.push_back(escaped);
            }
        }
    }
    body.end = i;
    return body;
}

} // namespace ZodivevErov::PDFEscapes
