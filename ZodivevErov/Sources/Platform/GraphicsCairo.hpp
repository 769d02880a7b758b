#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "Platform/Graphics.hpp"

// The cairo objects behind a Canvas, shared by the files of the Graphics facility only.
namespace Platform {

struct Canvas::Surface {
    int width = 0;
    int height = 0;
    // cairo draws straight into these, in ARGB32 with a stride of 4 × width: the Image layout.
    std::vector<std::uint32_t> pixels;
    cairo_surface_t* surface = nullptr;
    cairo_t* cairo = nullptr;

    Surface() = default;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    ~Surface() { release(); }

    // Destroys the cairo objects, leaving the pixels as drawn.
    void release()
    {
        if (cairo != nullptr) cairo_destroy(cairo);
        if (surface != nullptr) {
            cairo_surface_finish(surface);
            cairo_surface_destroy(surface);
        }
        cairo = nullptr;
        surface = nullptr;
    }
};

// Sets the colour as cairo's source, each component rounded to the nearest n/255.
void setColor(cairo_t* cairo, const ZodivevErov::Color& color);

// Whether every coordinate of the path is finite; cairo must never see one that is not.
[[nodiscard]] bool isFinite(const ZodivevErov::Path& path);

// Replaces cairo's current path by the path, in the current user space.
void addPath(cairo_t* cairo, const ZodivevErov::Path& path);

// A singular matrix puts a cairo context into an error state for good; a scale whose
// determinant underflows is singular to cairo too.
[[nodiscard]] bool invertible(double scaleX, double scaleY);

} // namespace Platform
