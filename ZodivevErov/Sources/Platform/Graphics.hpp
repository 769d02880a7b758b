#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ZodivevErov/Color.hpp"
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/Path.hpp"

// Drawing over cairo, text over pango, QR codes over libqrencode and the sRGB colour profile over
// lcms2. Nothing outside Platform/ includes cairo, pango, fontconfig, libqrencode or lcms2
// headers.
namespace Platform {

// How an image is resampled when it is drawn scaled.
enum class Interpolation {
    nearest, // sharp pixel edges (QR modules)
    good,    // filtered, also when reducing (thin strokes survive)
};

// Text is set in DejaVu Sans alone, from a font configuration of our own, so the fonts installed
// on the machine change nothing; DejaVu Sans has Book and Bold faces, which these weights pick
// from. Hinting is off, so a text's width grows in proportion to its size.
enum class FontWeight { regular = 400, medium = 500, semibold = 600, black = 900 };

enum class LineCap { butt, round };
enum class LineJoin { miter, round };

// How a path is stroked. The defaults are PDF's and cairo's: butt caps, miter joins, solid.
struct StrokeStyle {
    LineCap cap = LineCap::butt;
    LineJoin join = LineJoin::miter;
    // Lengths of dash and gap, alternating, the pattern entered `dashPhase` along; empty for a
    // solid line. A pattern with a negative or non-finite length, or of zeros only, is solid.
    std::vector<double> dashes;
    double dashPhase = 0;
};

// A soft shadow cast below a shape: the shape's coverage, blurred by a Gaussian of standard
// deviation blur / 2 (the blur's reach, as Core Graphics measures it), moved by `offset` in the
// canvas's y-up space and painted in the colour.
struct Shadow {
    ZodivevErov::Point offset;
    double blur = 0;
    ZodivevErov::Color color;
};

// The logical width of one line of UTF-8 text at the size (pixels per em) and weight.
[[nodiscard]] double textWidth(std::string_view text, double size, FontWeight weight);

// The QR code of an ASCII text: byte mode, error correction level M, the smallest version that
// holds it; one pixel per module, opaque black on white, with a quiet zone of one module.
// Absent for a text with a non-ASCII character, for an empty text and when the encoder fails.
[[nodiscard]] std::optional<ZodivevErov::Image> qrCodeImage(std::string_view text);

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
    // Saves and restores the clip; every other setting is passed to each drawing call.
    void saveState();
    void restoreState();
    // Narrows the area drawn in to the path's inside (non-zero winding rule).
    void clip(const ZodivevErov::Path& path);
    // Makes the path's inside transparent again (non-zero winding rule).
    void erase(const ZodivevErov::Path& path);
    // Fills the path (non-zero winding rule).
    void fill(const ZodivevErov::Path& path, const ZodivevErov::Color& color);
    // Paints the shadow, then fills the path over it; both inside the clip.
    void fill(const ZodivevErov::Path& path, const ZodivevErov::Color& color, const Shadow& shadow);
    // Strokes the path with round caps and joins.
    void stroke(const ZodivevErov::Path& path, const ZodivevErov::Color& color, double lineWidth);
    void stroke(const ZodivevErov::Path& path, const ZodivevErov::Color& color, double lineWidth,
                const StrokeStyle& style);
    // Draws the image upright into the rectangle, scaled with the interpolation; the image's
    // edge pixels extend to the rectangle's edges instead of fading into transparency. Nothing
    // is drawn for an empty or non-finite rectangle.
    void drawImage(const ZodivevErov::Image& image, const ZodivevErov::Rect& rect,
                   Interpolation interpolation = Interpolation::good);
    // Draws one line of UTF-8 text upright, starting at `origin` on its baseline, as textWidth
    // measures it. Nothing is drawn for a size or origin that is not finite and positive.
    void drawText(std::string_view text, ZodivevErov::Point origin, double size, FontWeight weight,
                  const ZodivevErov::Color& color);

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
