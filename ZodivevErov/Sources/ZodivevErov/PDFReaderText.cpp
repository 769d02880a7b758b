/*
 * Reads PDF syntax in place, from raw bytes or from text that holds one character per byte,
 * without building a tree: positions go in, and positions, numbers or slices come out. Small
 * scanners for digits, whitespace, strings and comments carry the rest. A key lookup finds the
 * index just after a name, and a reader then takes the number, reference, array or name standing
 * there. Object reads check the "n g obj" header first and then cut out the dictionary or the
 * body. Lookups report a missing or unreadable value as absent, while object and dictionary reads
 * throw SigningError. Nothing is kept between calls except the position a caller passes by
 * reference.
 */
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/UTF8.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace ZodivevErov {

namespace {

using PDFByteUtilities::isNameContinuation;
using PDFByteUtilities::isWhitespace;

using ByteText::byteAt;
using ByteText::count;
using ByteText::textOf;

// The run of digits 0-9 at exactly `position`, for bytes and for text alike. Absent with the
// position unchanged when no digit stands there; absent with the position past the digits when
// the value does not fit 64 bits.
template <class Source>
[[nodiscard]] std::optional<std::int64_t> readDigits(Source source, std::int64_t& position)
{
    // A negative position counts as "no digit here", so it is never turned into an index.
    if (position < 0) return std::nullopt;
    std::int64_t value = 0;
    bool overflow = false;
    auto index = position;
    for (; index < count(source); ++index) {
        const auto byte = byteAt(source, index);
        if (byte < '0' || byte > '9') break;
        const auto digit = static_cast<std::int64_t>(byte - '0');
        // Tests before multiplying, so the signed arithmetic cannot overflow. With value
        // 922337203685477580, the digit 7 passes and gives exactly the 64-bit maximum, while 8
        // sets the flag. The loop still runs on, so that the position ends past the whole number.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) overflow = true;
        if (!overflow) value = value * 10 + digit;
    }
    if (index == position) return std::nullopt;
    position = index;
    if (overflow) return std::nullopt;
    return value;
}

// Index of the first byte at or after the position that fails the predicate, or the length of the
// source when none does. A position that is negative or already past the end comes back unchanged.
template <class Source, class Predicate>
[[nodiscard]] std::int64_t skipWhile(Source source, std::int64_t position, Predicate predicate)
{
    if (position < 0) return position;
    while (position < count(source) && predicate(byteAt(source, position)))
        ++position;
    return position;
}

// Counts form feed as whitespace, which PDFReader::skipWhitespace does not.
[[nodiscard]] std::int64_t skipFullWhitespace(PDFTextView text, std::int64_t position)
{
    return skipWhile(text, position, isWhitespace);
}

// Index just after the literal string that opens at `open`, or absent when it is unterminated.
// A backslash takes the next byte with it; parentheses nest.
template <class Source>
[[nodiscard]] std::optional<std::int64_t> afterLiteralString(Source source, std::int64_t open)
{
    std::int64_t nesting = 1; // as wide as a position: a text may hold 2^31 parentheses
    for (auto index = open + 1; index < count(source); ++index) {
        switch (byteAt(source, index)) {
        // The escaped byte is never looked at, so in "(a\)b)" opened at 0 the first ")" does not
        // close the string and the result is 6. A backslash as the last byte moves the index past
        // the end, and the string counts as unterminated.
        case '\\': ++index; break;
        case '(': ++nesting; break;
        case ')':
            if (--nesting == 0) return index + 1;
            break;
        default: break;
        }
    }
    return std::nullopt;
}

// Index just after the first ">" after `open`, the "<" of a hex string.
template <class Source>
[[nodiscard]] std::optional<std::int64_t> afterHexString(Source source, std::int64_t open)
{
    // The bytes between are not tested for being hex digits; only the closing ">" matters.
    for (auto index = open + 1; index < count(source); ++index) {
        if (byteAt(source, index) == '>') return index + 1;
    }
    return std::nullopt;
}

// The bytes that open, close or hide a bracket; a scan passes every other byte in one step.
constexpr auto bracketBytes = [] {
    // dictionaryEnd steps over a byte not marked here without looking further, so a byte that
    // gains a meaning there or in passStringOrComment must be marked here too. Indexing by
    // unsigned char keeps bytes from 0x80 up inside the table.
    std::array<bool, 256> table{};
    for (const auto byte : {'<', '>', '(', '%'})
        table[static_cast<unsigned char>(byte)] = true;
    return table;
}();

// Moves `index` past the hex string, literal string or comment that starts there (a "<" is taken
// as a hex string: callers pass "<<" over first), or one byte past anything else. False when a
// string does not end before the data does. A comment can hide brackets; it ends at the next
// end of line.
[[nodiscard]] bool passStringOrComment(ByteView data, std::int64_t& index)
{
    // Needs an index inside the data. Each true result has moved the index by at least one byte,
    // which is what makes the callers' loops end; on false the index is left where it was.
    const auto size = count(data);
    const auto byte = byteAt(data, index);
    if (byte == '<' || byte == '(') {
        const auto after =
            byte == '<' ? afterHexString(data, index) : afterLiteralString(data, index);
        if (!after) return false;
        index = *after;
    } else if (byte == '%') {
        while (index < size && byteAt(data, index) != '\n' && byteAt(data, index) != '\r')
            ++index;
    } else {
        ++index;
    }
    return true;
}

// Span [start, end) of the dictionary that opens at the first "<<" at or after `from`.
struct Span {
    std::int64_t start;
    std::int64_t end;
};

// The end is the index just past the matching ">>", so the span includes both outer bracket pairs.
// A negative start searches from the beginning.
[[nodiscard]] Span dictionarySpan(ByteView data, std::int64_t from)
{
    const auto haystack = textOf(data);
    const auto open =
        haystack.find("<<", static_cast<std::size_t>(std::max<std::int64_t>(from, 0)));
    if (open == PDFTextView::npos) throw SigningError::pdf("no dictionary '<<' found");
    const auto end = PDFReader::dictionaryEnd(data, static_cast<std::int64_t>(open));
    if (!end) throw SigningError::pdf("unbalanced dictionary brackets");
    return {static_cast<std::int64_t>(open), *end};
}

// Selects only the wording of the error when the object number is absent or different; both
// readers accept the same headers.
enum class HeaderReader { text, bytes };

// Position just after "obj" of the header "n g obj" at `offset`.
[[nodiscard]] std::int64_t afterObjectHeader(std::int64_t objNum, std::int64_t offset,
                                             ByteView data, HeaderReader reader)
{
    // Every object read passes here, so the numbers are spelt out only for an error.
    const auto n = [objNum] { return std::to_string(objNum); };
    const auto o = [offset] { return std::to_string(offset); };
    // An offset equal to the length is refused as well, since no header can begin there.
    if (offset < 0 || offset >= count(data)) {
        throw SigningError::pdf("object " + n() + " offset " + o() + " out of bounds");
    }
    auto position = PDFReader::skippingWhitespace(data, offset);
    const auto found = PDFReader::readInt(data, position);
    // A number too large for 64 bits is also absent here and so fails like a missing one.
    if (!found || *found != objNum) {
        if (reader == HeaderReader::bytes) {
            throw SigningError::pdf("object number mismatch at offset " + o());
        }
        if (!found) throw SigningError::pdf("object " + n() + ": no leading number at " + o());
        throw SigningError::pdf("object number mismatch at " + o() + ": expected " + n() +
                                ", found " + std::to_string(*found));
    }
    // Between the header's parts a form feed is not skipped, although it is before the first
    // number. For "12 0 obj" at offset 0 the position goes 2, 3, 4, 5 and the result is 8.
    position = PDFReader::skipWhitespace(data, position);
    (void)PDFReader::readInt(data, position); // the generation is neither tested nor used
    position = PDFReader::skipWhitespace(data, position);
    // No separator is required after the keyword, so "obj<<" passes and the returned position is
    // that of the "<<".
    if (!PDFReader::matches("obj", data, position)) {
        throw SigningError::pdf("object " + n() + ": missing 'obj' keyword");
    }
    return position + 3;
}

} // namespace

// Each byte becomes one character, so an index into the text is also an index into the data. The
// PDFTextView overload of bytesOfText is the reverse.
PDFText PDFReader::text(ByteView data)
{
    return PDFText(textOf(data));
}

Bytes PDFReader::bytesOfText(PDFTextView pdfText)
{
    return Bytes(pdfText.begin(), pdfText.end());
}

// Turns UTF-8 into PDF bytes one code point at a time: up to U+00FF it becomes a single byte, and
// above that its UTF-8 bytes are kept. "é" (C3 A9) gives E9, while "€" (E2 82 AC) stays three
// bytes. The result is therefore neither pure UTF-8 nor pure Latin-1.
Bytes PDFReader::bytesOfText(std::u8string_view humanText)
{
    Bytes result;
    result.reserve(humanText.size());
    std::size_t index = 0;
    while (index < humanText.size()) {
        const auto sequence = utf8SequenceAt(humanText, index);
        if (!sequence) {
            result.insert(result.end(), {0xEF, 0xBF, 0xBD}); // U+FFFD
            // Advances one byte only, so a valid sequence right after a malformed byte is still
            // read. Such a byte grows to three, which can take the result past the reserved size.
            ++index;
        } else if (sequence->scalar <= 0xFF) {
            result.push_back(static_cast<std::uint8_t>(sequence->scalar));
            index += sequence->length;
        } else {
            const auto* first = reinterpret_cast<const std::uint8_t*>(humanText.data() + index);
            result.insert(result.end(), first, first + sequence->length);
            index += sequence->length;
        }
    }
    return result;
}

std::optional<std::int64_t> PDFReader::firstRange(std::string_view pattern, ByteView data,
                                                  std::int64_t from)
{
    // An empty pattern is refused because find would report it as a match at the start position.
    // Starting exactly at the end is allowed and finds nothing.
    if (pattern.empty() || from < 0 || from > count(data)) return std::nullopt;
    const auto found = textOf(data).find(pattern, static_cast<std::size_t>(from));
    if (found == PDFTextView::npos) return std::nullopt;
    return static_cast<std::int64_t>(found);
}

bool PDFReader::matches(std::string_view string, ByteView data, std::int64_t at)
{
    // The remaining length is computed only after the position is known to lie within the data, so
    // the subtraction cannot go negative and no sum of position and length can overflow.
    if (at < 0 || at > count(data) || static_cast<std::size_t>(count(data) - at) < string.size()) {
        return false;
    }
    return textOf(data).substr(static_cast<std::size_t>(at), string.size()) == string;
}

std::int64_t PDFReader::skipWhitespace(ByteView data, std::int64_t position)
{
    return skipWhile(data, position, PDFByteUtilities::isWhitespaceExceptFormFeed);
}

std::int64_t PDFReader::skippingWhitespace(ByteView data, std::int64_t from)
{
    return skipWhile(data, from, isWhitespace);
}

// Reads unsigned digits only: at "-5" the result is absent and the position stays. After an
// overflow the result is absent too, but the position has moved past the digits.
std::optional<std::int64_t> PDFReader::readInt(ByteView data, std::int64_t& position)
{
    return readDigits(data, position);
}

PDFText PDFReader::trimmingPDFWhitespace(PDFTextView text)
{
    return PDFText(trimmedView(text));
}

// The result points into the caller's text, so that text must outlive it.
PDFTextView PDFReader::trimmedView(PDFTextView text)
{
    const auto isSpace = [](char c) { return isWhitespace(static_cast<std::uint8_t>(c)); };
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    // In text that is all whitespace the forward search stops at the end and the backward one at
    // the beginning, so the two cross; empty text makes them equal. Both give an empty view.
    if (first >= last) return text.substr(0, 0);
    return text.substr(static_cast<std::size_t>(first - text.begin()),
                       static_cast<std::size_t>(last - first));
}

// For an indirect value this returns the object number: "/Length 12 0 R" gives 12. A caller that
// must tell the two apart has to test objectRef first, as streamData does. Signed values are
// absent.
std::optional<std::int64_t> PDFReader::intValue(std::string_view key, PDFTextView text)
{
    const auto after = PDFByteUtilities::indexAfterName(key, text);
    if (!after) return std::nullopt;
    auto position = skipFullWhitespace(text, *after);
    return readDigits(text, position);
}

// Differs from intValue in looking only at keys of the outermost dictionary and in accepting a
// sign.
std::optional<std::int64_t> PDFReader::topLevelIntValue(std::string_view key, PDFTextView text)
{
    const auto after = topLevelIndexAfterKey(key, text);
    if (!after) return std::nullopt;
    auto position = skipFullWhitespace(text, *after);
    bool negative = false;
    if (position < count(text) && (text[static_cast<std::size_t>(position)] == '+' ||
                                   text[static_cast<std::size_t>(position)] == '-')) {
        negative = text[static_cast<std::size_t>(position)] == '-';
        ++position;
    }
    const auto magnitude = readDigits(text, position);
    if (!magnitude) return std::nullopt;
    // Negating cannot overflow, because the magnitude is at most the 64-bit maximum. The lowest
    // 64-bit value does not fit as a magnitude and so reads as absent.
    return negative ? -*magnitude : *magnitude;
}

// Absent means that the key is missing or that no "[" follows it; an empty array gives an empty
// vector. Numbers are collected without regard to what they mean, so "[12 0 R 7]" gives 12, 0, 7.
std::optional<std::vector<std::int64_t>> PDFReader::intArray(std::string_view key, PDFTextView text)
{
    const auto after = PDFByteUtilities::indexAfterName(key, text);
    if (!after) return std::nullopt;
    auto index = skipWhile(text, *after, PDFByteUtilities::isBlank);
    if (index >= count(text) || text[static_cast<std::size_t>(index)] != '[') return std::nullopt;
    ++index;
    std::vector<std::int64_t> values;
    while (index < count(text)) {
        if (text[static_cast<std::size_t>(index)] == ']') return values;
        index = skipFullWhitespace(text, index);
        if (const auto value = readDigits(text, index)) {
            values.push_back(*value);
        } else if (index < count(text) && text[static_cast<std::size_t>(index)] != ']') {
            // Signs, decimal points, R and anything else are passed over one by one.
            ++index;
        }
    }
    // An array that is not closed before the text ends still gives the values read so far.
    return values;
}

// Reads "n g R" and returns n; the generation must be present but is dropped. All scanning is done
// on a copy, so the caller's position moves only on success: "12 0 R" from 0 returns 12 and leaves
// the position at 6.
std::optional<std::int64_t> PDFReader::referenceAt(PDFTextView text, std::int64_t& position)
{
    auto at = skipFullWhitespace(text, position);
    const auto number = readDigits(text, at);
    if (!number) return std::nullopt;
    at = skipFullWhitespace(text, at);
    if (!readDigits(text, at)) return std::nullopt;
    at = skipFullWhitespace(text, at);
    if (at >= count(text) || text[static_cast<std::size_t>(at)] != 'R') return std::nullopt;
    position = at + 1;
    return number;
}

// Tries one occurrence of the key after another until a reference follows it, so a direct value
// does not end the search: "/Length 5 /Length 8 0 R" gives 8.
std::optional<std::int64_t> PDFReader::objectRef(std::string_view key, PDFTextView text)
{
    std::int64_t start = 0;
    while (start <= count(text)) {
        const auto after =
            PDFByteUtilities::indexAfterName(key, text.substr(static_cast<std::size_t>(start)));
        if (!after) return std::nullopt;
        // The index found is relative to the shortened text and has to be shifted back. It also
        // starts the next round, past the key just tried.
        const auto absolute = start + *after;
        auto position = absolute;
        if (const auto number = referenceAt(text, position)) return number;
        start = absolute;
    }
    return std::nullopt;
}

// Unlike objectRef, this does not try again: the first matching key of the outermost dictionary
// decides.
std::optional<std::int64_t> PDFReader::topLevelObjectRef(std::string_view key, PDFTextView text)
{
    const auto after = topLevelIndexAfterKey(key, text);
    if (!after) return std::nullopt;
    auto position = *after;
    return referenceAt(text, position);
}

// Returns the name without its slash and as it is spelt in the text: "/Type /Page" gives "Page". A
// slash with no name after it counts as absent.
std::optional<PDFText> PDFReader::nameValue(std::string_view key, PDFTextView text)
{
    const auto after = topLevelIndexAfterKey(key, text);
    if (!after) return std::nullopt;
    const auto slash = skipFullWhitespace(text, *after);
    if (slash >= count(text) || text[static_cast<std::size_t>(slash)] != '/') return std::nullopt;
    const auto end = skipWhile(text, slash + 1, isNameContinuation);
    if (end == slash + 1) return std::nullopt;
    return PDFText(text.substr(static_cast<std::size_t>(slash + 1),
                               static_cast<std::size_t>(end - slash - 1)));
}

// The key includes its slash, and the text must include the outer "<<", since a match needs a
// dictionary depth of exactly 1 outside arrays. In "<< /A << /B 1 >> /B 2 >>" the key "/B" is
// passed over at depth 2 and found at depth 1, giving 19. The index returned is that of whatever
// follows the key, and may equal the length of the text.
std::optional<std::int64_t> PDFReader::topLevelIndexAfterKey(std::string_view key, PDFTextView text)
{
    if (key.empty() || text.empty()) return std::nullopt;
    std::int64_t dictionaryDepth = 0;
    std::int64_t arrayDepth = 0;
    std::int64_t index = 0;
    const auto size = count(text);
    const auto at = [&text](std::int64_t i) { return text[static_cast<std::size_t>(i)]; };
    while (index < size) {
        switch (at(index)) {
        case '(': {
            // Strings are passed as a whole, so slashes and brackets inside them neither match nor
            // change the depth. An unterminated one ends the search as absent.
            const auto after = afterLiteralString(text, index);
            if (!after) return std::nullopt;
            index = *after;
            break;
        }
        case '<':
            if (index + 1 < size && at(index + 1) == '<') {
                ++dictionaryDepth;
                index += 2;
            } else {
                const auto after = afterHexString(text, index);
                if (!after) return std::nullopt;
                index = *after;
            }
            break;
        case '>':
            if (index + 1 < size && at(index + 1) == '>') {
                --dictionaryDepth;
                index += 2;
            } else {
                ++index;
            }
            break;
        case '[':
            ++arrayDepth;
            ++index;
            break;
        case ']':
            --arrayDepth;
            ++index;
            break;
        case '/':
            if (dictionaryDepth == 1 && arrayDepth == 0) {
                if (text.substr(static_cast<std::size_t>(index)).starts_with(key)) {
                    const auto end = index + static_cast<std::int64_t>(key.size());
                    // The key must end where the name ends; otherwise "/Length" would match at the
                    // start of "/Length1".
                    if (end == size || !isNameContinuation(byteAt(text, end))) return end;
                }
                // Pass over the whole name token, so a key's prefix inside it never matches.
                index = skipWhile(text, index + 1, isNameContinuation);
                if (index == size) return std::nullopt;
            } else {
                ++index;
            }
            break;
        default: ++index; break;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> PDFReader::dictionaryEnd(ByteView data, std::int64_t open)
{
    const auto size = count(data);
    if (open < 0 || open + 1 >= size || byteAt(data, open) != '<' ||
        byteAt(data, open + 1) != '<') {
        return std::nullopt;
    }
    // Every way of failing runs to the end of the data, so a caller that passes a prefix learns
    // from an absent result that the prefix was too short.
    std::int64_t depth = 0;
    auto index = open;
    while (index + 1 < size) {
        const auto byte = byteAt(data, index);
        if (!bracketBytes[byte]) {
            ++index;
            continue;
        }
        const auto next = byteAt(data, index + 1);
        // Pairs are tested before single brackets, since passStringOrComment would read the first
        // "<" of "<<" as a hex string.
        if (byte == '<' && next == '<') {
            ++depth;
            index += 2;
        } else if (byte == '>' && next == '>') {
            index += 2;
            // The index is already past the pair, so it is the end to return. In "<</A<41>>>" the
            // hex string takes the first ">", the remaining ">>" closes the dictionary, and the
            // result is 10.
            if (--depth == 0) return index;
        } else if (!passStringOrComment(data, index)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Returns the index just past the "]" that matches the "[" at the given position. Brackets in
// strings and comments do not count: "[1 [2] (])]" gives 11.
std::optional<std::int64_t> PDFReader::arrayEnd(ByteView data, std::int64_t open)
{
    const auto size = count(data);
    if (open < 0 || open >= size || byteAt(data, open) != '[') return std::nullopt;
    std::int64_t depth = 0;
    auto index = open;
    while (index < size) {
        const auto byte = byteAt(data, index);
        if (byte == '[') {
            ++depth;
            ++index;
        } else if (byte == ']') {
            ++index;
            if (--depth == 0) return index;
        } else if (byte == '<' && index + 1 < size && byteAt(data, index + 1) == '<') {
            // Read as a hex string, it would run to the next ">" and hide the brackets between,
            // such as those in "[<</K [1]>>]". The closing ">>" needs no case of its own, because
            // each ">" is passed as an ordinary byte.
            index += 2; // a dictionary, not a hex string
        } else if (!passStringOrComment(data, index)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

Bytes PDFReader::dictionaryBodyBytes(ByteView data, std::int64_t startingAfter)
{
    return bytesOfText(dictionaryBodyView(data, startingAfter));
}

PDFText PDFReader::dictionaryBody(ByteView data, std::int64_t startingAfter)
{
    return PDFText(dictionaryBodyView(data, startingAfter));
}

// The view includes the outer "<<" and ">>", which topLevelIndexAfterKey relies on, and it points
// into the data, which must outlive it.
PDFTextView PDFReader::dictionaryBodyView(ByteView data, std::int64_t startingAfter)
{
    const auto span = dictionarySpan(data, startingAfter);
    return textOf(data).substr(static_cast<std::size_t>(span.start),
                               static_cast<std::size_t>(span.end - span.start));
}

// The position is directly after "obj"; whitespace before the body is not skipped.
std::int64_t PDFReader::bodyStart(std::int64_t objNum, std::int64_t offset, ByteView data)
{
    return afterObjectHeader(objNum, offset, data, HeaderReader::text);
}

// Serves objects of every kind, not just dictionaries: the body is whatever stands between the
// header and the next "endobj" bytes, trimmed at both ends.
PDFText PDFReader::bodyAtOffset(std::int64_t objNum, std::int64_t offset, ByteView data)
{
    const auto start = bodyStart(objNum, offset, data);
    const auto end = firstRange("endobj", data, start);
    if (!end) throw SigningError::pdf("object " + std::to_string(objNum) + ": no endobj");
    return trimmingPDFWhitespace(textOf(data).substr(static_cast<std::size_t>(start),
                                                     static_cast<std::size_t>(*end - start)));
}

// The end comes from matching brackets, so no "endobj" is needed and stream data after the
// dictionary is left out.
PDFText PDFReader::dictBodyAtOffset(std::int64_t objNum, std::int64_t offset, ByteView data)
{
    return dictionaryBody(data, afterObjectHeader(objNum, offset, data, HeaderReader::text));
}

Bytes PDFReader::dictBodyBytesAtOffset(std::int64_t objNum, std::int64_t offset, ByteView data)
{
    return dictionaryBodyBytes(data, afterObjectHeader(objNum, offset, data, HeaderReader::bytes));
}

} // namespace ZodivevErov
