#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace ZodivevErov {

// The project's one raster image: rows from the top, each pixel a std::uint32_t 0xAARRGGBB in
// native byte order with the colour premultiplied by alpha. That is cairo's ARGB32 layout with a
// stride of 4 × width, so cairo can wrap the pixels as a source surface without a copy.
//
// Copies share one immutable buffer; nothing draws into it, so an image may be handed to any
// number of threads at once.
class Image {
public:
    // Absent unless width and height are positive, a row of 4 × width bytes fits an int (what
    // cairo takes as stride) and `pixels` holds exactly width × height values.
    [[nodiscard]] static std::optional<Image> make(int width, int height,
                                                   std::vector<std::uint32_t> pixels)
    {
        if (width <= 0 || height <= 0) return std::nullopt;
        if (width > std::numeric_limits<int>::max() / 4) return std::nullopt;
        const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (pixels.size() != count) return std::nullopt;
        return Image(width, height,
                     std::make_shared<const std::vector<std::uint32_t>>(std::move(pixels)));
    }

    [[nodiscard]] int width() const noexcept { return width_; }
    [[nodiscard]] int height() const noexcept { return height_; }
    // Bytes from one row to the next.
    [[nodiscard]] int stride() const noexcept { return 4 * width_; }

    // All pixels, row after row; the view lives as long as any copy of the image.
    [[nodiscard]] std::span<const std::uint32_t> pixels() const noexcept { return *pixels_; }

    // The pixel in column x of row y (0-based, from the top left); both must be in range.
    [[nodiscard]] std::uint32_t pixel(int x, int y) const noexcept
    {
        return (*pixels_)[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                          static_cast<std::size_t>(x)];
    }

    // The first byte of the top row, for cairo_image_surface_create_for_data; lives as long as
    // any copy of the image.
    [[nodiscard]] const unsigned char* data() const noexcept
    {
        return reinterpret_cast<const unsigned char*>(pixels_->data());
    }

private:
    Image(int width, int height, std::shared_ptr<const std::vector<std::uint32_t>> pixels)
        : width_(width), height_(height), pixels_(std::move(pixels))
    {
    }

    int width_;
    int height_;
    std::shared_ptr<const std::vector<std::uint32_t>> pixels_;
};

} // namespace ZodivevErov
