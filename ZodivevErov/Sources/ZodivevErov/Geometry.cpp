/*
 * Works out the edges of rectangles whose stored width or height may be negative, so that the
 * other operations compare covered areas instead of raw fields.
 */
#include "ZodivevErov/Geometry.hpp"

#include <algorithm>
#include <cmath>

namespace ZodivevErov {

Rect Rect::spanning(double x0, double y0, double x1, double y1)
{
    return Rect{std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
}

double Rect::minX() const
{
    return std::min(x, x + width);
}
double Rect::maxX() const
{
    return std::max(x, x + width);
}
double Rect::minY() const
{
    return std::min(y, y + height);
}
double Rect::maxY() const
{
    return std::max(y, y + height);
}

Rect Rect::standardized() const
{
    return spanning(x, y, x + width, y + height);
}

bool Rect::hasNaN() const
{
    return std::isnan(x) || std::isnan(y) || std::isnan(width) || std::isnan(height);
}

std::optional<Rect> Rect::intersection(const Rect& other) const
{
    // std::min/std::max would quietly drop a NaN operand.
    if (hasNaN() || other.hasNaN()) return std::nullopt;
    // The edge getters undo negative sizes first: {10, 0, -10, 5} and {5, 0, 10, 5} give left =
    // max(0, 5) = 5 and right = min(10, 15) = 10, a common strip 5 wide.
    const double left = std::max(minX(), other.minX());
    const double right = std::min(maxX(), other.maxX());
    const double bottom = std::max(minY(), other.minY());
    const double top = std::min(maxY(), other.maxY());
    if (left > right || bottom > top) return std::nullopt;
    return Rect{left, bottom, right - left, top - bottom};
}

} // namespace ZodivevErov
