#pragma once

#include "ZodivevErov/Geometry.hpp"

namespace ZodivevErov {

// Placement for hosts that position a stamp by its centre.
struct BoxGeometry {
    // The box centred on the point (measured from the page's bottom-left corner), pushed inside
    // the page, as a rectangle measured from the top-left corner; a box larger than the page
    // sits at 0 on that axis.
    [[nodiscard]] static Rect topLeftStampRect(Point centerBottomLeft, double pageHeight,
                                               double pageWidth, Size boxSize);
};

} // namespace ZodivevErov
