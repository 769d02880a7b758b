#pragma once

#include <variant>
#include <vector>

#include "ZodivevErov/Geometry.hpp"

namespace ZodivevErov {

// An outline to fill or stroke: subpaths of straight and curved segments in y-up space, recorded
// as they are added. Equality compares the recorded elements.
class Path {
public:
    struct Move {
        Point to;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Line {
        Point to;
        friend bool operator==(const Line&, const Line&) = default;
    };
    struct Quadratic {
        Point control;
        Point to;
        friend bool operator==(const Quadratic&, const Quadratic&) = default;
    };
    struct Cubic {
        Point control1;
        Point control2;
        Point to;
        friend bool operator==(const Cubic&, const Cubic&) = default;
    };
    // A circular arc; angles in radians from the x axis towards the y axis. Joined to the
    // current point by a straight line, as CoreGraphics and cairo do.
    struct Arc {
        Point center;
        double radius = 0;
        double startAngle = 0;
        double endAngle = 0;
        bool clockwise = false;
        friend bool operator==(const Arc&, const Arc&) = default;
    };
    // A closed ellipse inscribed in the rectangle, as a subpath of its own.
    struct Ellipse {
        Rect in;
        friend bool operator==(const Ellipse&, const Ellipse&) = default;
    };
    struct Close {
        friend bool operator==(const Close&, const Close&) = default;
    };
    using Element = std::variant<Move, Line, Quadratic, Cubic, Arc, Ellipse, Close>;

    Path& move(Point to) { return add(Move{to}); }
    Path& line(Point to) { return add(Line{to}); }
    Path& quadratic(Point control, Point to) { return add(Quadratic{control, to}); }
    Path& cubic(Point control1, Point control2, Point to)
    {
        return add(Cubic{control1, control2, to});
    }
    Path& arc(Point center, double radius, double startAngle, double endAngle,
              bool clockwise = false)
    {
        return add(Arc{center, radius, startAngle, endAngle, clockwise});
    }
    Path& ellipse(Rect in) { return add(Ellipse{in}); }
    Path& close() { return add(Close{}); }

    [[nodiscard]] const std::vector<Element>& elements() const noexcept { return elements_; }
    [[nodiscard]] bool isEmpty() const noexcept { return elements_.empty(); }

    friend bool operator==(const Path&, const Path&) = default;

private:
    Path& add(Element element)
    {
        elements_.push_back(element);
        return *this;
    }

    std::vector<Element> elements_;
};

} // namespace ZodivevErov
