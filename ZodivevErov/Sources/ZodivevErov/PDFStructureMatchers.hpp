#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/Bytes.hpp"

// Small matchers over PDF text that do what a regular-expression engine with Unicode white space
// would do, without one. In the one-char-per-byte model that white space is the bytes 09 to 0D,
// 20, 85 and A0: neither NUL nor only PDF's own white-space set.
namespace ZodivevErov::PDFStructureMatchers {

using ByteText::bytesOf;

[[nodiscard]] inline bool contains(PDFTextView text, std::string_view part)
{
    return text.find(part) != PDFTextView::npos;
}

[[nodiscard]] bool isUnicodeWhitespace(char c);

// The text with every non-overlapping occurrence of `key` followed by white space, digits,
// white space, digits, white space and "R" replaced by `replacement`, scanning left to right.
// Nothing after the "R" is required, so "/Annots 9 0 RR" becomes `replacement` + "R".
[[nodiscard]] PDFText replacingReferenceEntries(PDFTextView text, std::string_view key,
                                                std::string_view replacement);

// `replacingReferenceEntries` with nothing in their place.
[[nodiscard]] PDFText removingReferenceEntries(PDFTextView text, std::string_view key);

// The PDF/A part of XMP text: at the first position where "pdfaid:part" is followed either by
// optional white space, "=", optional white space and a quote, or by everything up to the next
// ">", then optional white space and digits, those digits as a number. Absent when there is no
// such position or its digits do not fit 64 bits (later positions are not tried then).
[[nodiscard]] std::optional<std::int64_t> pdfaidPart(PDFTextView xmp);

} // namespace ZodivevErov::PDFStructureMatchers
