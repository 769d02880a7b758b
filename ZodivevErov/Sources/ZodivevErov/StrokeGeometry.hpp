#pragma once

#include <vector>

#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/SignatureStroke.hpp"

namespace ZodivevErov {

struct StrokeGeometry {
    // The captured strokes (in the capture view's coordinates, y down) relative to the signature
    // box: every point moved into the unit square, coordinates clamped to 0 ... 1. Empty strokes
    // and points with a coordinate that is not finite are dropped; a box without a finite
    // origin and a finite positive size gives an empty stroke.
    [[nodiscard]] static SignatureStroke
    normalizedStroke(const std::vector<std::vector<Point>>& raw, const Rect& box);
};

} // namespace ZodivevErov
