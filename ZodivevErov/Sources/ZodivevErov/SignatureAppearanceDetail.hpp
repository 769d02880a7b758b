#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/PDFCrypt.hpp"

// The appearance objects of a visible signature, for the sealer's incremental update.
namespace ZodivevErov::detail {

struct AppearanceObjects {
    // Object number and complete object text, in writing order: ICC profile, mask, image, form
    // (each only when written).
    std::vector<std::pair<std::int64_t, Bytes>> objects;
    // The form XObject: the annotation's normal appearance.
    std::int64_t formObj = 0;
};

// The objects that show the image in a field of the rectangle's size on a page with the given
// /Rotate. Numbers come from `allocate` in writing order. With a crypt whose streams are not
// clear, every stream is encrypted for its own object (generation 0). softMaskAllowed false
// (PDF/A-1) gives a 1-bit mask instead of a soft mask. Throws SigningError: the raster's and
// flate's failures and those of PDFCrypt::encrypt; numbers already taken stay taken.
[[nodiscard]] AppearanceObjects appearanceObjects(const Image& image, const Rect& rect,
                                                  int rotation, bool softMaskAllowed,
                                                  const std::optional<PDFCrypt>& crypt,
                                                  const std::function<std::int64_t()>& allocate);

} // namespace ZodivevErov::detail
