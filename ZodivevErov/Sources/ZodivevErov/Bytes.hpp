#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ZodivevErov {

// Raw bytes of a file, a stream or a DER element.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// PDF text in the Latin-1 model: one char per file byte, so an index into the text of a byte
// slice is the offset into that slice. Human text (decoded text strings, user input) is UTF-8
// and travels as std::string under names that say so; convert only through
// PDFReader::text / PDFReader::bytesOfText.
using PDFText = std::string;
using PDFTextView = std::string_view;

} // namespace ZodivevErov
