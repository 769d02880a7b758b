#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFEscapes.hpp"
#include "ZodivevErov/SignatureInspectorDetail.hpp"
#include "ZodivevErov/UTF8.hpp"

namespace ZodivevErov::SignatureInspector {

namespace {

using ByteText::byteAt;
using ByteText::count;
using ByteText::isDigit;
using ByteText::textOf;

} // namespace

// Identifier octets, one length octet (short, 0x80 indefinite, 0x81-0x84 long), contents.
std::optional<std::int64_t> tlvLength(ByteView bytes, std::int64_t offset, int depth)
{
    const auto size = count(bytes);
    if (depth > 63 || offset < 0 || size - offset < 2) return std::nullopt;
    auto lengthAt = offset + 1;
    if ((byteAt(bytes, offset) & 0x1F) == 0x1F) {
        while (lengthAt < size && (byteAt(bytes, lengthAt) & 0x80) != 0)
            ++lengthAt;
        ++lengthAt; // past the identifier's last octet
    }
    if (lengthAt >= size) return std::nullopt;
    const auto lengthByte = byteAt(bytes, lengthAt);
    const auto h = lengthAt + 1;
    // The short form is not compared with the data: callers check the result against it.
    if (lengthByte < 0x80) return h - offset + lengthByte;
    if (lengthByte == 0x80) {
        if (h + 1 >= size) return std::nullopt;
        for (auto pos = h; pos + 1 < size;) {
            if (byteAt(bytes, pos) == 0 && byteAt(bytes, pos + 1) == 0) return pos + 2 - offset;
            const auto inner = tlvLength(bytes, pos, depth + 1);
            if (!inner || *inner <= 0) return std::nullopt;
            pos += *inner;
        }
        return std::nullopt;
    }
    const auto n = lengthByte & 0x7F;
    if (n > 4 || h + n > size) return std::nullopt;
    std::int64_t value = 0;
    for (std::int64_t k = 0; k < n; ++k)
        value = (value << 8) | byteAt(bytes, h + k);
    const auto total = h + n - offset + value;
    if (total <= 0 || total > size) return std::nullopt;
    return total;
}

namespace detail {

namespace {

[[nodiscard]] bool isHexDigit(std::uint8_t byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') ||
           (byte >= 'A' && byte <= 'F');
}

// The decoded /Contents cut to the length its outer header measures; uncut when it does not
// measure (a damaged header); absent when empty.
[[nodiscard]] std::optional<Bytes> trimmedToElement(Bytes decoded)
{
    if (decoded.empty()) return std::nullopt;
    const auto length = tlvLength(decoded, 0, 0);
    if (length && *length >= 1 && *length <= count(decoded)) {
        decoded.resize(static_cast<std::size_t>(*length));
    }
    return decoded;
}

// Strict UTF-16BE: an odd byte count or an unpaired surrogate gives nothing.
[[nodiscard]] std::optional<std::string> utf16BE(ByteView bytes)
{
    if (bytes.size() % 2 != 0) return std::nullopt;
    const auto unitAt = [&](std::size_t i) -> UChar32 { return bytes[i] << 8 | bytes[i + 1]; };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        auto scalar = unitAt(i);
        if (U16_IS_TRAIL(scalar)) return std::nullopt;
        if (U16_IS_LEAD(scalar)) {
            if (i + 2 >= bytes.size() || !U16_IS_TRAIL(unitAt(i + 2))) return std::nullopt;
            scalar = U16_GET_SUPPLEMENTARY(scalar, unitAt(i + 2));
            i += 2;
        }
        appendUTF8(out, scalar);
    }
    return out;
}

// Code points of well-formed UTF-8 text (a date decoded from a text string), which is what
// the date's fields count as characters.
[[nodiscard]] std::vector<char32_t> scalars(std::string_view text)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        UChar32 scalar = 0;
        U8_NEXT(text.data(), i, text.size(), scalar); // ill-formed: negative
        out.push_back(static_cast<char32_t>(scalar));
    }
    return out;
}

// Up to `n` characters from `at` as an integer with an optional sign (Swift's Int(text)):
// 0 when they do not read so. Moves past them either way.
[[nodiscard]] std::int64_t zoneField(const std::vector<char32_t>& text, std::size_t& at,
                                     std::size_t n)
{
    const auto end = std::min(text.size(), at + n);
    std::size_t i = at;
    at = end;
    std::int64_t sign = 1;
    if (i < end && (text[i] == '+' || text[i] == '-')) sign = text[i++] == '-' ? -1 : 1;
    if (i == end) return 0;
    std::int64_t value = 0;
    for (; i < end; ++i) {
        if (!isDigit(text[i])) return 0;
        value = value * 10 + (text[i] - '0');
    }
    return sign * value;
}

} // namespace

Bytes unescapePDFLiteral(ByteView body)
{
    // The whole input is the string's body, so a trailing backslash ends it and is dropped.
    return PDFEscapes::decodeLiteralBody(body, 0, false).bytes;
}

Bytes hexDecodeRaw(ByteView body)
{
    return PDFCrypt::hexBytes(textOf(body));
}

Bytes hexDecodeEvenDigits(ByteView body)
{
    auto bytes = hexDecodeRaw(body);
    if (std::count_if(body.begin(), body.end(), isHexDigit) % 2 != 0) bytes.pop_back();
    return bytes;
}

std::optional<Bytes> hexDecodeTrimmed(ByteView payload)
{
    return trimmedToElement(hexDecodeEvenDigits(payload));
}

std::optional<Bytes> literalDecodeTrimmed(ByteView payload)
{
    return trimmedToElement(unescapePDFLiteral(payload));
}

// date = ["D:"] YYYY [MM [DD [HH [mm [SS]]]]] [("Z" | ("+" | "-") HH ["'"] mm) ...]
std::optional<std::chrono::sys_seconds> parsePDFDate(std::string_view text)
{
    if (text.starts_with("D:")) text.remove_prefix(2);
    const auto characters = scalars(text);
    std::size_t at = 0;
    // A missing field consumes nothing, so every later field is missing as well.
    const auto field = [&](std::size_t n) -> std::optional<std::int64_t> {
        if (characters.size() - at < n) return std::nullopt;
        std::int64_t value = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (!isDigit(characters[at + k])) return std::nullopt;
            value = value * 10 + (characters[at + k] - '0');
        }
        at += n;
        return value;
    };

    ASN1::TimeFields fields;
    const auto year = field(4);
    if (!year) return std::nullopt;
    fields.year = *year;
    fields.month = field(2).value_or(1);
    fields.day = field(2).value_or(1);
    fields.hour = field(2).value_or(0);
    fields.minute = field(2).value_or(0);
    fields.second = field(2).value_or(0);

    std::int64_t offset = 0;
    if (at < characters.size() && (characters[at] == '+' || characters[at] == '-')) {
        const std::int64_t sign = characters[at++] == '-' ? -1 : 1;
        const auto hours = zoneField(characters, at, 2);
        if (at < characters.size() && characters[at] == '\'') ++at;
        const auto minutes = zoneField(characters, at, 2);
        offset = sign * (hours * 3600 + minutes * 60);
        // A zone beyond 18 hours does not exist; the time is then read as UTC.
        if (offset > 18 * 3600 || offset < -18 * 3600) offset = 0;
    }
    const auto local = ASN1::toSysSeconds(fields);
    if (!local) return std::nullopt;
    return *local - std::chrono::seconds(offset);
}

std::optional<std::string> decodePDFTextBytes(ByteView bytes)
{
    if (bytes.empty()) return std::nullopt;
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16BE(bytes.subspan(2));
    if (ASN1::isValidUTF8(bytes)) return std::string(textOf(bytes));
    std::string latin1;
    latin1.reserve(bytes.size() * 2);
    for (const auto byte : bytes)
        appendUTF8(latin1, byte);
    return latin1;
}

} // namespace detail

} // namespace ZodivevErov::SignatureInspector
