/*
 * Clamps a centred box into the page on each axis, flipping y to a top-left origin.
 */
#include "ZodivevErov/BoxGeometry.hpp"

#include <algorithm>

namespace ZodivevErov {

Rect BoxGeometry::topLeftStampRect(Point centerBottomLeft, double pageHeight, double pageWidth,
                                   Size boxSize)
{
    const double w = boxSize.width;
    const double h = boxSize.height;
    // Width 600, box 100, centre 580: left edge 530 is capped at 500.
    const double x =
        std::min(std::max(0.0, centerBottomLeft.x - w / 2), std::max(0.0, pageWidth - w));
    const double y = std::min(std::max(0.0, (pageHeight - centerBottomLeft.y) - h / 2),
                              std::max(0.0, pageHeight - h));
    return {x, y, w, h};
}

} // namespace ZodivevErov
