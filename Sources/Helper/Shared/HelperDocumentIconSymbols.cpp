/*
 * Draws the symbol or coat of arms that sits in an icon's badge. drawBadgeSymbol takes the
 * measures from the badge's height and hands them, with the badge's centre, to the drawing
 * function for the status the variant holds. Lengths are fractions of those measures, so a symbol
 * scales with its badge, and y grows upwards. The seals share one outline, which
 * certificateSealPath widens so that its lobes end at the radius asked for. drawSwissWappen is a
 * separate entry that fits an image into the same share of the badge.
 */
#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

#include "Helper/Shared/HelperDocumentIconDrawingDetail.hpp"
#include "ZodivevErov/SignatureBlockRendererDetail.hpp"

namespace Helper::HelperDocumentIconRenderer::detail {

using Platform::Canvas;
using Platform::LineCap;
using Platform::LineJoin;
using Platform::StrokeStyle;
using ZodivevErov::Color;
using ZodivevErov::Path;
using ZodivevErov::Point;
using ZodivevErov::Rect;

namespace {

constexpr Color white{1, 1, 1, 1};
constexpr Color green{0.14, 0.69, 0.36, 1};
constexpr Color translucentGreen{0.14, 0.69, 0.36, 0.68};
constexpr Color red{0.88, 0.18, 0.18, 1};
constexpr Color standardGrey{0.43, 0.44, 0.47, 1};
constexpr Color pendingGrey{0.43, 0.43, 0.46, 1};

constexpr int sealLobes = 12;
constexpr double sealInnerRatio = 0.84;

const StrokeStyle roundLine{LineCap::round, LineJoin::round, {}, 0};

Path circle(Point c, double radius)
{
    return Path().ellipse({c.x - radius, c.y - radius, 2 * radius, 2 * radius});
}

// A tick of scale s whose bend sits just below and left of the centre.
Path checkMark(Point c, double s)
{
    return Path()
        .move({c.x - 0.44 * s, c.y - 0.03 * s})
        .line({c.x - 0.12 * s, c.y - 0.36 * s})
        .line({c.x + 0.45 * s, c.y + 0.3 * s});
}

Path seal(Point c, double outerR)
{
    return certificateSealPath(c, outerR, sealInnerRatio, sealLobes);
}

// Measures of a symbol in a badge of height h.
struct SymbolSize {
    explicit SymbolSize(double badgeHeight)
        : d(symbolShareOfBadge * badgeHeight), r(d / 2), lw(0.092 * d)
    {
    }
    double d;  // the symbol's diameter
    double r;  // its radius
    double lw; // its line width
};

void drawPending(Point c, const SymbolSize& m, Canvas& canvas)
{
    // Round caps lengthen a dash by half a line width at both ends: 0.14 d becomes 0.14 + 0.092 =
    // 0.232 d and the gap shrinks to 0.048 d. A line width of 0.14 d or more would close the gaps.
    const StrokeStyle dashed{LineCap::round, LineJoin::miter, {0.14 * m.d, 0.14 * m.d}, 0};
    canvas.stroke(circle(c, m.r - m.lw / 2), pendingGrey, m.lw, dashed);
}

void drawStandard(Point c, const SymbolSize& m, Canvas& canvas)
{
    // Half the stroke lies outside the path it follows, so this radius puts the ring's outer edge
    // at m.r.
    const double ring = m.r - m.lw / 2;
    canvas.stroke(circle(c, ring), standardGrey, m.lw, StrokeStyle{});
    canvas.stroke(checkMark(c, ring), standardGrey, 0.11 * m.d, roundLine);
}

void drawAdvanced(Point c, const SymbolSize& m, Canvas& canvas)
{
    const double outer = m.r - 0.45 * m.lw;
    canvas.stroke(seal(c, outer), green, m.lw, roundLine);
    canvas.stroke(checkMark(c, 0.88 * outer), green, 0.11 * m.d, roundLine);
}

// Two overlapping seals; a white rim around the front one keeps them apart.
void drawQualified(Point c, const SymbolSize& m, Canvas& canvas)
{
    const double o = 0.145 * m.d;
    const Point rear{c.x - o, c.y};
    const Point front{c.x + o, c.y};
    canvas.fill(seal(rear, m.r), translucentGreen);
    // Has to follow the rear seal, which it cuts into, and precede the front one, which leaves
    // only the rim of it visible.
    canvas.fill(seal(front, m.r + 0.85 * m.lw), white);
    canvas.fill(seal(front, m.r), green);
    canvas.stroke(checkMark(front, m.r), white, 0.12 * m.d, roundLine);
}

void drawTampered(Point c, const SymbolSize& m, Canvas& canvas)
{
    canvas.fill(seal(c, m.r), red);
    const Path bar = Path().move({c.x, c.y + 0.42 * m.r}).line({c.x, c.y - 0.08 * m.r});
    canvas.stroke(bar, white, 0.13 * m.d, StrokeStyle{LineCap::round, LineJoin::miter, {}, 0});
    canvas.fill(circle({c.x, c.y - 0.36 * m.r}, 0.075 * m.d), white);
}

} // namespace

Path certificateSealPath(Point center, double outerR, double innerRatio, int lobes)
{
    // Also keeps the step below from dividing by zero.
    if (lobes < 1) return {};
    // The outline runs through the midpoints between the points, so the points lie further
    // out than the radius the outline is to reach.
    const double step = 2 * std::numbers::pi / (2 * lobes);
    // The divisor is how far a quadratic curve reaches when the outer point is its control point
    // and the neighbouring midpoints are its ends. With 12 lobes and a ratio of 0.84 the step is
    // 15 degrees and the divisor 0.75 + 0.21 * 0.966 = 0.953, so the points lie at about 1.05
    // outerR.
    const double outerPoints = outerR / (0.75 + 0.25 * innerRatio * std::cos(step));
    return ZodivevErov::detail::sealPath(center, outerPoints, innerRatio * outerPoints, lobes);
}

void drawBadgeSymbol(const HelperPDFStatus& status, const Rect& badge, Canvas& canvas)
{
    const Point c = badge.center();
    const SymbolSize m(badge.height);
    std::visit(
        [&](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            // The tests are made at compile time for each alternative; one that matches none of
            // them draws nothing.
            if constexpr (std::is_same_v<V, HelperPDFStatus::Pending>) drawPending(c, m, canvas);
            if constexpr (std::is_same_v<V, HelperPDFStatus::Standard>) drawStandard(c, m, canvas);
            if constexpr (std::is_same_v<V, HelperPDFStatus::Advanced>) drawAdvanced(c, m, canvas);
            if constexpr (std::is_same_v<V, HelperPDFStatus::Qualified>)
                drawQualified(c, m, canvas);
            if constexpr (std::is_same_v<V, HelperPDFStatus::Tampered>) drawTampered(c, m, canvas);
        },
        status.value);
}

void drawSwissWappen(const ZodivevErov::Image& image, const Rect& badge, Canvas& canvas)
{
    const double h = symbolShareOfBadge * badge.height;
    // Keeps the image's proportions: 80 by 100 pixels gives a width of 0.8 h. The lower bound of 1
    // avoids a division by zero for an image without height.
    const double w = image.width() / std::max(1.0, static_cast<double>(image.height())) * h;
    const Point c = badge.center();
    // Set 2 % of the badge's height below centre, where the shield looks centred.
    canvas.drawImage(image, {c.x - w / 2, c.y - h / 2 - 0.02 * badge.height, w, h},
                     Platform::Interpolation::good);
}

} // namespace Helper::HelperDocumentIconRenderer::detail
