#pragma once

#include <optional>

namespace ZodivevErov {

// A point in the same space as Rect.
struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// A width and a height, in points or pixels as the caller says.
struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle in PDF points (origin at the lower left, y upwards). Width and height may be
// negative as stored; minX/maxX/minY/maxY and every operation below read the rectangle as the
// area it covers, so a rectangle and its normalised form describe the same area.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // The rectangle with corners (x0, y0) and (x1, y1), normalised: non-negative width and height.
    [[nodiscard]] static Rect spanning(double x0, double y0, double x1, double y1);

    [[nodiscard]] double minX() const;
    [[nodiscard]] double maxX() const;
    [[nodiscard]] double minY() const;
    [[nodiscard]] double maxY() const;
    [[nodiscard]] Point center() const { return {x + width / 2, y + height / 2}; }

    // The same area with non-negative width and height.
    [[nodiscard]] Rect standardized() const;

    // The common area of both rectangles, normalised. Rectangles that only touch along an edge
    // or at a corner meet in a rectangle of zero width or height; absent when they do not meet
    // at all (or either side is not a number).
    [[nodiscard]] std::optional<Rect> intersection(const Rect& other) const;

    [[nodiscard]] bool hasNaN() const;

    friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace ZodivevErov
