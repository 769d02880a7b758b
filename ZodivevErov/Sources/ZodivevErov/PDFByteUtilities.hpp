#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ZodivevErov/Bytes.hpp"

namespace ZodivevErov::PDFByteUtilities {

// The character classes of PDF text. The three white-space sets are kept apart on purpose:
// each reader uses the one its syntax allows.

// NUL, TAB, LF, FF, CR, SP: names, key look-ups, the start of an object header.
[[nodiscard]] constexpr bool isWhitespace(std::uint8_t byte)
{
    return byte == 0x00 || byte == 0x09 || byte == 0x0A || byte == 0x0C || byte == 0x0D ||
           byte == 0x20;
}

// The same without form feed: inside object headers and after keywords.
[[nodiscard]] constexpr bool isWhitespaceExceptFormFeed(std::uint8_t byte)
{
    return byte != 0x0C && isWhitespace(byte);
}

// TAB, LF, CR, SP: only before the "[" of an integer array.
[[nodiscard]] constexpr bool isBlank(std::uint8_t byte)
{
    return byte == 0x09 || byte == 0x0A || byte == 0x0D || byte == 0x20;
}

// % ( ) / < > [ ] { }
[[nodiscard]] constexpr bool isDelimiter(std::uint8_t byte)
{
    switch (byte) {
    case '%':
    case '(':
    case ')':
    case '/':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}': return true;
    default: return false;
    }
}

// False for full white space and delimiters, true for every other scalar (controls and scalars
// above U+00FF included): a name token ends at the first scalar for which it is false.
[[nodiscard]] constexpr bool isNameContinuation(char32_t scalar)
{
    return scalar > 0xFF || !(isWhitespace(static_cast<std::uint8_t>(scalar)) ||
                              isDelimiter(static_cast<std::uint8_t>(scalar)));
}

// Index just after the first whole-name occurrence of `name` (with its slash) in the text: the
// match must end the text or be followed by a scalar that is not a name continuation. Nothing is
// required before it, so occurrences inside strings and nested dictionaries count. Absent for an
// empty name, a name longer than the text, or no whole-name occurrence.
[[nodiscard]] std::optional<std::int64_t> indexAfterName(PDFTextView name, PDFTextView text);

// Start of the last occurrence of the pattern that starts before `limit` (it may run past it).
// Absent for an empty or too long pattern, a limit of 0 or less, or no occurrence.
[[nodiscard]] std::optional<std::int64_t> lastRange(ByteView pattern, ByteView data,
                                                    std::int64_t limit);

// The text with its last ">>" replaced by the insertion and " >>"; a text without ">>" gets the
// insertion appended and nothing else.
[[nodiscard]] PDFText insertBeforeClosing(PDFTextView dictionaryText, PDFTextView insertion);

} // namespace ZodivevErov::PDFByteUtilities
