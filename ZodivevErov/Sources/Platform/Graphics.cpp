/*
 * Draws paths and images with cairo into a pixel buffer the canvas owns. Drawing methods check
 * that coordinates are finite, replay the path into the cairo context with addPath, then fill,
 * stroke or clip the result; colours go through setColor first. The calls share one context, so a
 * setting left behind reaches the next call, and an error in cairo would turn later drawing into
 * nothing. That is why unusable numbers are turned away before cairo sees them, and temporary
 * changes sit between a save and a restore. finish ends the drawing and gives the buffer away.
 */
#include "Platform/Graphics.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "Platform/GraphicsCairo.hpp"

namespace Platform {
namespace {

using ZodivevErov::Color;
using ZodivevErov::Image;
using ZodivevErov::Path;
using ZodivevErov::Point;
using ZodivevErov::Rect;

bool isFinite(Point p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool isFinite(const Rect& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height);
}

// Dispatches on the element's kind and checks each number it carries. The last branch takes the
// kind without coordinates, the one addPath turns into a close.
bool isFinite(const Path::Element& element)
{
    return std::visit(
        [](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, Path::Move> || std::is_same_v<E, Path::Line>) {
                return isFinite(e.to);
            } else if constexpr (std::is_same_v<E, Path::Quadratic>) {
                return isFinite(e.control) && isFinite(e.to);
            } else if constexpr (std::is_same_v<E, Path::Cubic>) {
                return isFinite(e.control1) && isFinite(e.control2) && isFinite(e.to);
            } else if constexpr (std::is_same_v<E, Path::Arc>) {
                return isFinite(e.center) && std::isfinite(e.radius) &&
                       std::isfinite(e.startAngle) && std::isfinite(e.endAngle);
            } else if constexpr (std::is_same_v<E, Path::Ellipse>) {
                return isFinite(e.in);
            } else {
                return true;
            }
        },
        element);
}

} // namespace

// An empty path counts as finite. One bad coordinate anywhere rejects the whole path, so a shape
// is not drawn in part.
bool isFinite(const Path& path)
{
    return std::all_of(path.elements().begin(), path.elements().end(),
                       [](const Path::Element& e) { return isFinite(e); });
}

namespace {

// cairo has no quadratic segment: the same curve as a cubic one from the current point (or,
// without one, from the control point, as cairo starts a curve).
void addQuadratic(cairo_t* cairo, const Path::Quadratic& q)
{
    Point start = q.control;
    if (cairo_has_current_point(cairo)) cairo_get_current_point(cairo, &start.x, &start.y);
    const auto twoThirds = [](Point from, Point toward) {
        return Point{from.x + 2.0 / 3.0 * (toward.x - from.x),
                     from.y + 2.0 / 3.0 * (toward.y - from.y)};
    };
    // Each cubic control point lies two thirds of the way from an end of the curve to the
    // quadratic control point. From (0,0) by control (3,3) to (6,0) they are (2,2) and (4,2).
    const Point c1 = twoThirds(start, q.control);
    const Point c2 = twoThirds(q.to, q.control);
    if (!cairo_has_current_point(cairo)) cairo_move_to(cairo, start.x, start.y);
    cairo_curve_to(cairo, c1.x, c1.y, c2.x, c2.y, q.to.x, q.to.y);
}

// A sweep of more than one turn only retraces the circle; cairo would split it into a number
// of pieces that grows with the sweep.
void addArc(cairo_t* cairo, const Path::Arc& a)
{
    constexpr double turn = 2 * std::numbers::pi;
    double end = a.endAngle;
    // The end is pulled back to one turn from the start, on the side it was on: from 0 to 5π
    // becomes 0 to 2π. A sweep of exactly one turn passes unchanged.
    if (std::abs(end - a.startAngle) > turn)
        end = a.startAngle + (end > a.startAngle ? turn : -turn);
    // cairo_arc runs through increasing angles, which is counterclockwise in the canvas's y-up
    // space, so clockwise needs the negative variant. Either one first draws a line from the
    // current point, if there is one, to the start of the arc.
    if (a.clockwise) {
        cairo_arc_negative(cairo, a.center.x, a.center.y, a.radius, a.startAngle, end);
    } else {
        cairo_arc(cairo, a.center.x, a.center.y, a.radius, a.startAngle, end);
    }
}

} // namespace

// Tells whether a scaling can be undone, which cairo demands of its matrix: it goes into its
// lasting error state otherwise. The product is tested as well as the factors, since 1e-200 times
// 1e-200 underflows to 0 and is refused. NaN and overflow fail the finite test.
bool invertible(double scaleX, double scaleY)
{
    const double determinant = scaleX * scaleY;
    return std::isfinite(determinant) && determinant != 0;
}

namespace {

// Draws a unit circle under a scaled matrix. For a rectangle at (10,20) of 40 by 20 the centre is
// (30,30) and the scales are 20 and 10. An empty rectangle adds nothing to the path.
void addEllipse(cairo_t* cairo, const Rect& in)
{
    const Rect r = in.standardized();
    if (!invertible(r.width / 2, r.height / 2)) return;
    cairo_save(cairo);
    cairo_translate(cairo, r.x + r.width / 2, r.y + r.height / 2);
    cairo_scale(cairo, r.width / 2, r.height / 2);
    // Without a new sub-path cairo would join the previous element's end to the circle's start
    // with a line.
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, 0, 0, 1, 0, 2 * std::numbers::pi);
    cairo_close_path(cairo);
    // The points added stay in the path, as cairo does not save the path with the state. Only the
    // matrix goes back, so a later stroke has an even width instead of one stretched with the
    // ellipse.
    cairo_restore(cairo);
}

} // namespace

// Replaces whatever path the context held and leaves the new one current for the caller to use up.
// It does not check the coordinates; callers run isFinite first.
void addPath(cairo_t* cairo, const Path& path)
{
    cairo_new_path(cairo);
    for (const auto& element : path.elements()) {
        std::visit(
            [cairo](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, Path::Move>) {
                    cairo_move_to(cairo, e.to.x, e.to.y);
                } else if constexpr (std::is_same_v<E, Path::Line>) {
                    cairo_line_to(cairo, e.to.x, e.to.y);
                } else if constexpr (std::is_same_v<E, Path::Quadratic>) {
                    addQuadratic(cairo, e);
                } else if constexpr (std::is_same_v<E, Path::Cubic>) {
                    cairo_curve_to(cairo, e.control1.x, e.control1.y, e.control2.x, e.control2.y,
                                   e.to.x, e.to.y);
                } else if constexpr (std::is_same_v<E, Path::Arc>) {
                    addArc(cairo, e);
                } else if constexpr (std::is_same_v<E, Path::Ellipse>) {
                    addEllipse(cairo, e.in);
                } else {
                    cairo_close_path(cairo);
                }
            },
            element);
    }
}

namespace {

// An image's pixels as a cairo source. cairo only reads a source surface, so the const buffer
// is never written; the surface is finished before the image can go.
class SourceSurface {
public:
    // Copies no pixels, so the image must outlive this object. cairo reports a failure through the
    // surface's status, not a null pointer, so the caller checks that before drawing.
    explicit SourceSurface(const Image& image)
        : surface_(cairo_image_surface_create_for_data(const_cast<unsigned char*>(image.data()),
                                                       CAIRO_FORMAT_ARGB32, image.width(),
                                                       image.height(), image.stride()))
    {
    }
    ~SourceSurface()
    {
        // Finishing cuts cairo off from the pixels even if something still holds a reference to
        // the surface; destroying alone only gives up this one.
        cairo_surface_finish(surface_);
        cairo_surface_destroy(surface_);
    }
    SourceSurface(const SourceSurface&) = delete;
    SourceSurface& operator=(const SourceSurface&) = delete;

    [[nodiscard]] cairo_surface_t* get() const { return surface_; }

private:
    cairo_surface_t* surface_;
};

// cairo puts itself into an error state for good on a pattern it refuses; such a pattern is
// drawn solid instead.
void setDashes(cairo_t* cairo, const StrokeStyle& style)
{
    const auto& dashes = style.dashes;
    // An empty list fails the second test and so is solid, as is {0, 0} or {3, -1}; {4, 2} and {0,
    // 2} are usable.
    const bool usable = std::all_of(dashes.begin(), dashes.end(),
                                    [](double d) { return std::isfinite(d) && d >= 0; }) &&
                        std::any_of(dashes.begin(), dashes.end(), [](double d) { return d > 0; });
    if (!usable) {
        // The dash setting stays in the context, so a solid line has to clear what an earlier
        // stroke left.
        cairo_set_dash(cairo, nullptr, 0, 0);
        return;
    }
    cairo_set_dash(cairo, dashes.data(), static_cast<int>(dashes.size()),
                   std::isfinite(style.dashPhase) ? style.dashPhase : 0);
}

// cairo truncates a fraction to 8 bits; rounding first gives the byte the fraction rounds to.
double toByteGrid(double component)
{
    // Written as a negation so that NaN, which fails every comparison, also ends at 0. Between the
    // limits, 0.5 gives 127.5, which rounds to 128, and so 128/255.
    if (!(component > 0)) return 0;
    if (component >= 1) return 1;
    return std::round(component * 255) / 255;
}

} // namespace

void setColor(cairo_t* cairo, const Color& color)
{
    cairo_set_source_rgba(cairo, toByteGrid(color.red), toByteGrid(color.green),
                          toByteGrid(color.blue), toByteGrid(color.alpha));
}

Canvas::Canvas(std::unique_ptr<Surface> surface) : surface_(std::move(surface)) {}
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;
// The move operations and the destructor are defined here because the public header only declares
// Surface, and unique_ptr needs the complete type to destroy it.
Canvas::~Canvas() = default;

std::optional<Canvas> Canvas::make(int width, int height)
{
    if (width < 1 || height < 1 || width > maxSide || height > maxSide) return std::nullopt;
    auto s = std::make_unique<Surface>();
    s->width = width;
    s->height = height;
    // Zero is transparent in cairo's premultiplied format. cairo keeps a pointer into this buffer
    // from here on, so the vector must not be resized while the surface lives.
    s->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    const int stride = 4 * width;
    // Rows must follow each other without padding, because the buffer holds exactly width times
    // height pixels.
    if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width) != stride) return std::nullopt;
    s->surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(s->pixels.data()),
                                            CAIRO_FORMAT_ARGB32, width, height, stride);
    if (cairo_surface_status(s->surface) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    s->cairo = cairo_create(s->surface);
    if (cairo_status(s->cairo) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    // y upwards from the bottom edge.
    cairo_matrix_t flip;
    // Maps y to height - y: in a canvas 100 high, y = 0 lands on the bottom edge at 100 and y =
    // 100 on row 0.
    cairo_matrix_init(&flip, 1, 0, 0, -1, 0, height);
    cairo_set_matrix(s->cairo, &flip);
    return Canvas(std::move(s));
}

int Canvas::width() const noexcept
{
    return surface_->width;
}

int Canvas::height() const noexcept
{
    return surface_->height;
}

// Stays in force for later calls. It belongs to the state cairo saves, so restoreState also brings
// back the antialiasing that held at saveState.
void Canvas::setAntialiasing(bool on)
{
    cairo_set_antialias(surface_->cairo, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

void Canvas::saveState()
{
    cairo_save(surface_->cairo);
}

// Needs a matching saveState before it; an unpaired restore puts the context into its error state.
// Pairs may nest.
void Canvas::restoreState()
{
    cairo_restore(surface_->cairo);
}

// Intersects with the clip already in force, so the area only shrinks until restoreState.
void Canvas::clip(const Path& path)
{
    cairo_t* cairo = surface_->cairo;
    if (!isFinite(path)) {
        // An outline that cannot be drawn has no inside.
        cairo_new_path(cairo);
        // Returning early, as the drawing methods do, would leave the old clip and let later
        // drawing through; an empty rectangle shuts everything out.
        cairo_rectangle(cairo, 0, 0, 0, 0);
    } else {
        addPath(cairo, path);
    }
    cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cairo);
}

void Canvas::erase(const Path& path)
{
    if (!isFinite(path)) return;
    cairo_t* cairo = surface_->cairo;
    cairo_save(cairo);
    // This operator ignores the source colour and acts only within the filled shape. The
    // surrounding save and restore keep it from turning later fills into erasing.
    cairo_set_operator(cairo, CAIRO_OPERATOR_CLEAR);
    addPath(cairo, path);
    cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cairo);
    cairo_restore(cairo);
}

void Canvas::fill(const Path& path, const Color& color)
{
    if (!isFinite(path)) return;
    cairo_t* cairo = surface_->cairo;
    setColor(cairo, color);
    addPath(cairo, path);
    cairo_set_fill_rule(cairo, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cairo);
}

void Canvas::stroke(const Path& path, const Color& color, double lineWidth)
{
    stroke(path, color, lineWidth, StrokeStyle{LineCap::round, LineJoin::round, {}, 0});
}

void Canvas::stroke(const Path& path, const Color& color, double lineWidth,
                    const StrokeStyle& style)
{
    // The negated comparison refuses zero and negative widths.
    if (!isFinite(path) || !std::isfinite(lineWidth) || !(lineWidth > 0)) return;
    cairo_t* cairo = surface_->cairo;
    setColor(cairo, color);
    addPath(cairo, path);
    cairo_set_line_width(cairo, lineWidth);
    cairo_set_line_cap(cairo,
                       style.cap == LineCap::round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cairo, style.join == LineJoin::round ? CAIRO_LINE_JOIN_ROUND
                                                             : CAIRO_LINE_JOIN_MITER);
    setDashes(cairo, style);
    cairo_stroke(cairo);
}

void Canvas::drawImage(const Image& image, const Rect& rect, Interpolation interpolation)
{
    const Rect r = rect.standardized();
    const double scaleX = r.width / image.width();
    const double scaleY = r.height / image.height();
    // Both tests come before the context is touched, so a refused rectangle leaves it unchanged.
    if (!isFinite(r) || !invertible(scaleX, scaleY)) return;
    cairo_t* cairo = surface_->cairo;
    // Declared before the save so that it is destroyed after the restore, when the context has let
    // go of it as its source.
    const SourceSurface source(image);
    if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_save(cairo);
    // Image rows run from the top: its row 0 goes to the rectangle's top edge.
    cairo_translate(cairo, r.x, r.y + r.height);
    // The negative scale cancels the canvas's flip. A 20 by 10 image drawn into (10,10) of 40 by
    // 30 gets scales 2 and -3 from (10,40), so row 0 starts at y = 40 and the last row ends at y =
    // 10.
    cairo_scale(cairo, scaleX, -scaleY);
    // cairo fixes the source to the matrix in force at this call, so it has to follow the
    // translate and scale.
    cairo_set_source_surface(cairo, source.get(), 0, 0);
    // The context owns this pattern, so it is not destroyed here; its filter and extend go with it
    // at the restore.
    cairo_pattern_t* pattern = cairo_get_source(cairo);
    cairo_pattern_set_filter(pattern, interpolation == Interpolation::nearest ? CAIRO_FILTER_NEAREST
                                                                              : CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_rectangle(cairo, 0, 0, image.width(), image.height());
    cairo_fill(cairo);
    cairo_restore(cairo);
}

// Order matters: pending drawing is flushed into the pixels and the cairo side released before the
// buffer moves into the image. The surface is then dropped, also when the image could not be made,
// so no method may be called on this canvas again.
Image Canvas::finish() &&
{
    cairo_surface_flush(surface_->surface);
    surface_->release();
    auto image = Image::make(surface_->width, surface_->height, std::move(surface_->pixels));
    surface_.reset();
    if (!image) throw std::logic_error("internal: canvas pixels do not form an image");
    return std::move(*image);
}

} // namespace Platform
