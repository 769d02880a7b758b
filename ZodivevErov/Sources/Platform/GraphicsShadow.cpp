/*
 * Paints a blurred, offset copy of a path's shape on a cairo canvas, then fills the path itself
 * over it. The shape's coverage goes into a separate A8 mask in device pixels, is blurred as
 * floats and serves as the stencil for the shadow colour. One box ties the steps together: it is
 * measured from the canvas's current path, sizes the mask, and says where to paint it.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Graphics.hpp"
#include "Platform/GraphicsCairo.hpp"
#include "ZodivevErov/ImageFilters.hpp"

namespace Platform {
namespace {

using ZodivevErov::Color;
using ZodivevErov::Path;

// A whole-pixel box in device space (y down).
struct PixelBox {
    // Half-open: x1 and y1 lie just past the last pixel, so x0 = -2 and x1 = 5 span 7 columns.
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    [[nodiscard]] int width() const { return x1 - x0; }
    [[nodiscard]] int height() const { return y1 - y0; }
    [[nodiscard]] bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
};

// The device pixels the path's shadow reads: the shape's extent grown by the blur's reach, cut
// to what can still reach the canvas once moved by (dx, dy).
PixelBox maskBox(cairo_t* cairo, int margin, int dx, int dy, int width, int height)
{
    double ux0 = 0;
    double uy0 = 0;
    double ux1 = 0;
    double uy1 = 0;
    cairo_fill_extents(cairo, &ux0, &uy0, &ux1, &uy1);
    // The extents are in user space; all four corners are mapped because a flip or rotation can
    // make any of them the extreme one in device space.
    double xs[] = {ux0, ux1, ux0, ux1};
    double ys[] = {uy0, uy0, uy1, uy1};
    for (int i = 0; i < 4; ++i)
        cairo_user_to_device(cairo, &xs[i], &ys[i]);
    const auto [minX, maxX] = std::minmax_element(std::begin(xs), std::end(xs));
    const auto [minY, maxY] = std::minmax_element(std::begin(ys), std::end(ys));
    // Clamped as a double before the cast, since a huge coordinate would not fit an int.
    const auto bounded = [](double v, int low, int high) {
        return static_cast<int>(std::clamp(v, static_cast<double>(low), static_cast<double>(high)));
    };
    // Mask column x lands on x + dx. With width 100, dx 10 and margin 6, columns -16 to 96 matter:
    // the margin keeps those that only blur into view. A shape wholly beyond one side has both
    // edges clamped to the same bound, so the box is empty.
    const int lowX = -dx - margin;
    const int highX = width - dx + margin;
    const int lowY = -dy - margin;
    const int highY = height - dy + margin;
    return {bounded(std::floor(*minX) - margin, lowX, highX),
            bounded(std::floor(*minY) - margin, lowY, highY),
            bounded(std::ceil(*maxX) + margin, lowX, highX),
            bounded(std::ceil(*maxY) + margin, lowY, highY)};
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

// The shape's coverage over the box, blurred, as an A8 surface whose pixel (0, 0) is the box's
// top-left corner.
cairo_surface_t* blurredCoverage(cairo_t* canvas, const Path& path, const PixelBox& box,
                                 double sigma)
{
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, box.width(), box.height());
    // Cairo reports failure through an error surface, not null; the caller tests the status and
    // destroys it either way.
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) return mask;
    // Puts device pixel (x0, y0) of the box on mask pixel (0, 0), so the canvas's matrix applies
    // unchanged.
    cairo_surface_set_device_offset(mask, -box.x0, -box.y0);
    cairo_t* cairo = cairo_create(mask);
    cairo_matrix_t matrix;
    cairo_get_matrix(canvas, &matrix);
    cairo_set_matrix(cairo, &matrix);
    cairo_set_antialias(cairo, cairo_get_antialias(canvas));
    addPath(cairo, path);
    cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cairo);
    cairo_destroy(cairo);
    cairo_surface_flush(mask);

    unsigned char* data = cairo_image_surface_get_data(mask);
    // A8 rows may be padded, so the surface is indexed by stride and the float plane by width.
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(mask));
    const auto w = static_cast<std::size_t>(box.width());
    const auto h = static_cast<std::size_t>(box.height());
    std::vector<float> plane(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            plane[y * w + x] = data[y * stride + x] / 255.0f;
    const auto blurred = ZodivevErov::gaussianBlurred(plane, box.width(), box.height(), sigma);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            data[y * stride + x] = static_cast<unsigned char>(
                std::lround(std::clamp(blurred[y * w + x], 0.0f, 1.0f) * 255));
    cairo_surface_mark_dirty(mask);
    return mask;
}

} // namespace

void Canvas::fill(const Path& path, const Color& color, const Shadow& shadow)
{
    if (!isFinite(path)) return;
    const bool castsShadow = std::isfinite(shadow.offset.x) && std::isfinite(shadow.offset.y) &&
                             std::isfinite(shadow.blur) && std::abs(shadow.offset.x) < maxSide &&
                             std::abs(shadow.offset.y) < maxSide;
    if (castsShadow) {
        cairo_t* cairo = surface_->cairo;
        // A blur wider than the canvas only fades the shadow further; its cost would not stop.
        const double sigma =
            std::clamp(shadow.blur / 2, 0.0, static_cast<double>(std::max(width(), height())));
        // A Gaussian is negligible beyond three sigma: a blur of 5 gives sigma 2.5 and a margin of
        // 8 pixels.
        const int margin = static_cast<int>(std::ceil(3 * sigma));
        // Device space runs downwards: a shadow moved down in the canvas's space moves to
        // larger rows.
        const double offsetX = shadow.offset.x;
        const double offsetY = -shadow.offset.y;
        // The rounded offsets only crop the box; painting uses the exact ones, so a shift of 2.4
        // stays 2.4.
        const int dx = static_cast<int>(std::lround(offsetX));
        const int dy = static_cast<int>(std::lround(offsetY));
        addPath(cairo, path);
        const PixelBox box = maskBox(cairo, margin, dx, dy, surface_->width, surface_->height);
        cairo_new_path(cairo);
        if (!box.isEmpty()) {
            const std::unique_ptr<cairo_surface_t, SurfaceDeleter> mask(
                blurredCoverage(cairo, path, box, sigma));
            if (cairo_surface_status(mask.get()) == CAIRO_STATUS_SUCCESS) {
                cairo_save(cairo);
                cairo_identity_matrix(cairo);
                setColor(cairo, shadow.color);
                // The box's origin is added in the next call; leaving the device offset in place
                // would apply it twice.
                cairo_surface_set_device_offset(mask.get(), 0, 0);
                cairo_mask_surface(cairo, mask.get(), box.x0 + offsetX, box.y0 + offsetY);
                cairo_restore(cairo);
            }
        }
    }
    fill(path, color);
}

} // namespace Platform
