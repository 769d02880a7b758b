#include "ZodivevErov/PDFStructure.hpp"

#include "ZodivevErov/PDFByteUtilities.hpp"

namespace ZodivevErov {

namespace {

void appendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr char32_t replacementCharacter = 0xFFFD;

bool isHighSurrogate(char32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

ByteView bytesOf(PDFTextView text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::size_t skipWhitespace(PDFTextView text, std::size_t i)
{
    while (i < text.size() && PDFByteUtilities::isWhitespace(static_cast<std::uint8_t>(text[i])))
        ++i;
    return i;
}

// Unsigned digits at exactly i (no sign); absent when none stand there or they overflow.
std::optional<std::int64_t> readNum(PDFTextView text, std::size_t& i)
{
    auto position = static_cast<std::int64_t>(i);
    const auto value = PDFReader::readInt(bytesOf(text), position);
    i = static_cast<std::size_t>(position);
    return value;
}

// "N G R" at i (white space before each part); moves i past the "R".
std::optional<std::int64_t> referenceAt(PDFTextView text, std::size_t& i)
{
    std::size_t j = skipWhitespace(text, i);
    const auto n = readNum(text, j);
    if (!n) return std::nullopt;
    j = skipWhitespace(text, j);
    if (!readNum(text, j)) return std::nullopt;
    j = skipWhitespace(text, j);
    if (j >= text.size() || text[j] != 'R') return std::nullopt;
    i = j + 1;
    return n;
}

} // namespace

PDFText PDFStructure::inlineDictValue(std::string_view key, PDFTextView text)
{
    const auto after = PDFByteUtilities::indexAfterName(key, text);
    if (!after) throw SigningError::pdf("inline value for " + std::string(key) + " not found");
    return PDFReader::dictionaryBody(bytesOf(text), *after);
}

std::string PDFStructure::decodeTextString(ByteView bytes)
{
    std::string out;
    if (bytes.size() < 2 || bytes[0] != 0xFE || bytes[1] != 0xFF) {
        out.reserve(bytes.size());
        for (const auto b : bytes)
            appendUTF8(out, b);
        return out;
    }
    std::vector<char32_t> units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char32_t>(bytes[i] << 8 | bytes[i + 1]));
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        if (isHighSurrogate(u) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            appendUTF8(out, replacementCharacter);
        } else {
            appendUTF8(out, u);
        }
    }
    return out;
}

std::vector<std::int64_t> PDFStructure::refs(std::string_view key, PDFTextView text)
{
    std::vector<std::int64_t> numbers;
    const auto after = PDFByteUtilities::indexAfterName(key, text);
    if (!after) return numbers;
    std::size_t i = skipWhitespace(text, static_cast<std::size_t>(*after));
    if (i >= text.size() || text[i] != '[') return numbers;
    ++i;
    while (true) {
        i = skipWhitespace(text, i);
        if (i >= text.size() || text[i] == ']') return numbers;
        const auto n = referenceAt(text, i);
        if (!n) return numbers;
        numbers.push_back(*n);
    }
}

std::optional<std::int64_t> PDFStructure::leadingRef(PDFTextView text)
{
    std::size_t i = 0;
    return referenceAt(text, i);
}

} // namespace ZodivevErov
