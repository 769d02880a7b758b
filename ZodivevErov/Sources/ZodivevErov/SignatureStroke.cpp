/*
 * Decides whether a drawn signature is blank; std::all_of also holds for zero strokes.
 */
#include "ZodivevErov/SignatureStroke.hpp"

#include <algorithm>

namespace ZodivevErov {

bool SignatureStroke::isEmpty() const
{
    return std::all_of(strokes.begin(), strokes.end(),
                       [](const std::vector<Point>& stroke) { return stroke.empty(); });
}

} // namespace ZodivevErov
