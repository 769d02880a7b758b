#include <unicode/utf8.h>

#include <charconv>

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReaderSections.hpp"
#include "ZodivevErov/SignatureInspectorDetail.hpp"
#include "ZodivevErov/UTF8.hpp"

namespace ZodivevErov::SignatureInspector::detail {

namespace {

using PDFByteUtilities::isDelimiter;
using PDFByteUtilities::isNameContinuation;
using PDFByteUtilities::isWhitespace;

using ByteText::byteAt;
using ByteText::bytesOf;
using ByteText::count;

[[nodiscard]] ByteView slice(ByteView data, std::int64_t from, std::int64_t to)
{
    return data.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

[[nodiscard]] std::int64_t skipWhitespace(ByteView data, std::int64_t p)
{
    while (p < count(data) && isWhitespace(byteAt(data, p)))
        ++p;
    return p;
}

// Offset of the first ">" after the "<" at `open`.
[[nodiscard]] std::optional<std::int64_t> hexStringClose(std::int64_t open, ByteView data)
{
    for (auto p = open + 1; p < count(data); ++p) {
        if (byteAt(data, p) == '>') return p;
    }
    return std::nullopt;
}

// Walks one dictionary's bytes for a key outside strings, at any depth, and calls
// `decide(offset after the key)` at each whole-name occurrence in byte order until it returns
// true. The walk ends at the first string that does not close: resuming one byte after it
// would rescan the rest of the dictionary from every "(" of a run, quadratic in its size, and a
// reader sees no object past an unclosed string anyway. So every byte is passed once by a
// string skip or compared once with the key: linear in the dictionary's size.
template <class Decide> void walkKey(ByteView dict, std::string_view key, Decide decide)
{
    const auto size = count(dict);
    const auto keyLength = static_cast<std::int64_t>(key.size());
    std::int64_t p = 0;
    while (size - p >= keyLength) {
        const auto byte = byteAt(dict, p);
        if (byte == '(' && p + 1 < size) {
            const auto close = findMatchingLiteralStringEnd(p, dict);
            if (!close) return;
            p = *close + 1;
            continue;
        }
        if (byte == '<' && p + 1 < size) {
            if (byteAt(dict, p + 1) == '<') {
                p += 2;
            } else {
                const auto close = hexStringClose(p, dict);
                if (!close) return;
                p = *close + 1;
            }
            continue;
        }
        const auto after = p + keyLength;
        const bool keyHere = std::equal(key.begin(), key.end(), dict.begin() + p) &&
                             (after == size || !isNameContinuation(byteAt(dict, after)));
        if (keyHere && decide(after)) return;
        ++p;
    }
}

// The name standing at `p` without its slash: up to white space, a delimiter or the end.
[[nodiscard]] std::optional<ByteView> nameAt(ByteView data, std::int64_t p)
{
    if (p >= count(data) || byteAt(data, p) != '/') return std::nullopt;
    auto end = p + 1;
    while (end < count(data) && !isWhitespace(byteAt(data, end)) && !isDelimiter(byteAt(data, end)))
        ++end;
    return slice(data, p + 1, end);
}

[[nodiscard]] bool equals(ByteView bytes, std::string_view text)
{
    return std::equal(bytes.begin(), bytes.end(), text.begin(), text.end());
}

// The literal or hexadecimal string whose "(" or "<" stands at `p`, decoded; absent when it is
// unterminated.
[[nodiscard]] std::optional<Bytes> stringAt(ByteView data, std::int64_t p)
{
    if (byteAt(data, p) == '(') {
        const auto close = findMatchingLiteralStringEnd(p, data);
        if (!close) return std::nullopt;
        return unescapePDFLiteral(slice(data, p + 1, *close));
    }
    const auto close = hexStringClose(p, data);
    if (!close) return std::nullopt;
    return hexDecodeRaw(slice(data, p + 1, *close));
}

// The strings of /Cert: one string, or the strings of an array (other elements passed over).
[[nodiscard]] std::vector<Bytes> certEntries(ByteView dict)
{
    std::vector<Bytes> entries;
    walkKey(dict, "/Cert", [&](std::int64_t after) {
        auto p = skipWhitespace(dict, after);
        if (p == count(dict)) return true;
        const auto first = byteAt(dict, p);
        if (first == '(' || (first == '<' && p + 1 < count(dict))) {
            if (auto entry = stringAt(dict, p)) entries.push_back(std::move(*entry));
            return true;
        }
        if (first != '[') return true;
        for (p = skipWhitespace(dict, p + 1); p < count(dict) && byteAt(dict, p) != ']';
             p = skipWhitespace(dict, p)) {
            const auto byte = byteAt(dict, p);
            std::optional<std::int64_t> close;
            if (byte == '(') close = findMatchingLiteralStringEnd(p, dict);
            if (byte == '<') close = hexStringClose(p, dict);
            if (!close && (byte == '(' || byte == '<')) break; // as in walkKey: linear
            if (close) entries.push_back(*stringAt(dict, p));
            p = close ? *close + 1 : p + 1;
        }
        return true;
    });
    return entries;
}

// Unicode White_Space, the separators of the object-header window.
[[nodiscard]] bool isUnicodeWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Splits well-formed UTF-8 at runs of Unicode white space, dropping empty pieces.
[[nodiscard]] std::vector<std::string_view> splitAtWhiteSpace(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t pieceStart = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto start = i;
        UChar32 scalar = 0;
        U8_NEXT(text.data(), i, text.size(), scalar); // ill-formed: negative
        if (!isUnicodeWhiteSpace(static_cast<char32_t>(scalar))) continue;
        if (start > pieceStart) pieces.push_back(text.substr(pieceStart, start - pieceStart));
        pieceStart = i;
    }
    if (text.size() > pieceStart) pieces.push_back(text.substr(pieceStart));
    return pieces;
}

// A decimal integer with an optional sign and nothing else; absent on overflow.
[[nodiscard]] std::optional<std::int64_t> signedInteger(std::string_view text)
{
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    const auto digits = text.substr(!plus && !text.empty() && text.front() == '-' ? 1 : 0);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

bool isUsageRightsDict(ByteView dictBytes)
{
    static constexpr std::string_view key = "/TransformMethod";
    if (dictBytes.size() < key.size()) return false;
    bool found = false;
    walkKey(dictBytes, key, [&](std::int64_t after) {
        const auto name = nameAt(dictBytes, skipWhitespace(dictBytes, after));
        found = name && (equals(*name, "UR3") || equals(*name, "UR"));
        return found;
    });
    return found;
}

std::optional<ObjectHeader> precedingObjectHeader(std::int64_t before, ByteView bytes)
{
    if (before < 0 || before > count(bytes)) return std::nullopt;
    const auto window = slice(bytes, std::max<std::int64_t>(0, before - 64), before);
    const auto text = utf8Repaired(window);
    const auto pieces = splitAtWhiteSpace(text);
    if (pieces.size() < 3 || pieces.back() != "obj") return std::nullopt;
    const auto objNum = signedInteger(pieces[pieces.size() - 3]);
    const auto gen = signedInteger(pieces[pieces.size() - 2]);
    if (!objNum || !gen) return std::nullopt;
    return ObjectHeader{*objNum, *gen};
}

// name after the key: key [space | TAB | CR | LF]* "/" name-characters
std::optional<std::string> parseName(std::string_view key, std::string_view dictText)
{
    const auto at = dictText.find(key);
    if (key.empty() || at == std::string_view::npos) return std::nullopt;
    const auto text = bytesOf(dictText);
    auto p = static_cast<std::int64_t>(at + key.size());
    while (p < count(text) && (byteAt(text, p) == ' ' || byteAt(text, p) == '\t' ||
                               byteAt(text, p) == '\r' || byteAt(text, p) == '\n')) {
        ++p;
    }
    // Bytes from 0x80 on are parts of characters beyond ASCII, which continue a name.
    const auto name = nameAt(text, p);
    if (!name || name->empty()) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(name->data()), name->size());
}

std::optional<Bytes> parseRawStringBytes(std::string_view key, ByteView dictBytes)
{
    std::optional<Bytes> result;
    if (dictBytes.size() < key.size()) return result;
    walkKey(dictBytes, key, [&](std::int64_t after) {
        const auto p = skipWhitespace(dictBytes, after);
        if (p == count(dictBytes)) return true;
        const auto first = byteAt(dictBytes, p);
        if (first == '<' && p + 1 < count(dictBytes) && byteAt(dictBytes, p + 1) == '<') {
            return false; // a dictionary value: passed over
        }
        if (first != '(' && first != '<') return false;
        result = stringAt(dictBytes, p);
        return true;
    });
    return result;
}

std::vector<CMS::LightCertificate> parseX509CertEntries(ByteView dictBytes, const PDFCrypt* crypt,
                                                        std::optional<ObjectHeader> objRef)
{
    std::vector<CMS::LightCertificate> certificates;
    for (auto& stored : certEntries(dictBytes)) {
        auto entry = std::move(stored);
        if (crypt && objRef && !crypt->stringsAreClear) {
            try {
                // Some writers leave certificates in clear in an encrypted file; only bytes that
                // start like DER replace the stored ones.
                auto plain = crypt->decrypt(entry, objRef->objNum, objRef->gen);
                if (!plain.empty() && plain.front() == 0x30) entry = std::move(plain);
            } catch (const SigningError&) {
            }
        }
        const auto node = ASN1::parse(SignedCMS::trimmedToOuterLength(entry));
        if (!node) continue;
        if (auto certificate = CMS::LightCertificate::make(*node)) {
            certificates.push_back(std::move(*certificate));
        }
    }
    return certificates;
}

} // namespace ZodivevErov::SignatureInspector::detail
