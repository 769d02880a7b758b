#pragma once

#include <optional>
#include <string>

#include "ZodivevErov/Bytes.hpp"

// What poppler draws of a PDF, as pdftotext prints it: the witness that an update really changes
// what a viewer shows.
namespace TestSupport {

// The text of every page; absent without pdftotext (after recording a failure where references
// are required).
[[nodiscard]] std::optional<std::string> popplerText(const ZodivevErov::Bytes& file);

} // namespace TestSupport
