#pragma once

#include <optional>
#include <vector>

#include "Platform/Graphics.hpp"
#include "ZodivevErov/Color.hpp"
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/Path.hpp"
#include "ZodivevErov/SignatureStroke.hpp"

namespace ZodivevErov {

// Turns jittery pointer samples into an even line whose width follows the pen's speed. Points
// are normalised (SignatureStroke); a target rectangle maps them to drawing space with
// X = minX + x × width and Y = minY + (1 − y) × height when flipping (for a y-up canvas),
// Y = minY + y × height otherwise.
struct StrokeSmoother {
    // The spacing and pass count the drawing operations smooth with, in normalised units.
    static constexpr double drawingMinSpacing = 0.005;
    static constexpr int drawingPasses = 3;

    // Thins points closer than minSpacing to the last kept one (corners survive), then moves
    // every interior point towards its neighbours, `passes` times. Ends stay where they are.
    [[nodiscard]] static std::vector<Point> smooth(const std::vector<Point>& points,
                                                   double minSpacing, int passes);

    // The stroke's centre line, without widths: a circle of diameter 2 for one point, a line
    // for two, otherwise quadratic curves through the midpoints.
    [[nodiscard]] static Path cgPath(const std::vector<Point>& stroke, const Rect& target,
                                     bool flipY);

    // Draws every stroke with round caps and joins, thinner where the pen moved fast. Without a
    // base width the line is max(1.4, 0.0065 × the target's longer side) wide. Nothing is drawn
    // for an empty stroke or a target without a finite positive size.
    static void draw(const SignatureStroke& stroke, const Rect& target, bool flipY,
                     const Color& color, std::optional<double> baseWidth, Platform::Canvas& into);
};

} // namespace ZodivevErov
