/*
 * Searches PDF bytes for names and patterns and adds entries to dictionary text, working on raw
 * text without parsing it.
 */
#include "ZodivevErov/PDFByteUtilities.hpp"

#include <algorithm>
#include <cstring>

namespace ZodivevErov::PDFByteUtilities {

std::optional<std::int64_t> indexAfterName(PDFTextView name, PDFTextView text)
{
    if (name.empty() || name.size() > text.size()) return std::nullopt;
    for (auto start = text.find(name); start != PDFTextView::npos;
         start = text.find(name, start + 1)) {
        // Searching for "/Rect" in "/Rectangle /Rect [" rejects the match at 0, because an "a"
        // follows, and returns 16.
        const auto end = start + name.size();
        if (end == text.size() || !isNameContinuation(static_cast<unsigned char>(text[end]))) {
            return static_cast<std::int64_t>(end);
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> lastRange(ByteView pattern, ByteView data, std::int64_t limit)
{
    if (pattern.empty() || pattern.size() > data.size() || limit <= 0) return std::nullopt;
    const auto lastFit = static_cast<std::int64_t>(data.size() - pattern.size());
    // lastFit keeps the comparison inside the data: 5 bytes sought in 100 start at 95 at the
    // latest.
    for (auto start = std::min(limit - 1, lastFit); start >= 0; --start) {
        if (std::memcmp(data.data() + start, pattern.data(), pattern.size()) == 0) return start;
    }
    return std::nullopt;
}

PDFText insertBeforeClosing(PDFTextView dictionaryText, PDFTextView insertion)
{
    PDFText result(dictionaryText);
    const auto closing = dictionaryText.rfind(">>");
    if (closing == PDFTextView::npos) {
        result += insertion;
        return result;
    }
    // Nothing is put before the insertion: "<< /A 1 >>" with "/B 2" becomes "<< /A 1 /B 2 >>".
    PDFText replacement(insertion);
    replacement += " >>";
    result.replace(closing, 2, replacement);
    return result;
}

} // namespace ZodivevErov::PDFByteUtilities
