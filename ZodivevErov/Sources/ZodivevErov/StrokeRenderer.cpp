#include "ZodivevErov/StrokeRenderer.hpp"

#include <cmath>

#include "Platform/Graphics.hpp"
#include "ZodivevErov/StrokeSmoother.hpp"

namespace ZodivevErov {
namespace {

// A side rounded half away from zero, clamped as a double before it becomes an int; anything
// above the canvas limit stays above it, so that the canvas refuses it.
std::optional<int> pixelSide(double side)
{
    if (!std::isfinite(side)) return std::nullopt;
    const double rounded = std::round(side);
    if (!(rounded > 0)) return std::nullopt;
    return rounded > Platform::Canvas::maxSide ? Platform::Canvas::maxSide + 1
                                               : static_cast<int>(rounded);
}

} // namespace

std::optional<Image> StrokeRenderer::renderCGImage(const SignatureStroke& stroke, Size size,
                                                   SignatureInkColor inkColor) const
{
    if (stroke.isEmpty()) return std::nullopt;
    const auto width = pixelSide(size.width);
    const auto height = pixelSide(size.height);
    if (!width || !height) return std::nullopt;
    auto canvas = Platform::Canvas::make(*width, *height);
    if (!canvas) return std::nullopt;
    canvas->setAntialiasing(true);
    StrokeSmoother::draw(stroke, {0, 0, static_cast<double>(*width), static_cast<double>(*height)},
                         true, inkColor.cgColor(), std::nullopt, *canvas);
    return std::move(*canvas).finish();
}

} // namespace ZodivevErov
