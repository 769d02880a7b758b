/*
 * Turns values into the PDF syntax that a signature update is written in: text strings, dates,
 * whole objects and streams, and it also reads a widget's rectangle back. Human text passes from
 * UTF-8 through encodeTextString to pdfStringOfBytes, which writes a literal string, or a hex
 * string when the document has encryption. Strings and streams are encrypted for object number and
 * generation 0, so they must be placed in the object whose number was passed.
 */
#include "ZodivevErov/PAdESSealer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFValue.hpp"
#include "ZodivevErov/UTF8.hpp"

namespace ZodivevErov {

namespace {

// The scalars of UTF-8 text, U+FFFD for each byte that starts no well-formed sequence.
std::vector<char32_t> scalars(std::string_view utf8)
{
    const std::u8string_view text(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size());
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        const auto sequence = utf8SequenceAt(text, index);
        out.push_back(sequence ? sequence->scalar : U'\uFFFD');
        // A malformed byte moves the index by one, so decoding resumes at the very next byte.
        index += sequence ? sequence->length : 1;
    }
    return out;
}

// Characters that PDFDocEncoding and Latin-1 give the same single byte, so a one-byte string
// reads back alike under either.
bool encodesAlikeInOneByte(char32_t scalar)
{
    // 0x80 to 0xA0 are left out because the encodings differ there; 0xA0, for instance, is the
    // euro sign in PDFDocEncoding and a no-break space in Latin-1. 0xAD is undefined in
    // PDFDocEncoding.
    return scalar == U'\t' || scalar == U'\n' || scalar == U'\r' ||
           (scalar >= 0x20 && scalar <= 0x7E) ||
           (scalar >= 0xA1 && scalar <= 0xFF && scalar != 0xAD);
}

// Writes the high byte first, as UTF-16BE needs. The unit must not exceed 0xFFFF, since higher
// bits would be cut off.
void appendUnit(Bytes& out, char32_t unit)
{
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
}

} // namespace

void append(Bytes& out, PDFTextView text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// One character outside the shared set switches the whole string to UTF-16BE with the byte order
// mark FE FF, and U+FFFD from malformed input does so too. Empty text takes the one-byte path and
// gives no bytes, not even a mark.
Bytes PAdESSealer::encodeTextString(std::string_view humanText)
{
    const auto characters = scalars(humanText);
    Bytes out;
    if (std::all_of(characters.begin(), characters.end(), encodesAlikeInOneByte)) {
        out.reserve(characters.size());
        for (const auto scalar : characters)
            out.push_back(static_cast<std::uint8_t>(scalar));
        return out;
    }
    out.reserve(2 + characters.size() * 4);
    // Two push_backs, not an insert of a list: g++ 12 at -O3 falsely reports the list insert
    // into the reserved vector as an overflow.
    out.push_back(0xFE);
    out.push_back(0xFF);
    for (const auto scalar : characters) {
        if (scalar < 0x10000) {
            appendUnit(out, scalar);
        } else {
            // U+1F600 leaves the offset 0xF600, whose upper bits 0x3D give D83D and whose lower
            // ten bits 0x200 give DE00.
            const char32_t offset = scalar - 0x10000;
            appendUnit(out, 0xD800 + (offset >> 10));
            appendUnit(out, 0xDC00 + (offset & 0x3FF));
        }
    }
    return out;
}

PDFText PAdESSealer::pdfString(std::string_view humanText, std::int64_t objNum,
                               const std::optional<PDFCrypt>& crypt)
{
    return pdfStringOfBytes(encodeTextString(humanText), objNum, crypt);
}

// With encryption the result is hex even where strings stay clear, so arbitrary cipher bytes need
// no escaping. Without it, parentheses and backslashes are escaped so that they neither end the
// string early nor start an escape: a(b becomes (a\(b).
PDFText PAdESSealer::pdfStringOfBytes(ByteView bytes, std::int64_t objNum,
                                      const std::optional<PDFCrypt>& crypt)
{
    if (crypt) {
        const auto hex = crypt->stringsAreClear
                             ? ByteText::upperHex(bytes)
                             : ByteText::upperHex(crypt->encrypt(bytes, objNum, 0));
        return "<" + hex + ">";
    }
    PDFText out;
    out.reserve(bytes.size() + 2);
    out += '(';
    for (const auto byte : bytes) {
        switch (byte) {
        case '(':
        case ')':
        case '\\':
            out += '\\';
            out += static_cast<char>(byte);
            break;
        // A reader takes a bare carriage return inside a literal string as a line feed, so it is
        // written as an escape to survive.
        case '\r': out += "\\r"; break;
        default: out += static_cast<char>(byte); break;
        }
    }
    out += ')';
    return out;
}

// sys_seconds counts in UTC, hence the fixed +00'00' offset. The year is padded to four digits and
// the other fields to two.
PDFText PAdESSealer::signingTimeString(std::chrono::sys_seconds date)
{
    const auto fields = ASN1::toTimeFields(date);
    char text[64];
    std::snprintf(text, sizeof text, "D:%04lld%02lld%02lld%02lld%02lld%02lld+00'00'",
                  static_cast<long long>(fields.year), static_cast<long long>(fields.month),
                  static_cast<long long>(fields.day), static_cast<long long>(fields.hour),
                  static_cast<long long>(fields.minute), static_cast<long long>(fields.second));
    return text;
}

// The object number is the very first byte, with nothing ahead of it. The update relies on this
// when it takes the summed sizes of the preceding objects as this object's offset.
Bytes PAdESSealer::objectBytes(std::int64_t objectNumber, PDFTextView body)
{
    Bytes out;
    const auto header = std::to_string(objectNumber) + " 0 obj\n";
    static constexpr PDFTextView trailer = "\nendobj\n";
    out.reserve(header.size() + body.size() + trailer.size());
    append(out, header);
    append(out, body);
    append(out, trailer);
    return out;
}

// `entries` must not contain /Length, which is added here and counts the stored bytes, after
// encryption where that applies. The line feed before endstream is not part of that count.
Bytes PAdESSealer::streamObject(std::int64_t objectNumber, std::string_view entries, ByteView data,
                                const std::optional<PDFCrypt>& crypt)
{
    const bool encrypts = crypt && !crypt->streamsAreClear;
    // Kept in a named local because `stored` merely views it and is read until the object is
    // complete.
    const Bytes encrypted = encrypts ? crypt->encrypt(data, objectNumber, 0) : Bytes{};
    const ByteView stored = encrypts ? ByteView(encrypted) : data;
    const std::string head = std::to_string(objectNumber) + " 0 obj\n<< " + std::string(entries) +
                             " /Length " + std::to_string(stored.size()) + " >>\nstream\n";
    static constexpr PDFTextView tail = "\nendstream\nendobj\n";
    Bytes out;
    out.reserve(head.size() + stored.size() + tail.size());
    append(out, head);
    out.insert(out.end(), stored.begin(), stored.end());
    append(out, tail);
    return out;
}

// Takes the lowest free number: with Signature1 and Signature3 in use the result is Signature2.
std::string PAdESSealer::uniqueFieldName(const std::set<std::string>& avoiding)
{
    // Of set.size() + 1 candidates at least one is free.
    for (std::size_t counter = 1;; ++counter) {
        auto candidate = "Signature" + std::to_string(counter);
        if (!avoiding.contains(candidate)) return candidate;
    }
}

// Gives nothing unless the text parses as a dictionary whose /Rect is an array of exactly four
// finite numbers.
std::optional<Rect> PAdESSealer::parseWidgetRect(PDFTextView dictionaryText)
{
    PDFValueParser parser{ByteText::bytesOf(dictionaryText)};
    const auto value = parser.parseValue(0);
    // Points into `value`, as `corners` does in turn, so `value` has to stay alive until the
    // numbers are read.
    const auto* dict = value ? value->dictValue() : nullptr;
    if (dict == nullptr) return std::nullopt;
    const auto entry = dict->find("Rect");
    const auto* corners = entry == dict->end() ? nullptr : entry->second.arrayValue();
    if (corners == nullptr || corners->size() != 4) return std::nullopt;
    double n[4];
    for (std::size_t k = 0; k < 4; ++k) {
        const auto number = (*corners)[k].numberValue();
        if (!number || !std::isfinite(*number)) return std::nullopt;
        n[k] = *number;
    }
    const auto rect = Rect::spanning(n[0], n[1], n[2], n[3]);
    // Finite corners far apart can still span an infinite width.
    if (!std::isfinite(rect.width) || !std::isfinite(rect.height)) return std::nullopt;
    return rect;
}

} // namespace ZodivevErov
