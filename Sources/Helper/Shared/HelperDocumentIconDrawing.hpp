#pragma once

#include <optional>

#include "Helper/Shared/HelperPDFStatus.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/Image.hpp"

// The document icon's pixels: the first page on a white card with a status badge, drawn in the
// calling process. Hostile files reach it only in the renderer child.
namespace Helper::HelperDocumentIconRenderer {

// The icon, `pixelSize` pixels square, in sRGB; absent for an unsigned status, a size below 64
// or above the canvas's limit, and a PDF without a first page that the empty password opens.
[[nodiscard]] std::optional<ZodivevErov::Image>
drawDocumentIcon(ZodivevErov::ByteView pdf, const HelperPDFStatus& status, int pixelSize);

// The badge's status symbol alone, centred on a transparent square as it sits in a badge of that
// height; transparent for an unsigned status. The size is held within 1 and 4096 pixels.
[[nodiscard]] ZodivevErov::Image drawStatusSymbol(const HelperPDFStatus& status, int pixelSize);

} // namespace Helper::HelperDocumentIconRenderer
