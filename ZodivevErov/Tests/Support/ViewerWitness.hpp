#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

// What viewers draw of a PDF, as independent witnesses that an update really changes what a
// reader sees: poppler's pages as pixels (pdftoppm) and mupdf's text (mutool).
namespace TestSupport {

// Every page as pdftoppm draws it at `dpi`, each a binary PPM; absent without pdftoppm (after
// recording a failure where references are required) or when it draws nothing.
[[nodiscard]] std::optional<std::vector<ZodivevErov::Bytes>>
popplerPages(const ZodivevErov::Bytes& file, int dpi = 24);

// Whether poppler draws the whole file otherwise than the signed revision (its first signedEnd
// bytes): other pixels, another page count or size. Absent without pdftoppm.
[[nodiscard]] std::optional<bool> popplerDrawsOtherwise(const ZodivevErov::Bytes& file,
                                                        std::int64_t signedEnd);

// The text of every page as poppler prints it (pdftocairo prints to a PDF, which pdftotext
// reads): annotations that show only in print appear. Absent without the tools.
[[nodiscard]] std::optional<std::string> popplerPrintedText(const ZodivevErov::Bytes& file);

// The text of every page as mupdf extracts it; absent without mutool.
[[nodiscard]] std::optional<std::string> mupdfText(const ZodivevErov::Bytes& file);

// Whether mupdf draws the whole file otherwise than its first signedEnd bytes; absent without
// mutool.
[[nodiscard]] std::optional<bool> mupdfDrawsOtherwise(const ZodivevErov::Bytes& file,
                                                      std::int64_t signedEnd);

} // namespace TestSupport
