#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ZodivevErov/Color.hpp"
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/Path.hpp"

// Drawing over cairo and the sRGB colour profile over lcms2. Nothing outside Platform/ includes
// cairo or lcms2 headers.
namespace Platform {

// A transparent bitmap to draw on, in PDF-like space: the origin at the bottom-left corner, y
// upwards, one unit per pixel. Every colour component is rounded to the nearest multiple of
// 1/255 before it is drawn, so an opaque fill has exactly the bytes its fractions round to.
// Paths holding a coordinate that is not finite are not drawn.
//
// A canvas draws into pixels it owns and hands them over as an Image when it is finished. Not
// copyable; one thread at a time.
class Canvas {
public:
    // cairo's largest image surface side.
    static constexpr int maxSide = 32767;

    // A canvas of width × height pixels, all transparent, antialiased; absent unless both sides
    // are within 1 and maxSide.
    [[nodiscard]] static std::optional<Canvas> make(int width, int height);

    Canvas(Canvas&&) noexcept;
    Canvas& operator=(Canvas&&) noexcept;
    ~Canvas();

    [[nodiscard]] int width() const noexcept;
    [[nodiscard]] int height() const noexcept;

    void setAntialiasing(bool on);
    // Fills the path (non-zero winding rule).
    void fill(const ZodivevErov::Path& path, const ZodivevErov::Color& color);
    // Strokes the path with round caps and joins.
    void stroke(const ZodivevErov::Path& path, const ZodivevErov::Color& color, double lineWidth);
    // Draws the image upright into the rectangle, scaled with cairo's GOOD filter; the image's
    // edge pixels extend to the rectangle's edges instead of fading into transparency. Nothing
    // is drawn for an empty or non-finite rectangle.
    void drawImage(const ZodivevErov::Image& image, const ZodivevErov::Rect& rect);

    // The pixels drawn, handed over without a copy; the canvas cannot be used afterwards.
    [[nodiscard]] ZodivevErov::Image finish() &&;

    // The cairo state behind the canvas (GraphicsCairo.hpp), for the other Graphics files.
    struct Surface;
    [[nodiscard]] Surface& surface() noexcept { return *surface_; }

private:
    explicit Canvas(std::unique_ptr<Surface> surface);

    std::unique_ptr<Surface> surface_;
};

// The sRGB ICC profile, version 2.1, made once per process and identical in every run (its
// creation date is fixed); absent when lcms2 cannot make it.
[[nodiscard]] const std::optional<std::vector<std::uint8_t>>& sRGBProfile();

} // namespace Platform
