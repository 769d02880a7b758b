#include "ZodivevErov/PDFStructureMatchers.hpp"

#include <charconv>

namespace ZodivevErov::PDFStructureMatchers {

namespace {

using ByteText::isDigit;

// Moves `i` past a run of white space; false when the run is empty.
bool skipSpaces(PDFTextView text, std::size_t& i)
{
    const std::size_t start = i;
    while (i < text.size() && isUnicodeWhitespace(text[i]))
        ++i;
    return i > start;
}

bool skipDigits(PDFTextView text, std::size_t& i)
{
    const std::size_t start = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    return i > start;
}

// The end of "key \s+ \d+ \s+ \d+ \s+ R" starting at `start`, or absent. Each run is followed by
// a byte of the other class, so greedy runs never need to give anything back.
std::optional<std::size_t> referenceEntryEnd(PDFTextView text, std::string_view key,
                                             std::size_t start)
{
    if (text.substr(start, key.size()) != key) return std::nullopt;
    std::size_t i = start + key.size();
    if (!skipSpaces(text, i) || !skipDigits(text, i) || !skipSpaces(text, i) ||
        !skipDigits(text, i) || !skipSpaces(text, i))
        return std::nullopt;
    if (i >= text.size() || text[i] != 'R') return std::nullopt;
    return i + 1;
}

// The digits after optional white space at `i`: their span, or absent when there are none.
std::optional<PDFTextView> digitsAfterSpaces(PDFTextView text, std::size_t i)
{
    skipSpaces(text, i);
    const std::size_t start = i;
    if (!skipDigits(text, i)) return std::nullopt;
    return text.substr(start, i - start);
}

// First alternative: \s* = \s* ["'] then \s*([0-9]+).
std::optional<PDFTextView> attributeForm(PDFTextView text, std::size_t i)
{
    skipSpaces(text, i);
    if (i >= text.size() || text[i] != '=') return std::nullopt;
    ++i;
    skipSpaces(text, i);
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
    return digitsAfterSpaces(text, i + 1);
}

} // namespace

bool isUnicodeWhitespace(char c)
{
    switch (static_cast<unsigned char>(c)) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0: return true;
    default: return false;
    }
}

PDFText replacingReferenceEntries(PDFTextView text, std::string_view key,
                                  std::string_view replacement)
{
    PDFText out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (const auto end = referenceEntryEnd(text, key, i)) {
            out += replacement;
            i = *end;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

PDFText removingReferenceEntries(PDFTextView text, std::string_view key)
{
    return replacingReferenceEntries(text, key, {});
}

std::optional<std::int64_t> pdfaidPart(PDFTextView xmp)
{
    constexpr std::string_view marker = "pdfaid:part";
    // The second alternative, [^>]*> then \s*([0-9]+), can only match at the next ">".
    // Positions that share that ">" share its answer: it is searched for once and tried once,
    // so a text of many markers and few ">" stays linear.
    std::size_t close = 0;
    std::optional<std::size_t> tried;
    for (auto at = xmp.find(marker); at != PDFTextView::npos; at = xmp.find(marker, at + 1)) {
        const std::size_t after = at + marker.size();
        auto digits = attributeForm(xmp, after);
        if (!digits) {
            if (close != PDFTextView::npos && close < after) close = xmp.find('>', after);
            if (close == PDFTextView::npos || close == tried) continue;
            tried = close;
            digits = digitsAfterSpaces(xmp, close + 1);
        }
        if (!digits) continue;
        std::int64_t value = 0;
        const auto [end, error] =
            std::from_chars(digits->data(), digits->data() + digits->size(), value);
        if (error != std::errc{} || end != digits->data() + digits->size()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

} // namespace ZodivevErov::PDFStructureMatchers
