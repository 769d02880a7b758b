#pragma once

#include <optional>

#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/SignatureInkColor.hpp"
#include "ZodivevErov/SignatureStroke.hpp"

namespace ZodivevErov {

struct StrokeRenderer {
    // The stroke drawn antialiased in the ink colour on a transparent bitmap of the given pixel
    // size (each side rounded half away from zero), with the default base width. Absent for an
    // empty stroke, a side that is not finite or rounds to 0 or less, and a bitmap the canvas
    // cannot make.
    [[nodiscard]] std::optional<Image> renderCGImage(const SignatureStroke& stroke, Size size,
                                                     SignatureInkColor inkColor) const;
};

} // namespace ZodivevErov
