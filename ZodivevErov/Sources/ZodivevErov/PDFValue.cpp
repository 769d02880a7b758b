/*
 * Turns PDF object text into immutable value trees and compares such trees exactly or with
 * tolerance. The parser is recursive: parseValue skips white space, picks a reader by the first
 * byte, and arrays and dictionaries call back into it one level deeper. The readers share one
 * cursor, position, and move it past what they consume, so a successful read leaves it where the
 * next one starts. A failure inside a nested value travels up as an absent result and drops the
 * whole tree. Dictionaries lose their null entries when built, and the tolerant comparison relies
 * on that.
 */
#include "ZodivevErov/PDFValue.hpp"
#include "ZodivevErov/ByteText.hpp"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <set>
#include <utility>

#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFEscapes.hpp"

namespace ZodivevErov {

// Index 7 has to be named, since a variant built by default would hold its first alternative, the
// bool false.
PDFValue::PDFValue() : storage_(std::in_place_index<7>, Null{}) {}

PDFValue PDFValue::boolean(bool value)
{
    return PDFValue(std::in_place_index<0>, value);
}

PDFValue PDFValue::number(double value)
{
    return PDFValue(std::in_place_index<1>, value);
}

PDFValue PDFValue::name(std::string value)
{
    return PDFValue(std::in_place_index<2>, std::move(value));
}

PDFValue PDFValue::string(Bytes value)
{
    return PDFValue(std::in_place_index<3>, std::move(value));
}

PDFValue PDFValue::array(Array elements)
{
    return PDFValue(std::in_place_index<4>, std::make_shared<const Array>(std::move(elements)));
}

PDFValue PDFValue::dict(Dict entries)
{
    // Removal happens before the map becomes const and shared; afterwards no entry could be taken
    // out.
    std::erase_if(entries, [](const auto& entry) { return entry.second.isNull(); });
    return PDFValue(std::in_place_index<5>, std::make_shared<const Dict>(std::move(entries)));
}

PDFValue PDFValue::ref(std::int64_t objectNumber, std::int64_t generation)
{
    return PDFValue(std::in_place_index<6>, Ref{objectNumber, generation});
}

std::optional<bool> PDFValue::boolValue() const
{
    // A stored false still gives a present optional, so callers must look at the contained value
    // and not just test for presence.
    if (const auto* value = std::get_if<0>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<double> PDFValue::numberValue() const
{
    if (const auto* value = std::get_if<1>(&storage_)) return *value;
    return std::nullopt;
}

const std::string* PDFValue::nameValue() const
{
    return std::get_if<2>(&storage_);
}

const Bytes* PDFValue::stringValue() const
{
    return std::get_if<3>(&storage_);
}

const PDFValue::Array* PDFValue::arrayValue() const
{
    const auto* value = std::get_if<4>(&storage_);
    return value ? value->get() : nullptr;
}

const PDFValue::Dict* PDFValue::dictValue() const
{
    const auto* value = std::get_if<5>(&storage_);
    return value ? value->get() : nullptr;
}

std::optional<PDFValue::Ref> PDFValue::refValue() const
{
    if (const auto* value = std::get_if<6>(&storage_)) return *value;
    return std::nullopt;
}

// The variant's own comparison would compare the shared pointers of arrays and dictionaries by
// address, so two equal trees parsed separately would differ. Those two cases therefore compare
// the contents, which comes back to this operator for each element.
bool operator==(const PDFValue& a, const PDFValue& b)
{
    // The kinds must match before the switch, because the accessors used there return null for a
    // value of another case.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case PDFValue::Kind::array: return *a.arrayValue() == *b.arrayValue();
    case PDFValue::Kind::dict: return *a.dictValue() == *b.dictValue();
    default: return a.storage_ == b.storage_;
    }
}

// Walks both trees together and stops at the first difference. The ignoringStrings flag is handed
// down unchanged, so it reaches strings at every level, but it does not excuse a string set
// against another kind: differing kinds end in a == b, which is false for them.
bool PDFValue::same(const PDFValue& a, const PDFValue& b, bool ignoringStrings)
{
    if (a.kind() != b.kind()) return a == b;
    switch (a.kind()) {
    case Kind::number: {
        // Equal infinities (a number too large for a double) differ by NaN, yet are unchanged.
        const auto left = *a.numberValue();
        const auto right = *b.numberValue();
        // With 12.5 and 12.505 the gap is 0.005 and they count as the same; 12.5 and 12.52 do not.
        // The relation does not chain: 1.000 matches 1.008 and 1.008 matches 1.016, yet 1.000 and
        // 1.016 differ.
        return left == right || std::fabs(left - right) <= 0.01;
    }
    case Kind::string: return ignoringStrings || *a.stringValue() == *b.stringValue();
    case Kind::array: {
        const auto& left = *a.arrayValue();
        const auto& right = *b.arrayValue();
        // Elements are compared by position, so one inserted element makes the arrays differ even
        // when the rest is unchanged.
        if (left.size() != right.size()) return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!same(left[i], right[i], ignoringStrings)) return false;
        }
        return true;
    }
    case Kind::dict: {
        // Null entries are never stored, so an absent entry stands for null on either side.
        const auto& left = *a.dictValue();
        const auto& right = *b.dictValue();
        // Returns by value because a missing key has no stored object to refer to; copying an
        // array or dictionary copies only its shared pointer.
        const auto entryOf = [](const Dict& dict, const std::string& key) {
            const auto found = dict.find(key);
            return found == dict.end() ? PDFValue() : found->second;
        };
        for (const auto& [key, value] : left) {
            if (!same(value, entryOf(right, key), ignoringStrings)) return false;
        }
        // The first loop has already compared the keys both sides hold, so this one looks only at
        // keys that left lacks. As stored values are not null, such a key makes the result false:
        // << /A 1 >> and << /A 1 /B 2 >> differ.
        for (const auto& [key, value] : right) {
            if (!left.contains(key) && !same(PDFValue(), value, ignoringStrings)) return false;
        }
        return true;
    }
    // The generation is left out, so 5 0 R and 5 1 R are the same here, though operator== tells
    // them apart.
    case Kind::ref: return a.refValue()->objectNumber == b.refValue()->objectNumber;
    default: return a == b;
    }
}

namespace {

using PDFByteUtilities::isDelimiter;
using PDFByteUtilities::isWhitespace;

// Bounds the recursion, and so the stack used by hostile or broken nesting. Depths 0 to 63 pass:
// 64 nested brackets around nothing still parse, while a value inside the innermost one would be
// at depth 64 and is refused.
constexpr int maximumDepth = 63;

using ByteText::isDigit;

// Decimal conversion in the C locale whatever the process locale is; out-of-range text gives
// an infinity or zero, as the C conversion does.
[[nodiscard]] double decimalValue(const std::string& text)
{
    // Made once, on the first call, and kept for the life of the process. In a locale with a
    // decimal comma a plain strtod would stop at the point and read "1.5" as 1.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, cLocale);
}

} // namespace

bool PDFValueParser::isRegular(std::uint8_t byte)
{
    return !isWhitespace(byte) && !isDelimiter(byte);
}

void PDFValueParser::skipWhitespace()
{
    while (!atEnd()) {
        if (current() == '%') {
            // Stops on the line end without consuming it; the next turn of the outer loop takes it
            // as white space. Looping this way passes any mix of blanks and consecutive comments.
            while (!atEnd() && current() != '\n' && current() != '\r')
                ++position;
        } else if (isWhitespace(current())) {
            ++position;
        } else {
            return;
        }
    }
}

std::optional<PDFValue> PDFValueParser::parseValue(int depth)
{
    if (depth > maximumDepth) return std::nullopt;
    skipWhitespace();
    if (atEnd()) return std::nullopt;
    const auto byte = current();
    switch (byte) {
    case '(': return parseLiteralString();
    case '/': {
        auto text = parseName();
        if (!text) return std::nullopt;
        return PDFValue::name(std::move(*text));
    }
    case '<':
        // Only the second byte tells a dictionary from a hex string, so it must be checked before
        // the hex reader is chosen.
        if (position + 1 < bytes.size() && bytes[position + 1] == '<') return parseDict(depth);
        return parseHexString();
    case '[': return parseArray(depth);
    case '+':
    case '-':
    case '.': return parseNumberOrRef();
    default: break;
    }
    if (isDigit(byte)) return parseNumberOrRef();
    // The whole run of regular bytes is read, so "trueish" is not taken for true. A stray
    // delimiter such as "]" gives an empty keyword and ends as absent.
    const auto keyword = readRegular();
    if (keyword == "true") return PDFValue::boolean(true);
    if (keyword == "false") return PDFValue::boolean(false);
    if (keyword == "null") return PDFValue::null();
    return std::nullopt;
}

Bytes PDFValueParser::remainder() const
{
    // The position is public and may have been set past the end, so it is clamped before it serves
    // as an index. The second loop stops at first, which makes text of white space alone come out
    // empty.
    auto first = std::min(position, bytes.size());
    auto last = bytes.size();
    while (first < last && isWhitespace(bytes[first]))
        ++first;
    while (last > first && isWhitespace(bytes[last - 1]))
        --last;
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                 bytes.begin() + static_cast<std::ptrdiff_t>(last));
}

// array: "[" { value } "]"
std::optional<PDFValue> PDFValueParser::parseArray(int depth)
{
    ++position;
    PDFValue::Array elements;
    while (true) {
        // White space must go before the test for "]", or "[1 2 ]" would hand the bracket to
        // parseValue, which refuses it. No separator is needed between elements: "[1/A(x)]" gives
        // a number, a name and a string.
        skipWhitespace();
        if (atEnd()) return std::nullopt;
        if (current() == ']') {
            ++position;
            return PDFValue::array(std::move(elements));
        }
        auto element = parseValue(depth + 1);
        if (!element) return std::nullopt;
        elements.push_back(std::move(*element));
    }
}

// dictionary: "<<" { name value } ">>"; the last occurrence of a key wins, null stores nothing.
std::optional<PDFValue> PDFValueParser::parseDict(int depth)
{
    position += 2;
    PDFValue::Dict entries;
    while (true) {
        skipWhitespace();
        if (atEnd()) return std::nullopt;
        if (current() == '>') {
            // A single ">" cannot close a dictionary, and nothing else in this position may start
            // with it.
            if (position + 1 >= bytes.size() || bytes[position + 1] != '>') return std::nullopt;
            position += 2;
            return PDFValue::dict(std::move(entries));
        }
        // Anything but a name as key fails the whole dictionary. White space after the key is
        // optional, as parseValue skips it: "/A/B" is key A with the name B as its value.
        auto key = parseName();
        if (!key) return std::nullopt;
        auto value = parseValue(depth + 1);
        if (!value) return std::nullopt;
        // With "/A 1 /A 2" the entry ends as 2, while a later "/A null" leaves an earlier entry in
        // place.
        if (!value->isNull()) entries.insert_or_assign(std::move(*key), std::move(*value));
    }
}

// hex string: "<" { hex digit | white space } ">"; an odd last digit is a high nibble.
std::optional<PDFValue> PDFValueParser::parseHexString()
{
    // Each byte's meaning inside a hexadecimal string: its digit value, white space, the closing
    // ">", or anything else. Signature values run to tens of kilobytes, read byte by byte here.
    enum : std::uint8_t { space = 16, close = 17, other = 18 };
    // Built at compile time. Digits keep their values 0 to 15, which is why the other kinds start
    // at 16 and one lookup can answer both questions.
    static constexpr auto kinds = [] {
        std::array<std::uint8_t, 256> table{};
        for (std::size_t b = 0; b < table.size(); ++b) {
            const auto byte = static_cast<std::uint8_t>(b);
            const auto digit = ByteText::hexDigitValue(byte);
            table[b] = digit                ? *digit
                       : isWhitespace(byte) ? std::uint8_t{space}
                       : byte == '>'        ? std::uint8_t{close}
                                            : std::uint8_t{other};
        }
        return table;
    }();
    ++position;
    Bytes result;
    // Reserves an upper bound in one step. For "<48 65>" five bytes lie before the ">", so 5 / 2 +
    // 1 = 3 are reserved for two results; the extra one covers an odd last digit. Without a ">"
    // nothing is reserved, and the loop below ends absent.
    if (const auto* end = static_cast<const std::uint8_t*>(
            std::memchr(bytes.data() + position, '>', bytes.size() - position))) {
        result.reserve(static_cast<std::size_t>(end - (bytes.data() + position)) / 2 + 1);
    }
    // A plain flag and byte: g++ 12 at -O3 thinks an optional's value may be uninitialised here.
    bool pending = false;
    std::uint8_t high = 0;
    for (; !atEnd(); ++position) {
        const auto kind = kinds[current()];
        // The pending digit survives white space, so "<4 8>" is the single byte 0x48.
        if (kind == space) continue;
        if (kind == close) {
            // Returning skips the loop's own increment, so the closing ">" is stepped over here.
            // With a digit pending, "<487>" gives 0x48 and 0x70.
            ++position;
            if (pending) result.push_back(static_cast<std::uint8_t>(high << 4));
            return PDFValue::string(std::move(result));
        }
        if (kind == other) return std::nullopt;
        if (pending)
            result.push_back(static_cast<std::uint8_t>(high << 4 | kind));
        else
            high = kind;
        pending = !pending;
    }
    return std::nullopt;
}

// A string the data ends inside, a trailing backslash included, is no value.
std::optional<PDFValue> PDFValueParser::parseLiteralString()
{
    // Decoding starts one byte on, past the opening parenthesis, and the parser resumes wherever
    // the decoder says the body ended.
    auto body = PDFEscapes::decodeLiteralBody(bytes, static_cast<std::int64_t>(position) + 1, true);
    position = static_cast<std::size_t>(body.end);
    if (!body.closed || body.trailingBackslash) return std::nullopt;
    return PDFValue::string(std::move(body.bytes));
}

// name: "/" { regular byte | "#" hex hex }
std::optional<std::string> PDFValueParser::parseName()
{
    if (atEnd() || current() != '/') return std::nullopt;
    ++position;
    std::string result;
    while (!atEnd() && isRegular(current())) {
        const auto byte = current();
        // Both hex digits must be there, otherwise "#" stands for itself: "/A#20B" becomes "A B",
        // while "/A#G1" stays "A#G1". A decoded byte is not tested again, so a name can contain
        // spaces and delimiters. A lone "/" gives an empty name, which is present, not absent.
        if (byte == '#' && position + 2 < bytes.size() &&
            ByteText::hexDigitValue(bytes[position + 1]) &&
            ByteText::hexDigitValue(bytes[position + 2])) {
            result.push_back(static_cast<char>(*ByteText::hexDigitValue(bytes[position + 1]) << 4 |
                                               *ByteText::hexDigitValue(bytes[position + 2])));
            position += 3;
        } else {
            result.push_back(static_cast<char>(byte));
            ++position;
        }
    }
    return result;
}

std::string PDFValueParser::readRegular()
{
    const auto start = position;
    while (!atEnd() && isRegular(current()))
        ++position;
    return {bytes.begin() + static_cast<std::ptrdiff_t>(start),
            bytes.begin() + static_cast<std::ptrdiff_t>(position)};
}

// reference: integer integer "R", where R is not the start of a longer keyword; anything else
// after the first number leaves that number alone.
std::optional<PDFValue> PDFValueParser::parseNumberOrRef()
{
    const auto first = readNumber();
    if (!first) return std::nullopt;
    // Remembered because telling a reference needs a look ahead over a second number and a letter.
    const auto afterFirst = position;
    if (first->isInteger && first->value >= 0 && first->integer) {
        skipWhitespace();
        const auto second = readNumber();
        if (second && second->isInteger && second->integer) {
            skipWhitespace();
            // "12 0 R>>" is a reference since ">" ends the keyword; "12 0 Rx" is just the number
            // 12.
            if (!atEnd() && current() == 'R' &&
                (position + 1 == bytes.size() || !isRegular(bytes[position + 1]))) {
                ++position;
                return PDFValue::ref(*first->integer, *second->integer);
            }
        }
    }
    // Gives back what the look-ahead consumed. In "[1 2 3]" the 2 has been read while trying 1 as
    // a reference, and would be lost without this.
    position = afterFirst;
    return PDFValue::number(first->value);
}

// number: [+|-] digits [. digits] | [+|-] . digits; no exponent.
std::optional<PDFValueParser::Number> PDFValueParser::readNumber()
{
    const auto start = position;
    if (!atEnd() && (current() == '+' || current() == '-')) ++position;
    std::size_t digits = 0;
    for (; !atEnd() && isDigit(current()); ++position)
        ++digits;
    bool isInteger = true;
    if (!atEnd() && current() == '.') {
        isInteger = false;
        ++position;
        for (; !atEnd() && isDigit(current()); ++position)
            ++digits;
    }
    // Digits on either side of the point count together, so "4." and ".5" are numbers while "-"
    // and "." are not.
    if (digits == 0) {
        position = start;
        return std::nullopt;
    }
    const std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                           bytes.begin() + static_cast<std::ptrdiff_t>(position));
    // The double may round a large integer: 9007199254740993 becomes 9007199254740992. References
    // therefore take their numbers from the exact integer field.
    Number number{decimalValue(text), isInteger, std::nullopt};
    if (isInteger) {
        // from_chars takes no plus sign.
        const auto* begin = text.data() + (text.front() == '+' ? 1 : 0);
        std::int64_t integer = 0;
        const auto [end, error] = std::from_chars(begin, text.data() + text.size(), integer);
        // An integer beyond 64 bits fails here and leaves the field empty; it is still a number,
        // but cannot begin a reference.
        if (error == std::errc() && end == text.data() + text.size()) number.integer = integer;
    }
    return number;
}

} // namespace ZodivevErov
