/*
 * Turns a picture into the raw bytes a PDF image needs. raster picks an output size from the
 * field's box, resamples if needed, and splits the premultiplied pixels into plain RGB and a
 * separate alpha. Where soft masks are not allowed, hardMask turns that result into a 1-bit mask
 * and colours blended over white; it relies on the RGB being no longer premultiplied.
 */
#include <algorithm>
#include <cmath>

#include "Platform/Graphics.hpp"
#include "ZodivevErov/SignatureAppearance.hpp"
#include "ZodivevErov/SigningError.hpp"

namespace ZodivevErov {
namespace {

constexpr double maxRasterSide = 4096;

// The pixel budget of one box side: ceil(side × density), within 1 and 4096. Clamped as a
// double, so that an extreme density never reaches an integer conversion.
double targetSide(double side, double density)
{
    // 72.3 points at 4 pixels per point are 289.2 and so 290 pixels. The negated test below also
    // sends NaN, zero and negative sizes to 1.
    const double pixels = std::ceil(side * density);
    if (!(pixels > 1)) return 1;
    return std::min(pixels, maxRasterSide);
}

// The image's pixels at the output size: the image itself when no scaling is needed.
Image resampled(const Image& image, int width, int height)
{
    if (width == image.width() && height == image.height()) return image;
    auto canvas = Platform::Canvas::make(width, height);
    if (!canvas) throw SigningError::pdf("could not decode the signature image");
    canvas->drawImage(image, {0, 0, static_cast<double>(width), static_cast<double>(height)});
    return std::move(*canvas).finish();
}

std::uint8_t unpremultiplied(std::uint32_t colour, std::uint32_t alpha)
{
    // Half of alpha is added to round to nearest: colour 64 at alpha 128 gives 16384 / 128 = 128.
    // The cap holds a colour larger than its alpha at 255. Alpha must not be zero; raster handles
    // that case itself.
    return static_cast<std::uint8_t>(
        std::min<std::uint32_t>(255, (colour * 255 + alpha / 2) / alpha));
}

} // namespace

SignatureAppearance::Raster SignatureAppearance::raster(const Image& image, Size box,
                                                        double maxPixelsPerPoint)
{
    if (!std::isfinite(box.width) || !std::isfinite(box.height))
        throw SigningError::pdf("signature field size is not finite");
    const double targetWidth = targetSide(box.width, maxPixelsPerPoint);
    const double targetHeight = targetSide(box.height, maxPixelsPerPoint);
    // The tighter side decides, and 1.0 prevents enlarging. A picture of 1000 by 500 in a box of
    // 100 by 100 at density 4 has the ratios 0.4 and 0.8, so it becomes 400 by 200.
    const double scale =
        std::min({targetWidth / image.width(), targetHeight / image.height(), 1.0});
    // Both at most the image's side, so the conversions are exact.
    const int width = std::max(1, static_cast<int>(std::round(image.width() * scale)));
    // A very flat picture could round to zero rows; at least one is kept.
    const int height = std::max(1, static_cast<int>(std::round(image.height() * scale)));
    const Image pixels = resampled(image, width, height);

    Raster result{width, height, {}, std::nullopt};
    const std::size_t count = pixels.pixels().size();
    result.rgb.resize(count * 3);
    Bytes alpha(count);
    bool opaque = true;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t pixel = pixels.pixels()[k];
        // Alpha is the top byte, followed by red, green and blue, which the shifts 16, 8 and 0
        // pick out below.
        const std::uint32_t a = pixel >> 24;
        alpha[k] = static_cast<std::uint8_t>(a);
        opaque = opaque && a == 255;
        std::uint8_t* rgb = result.rgb.data() + 3 * k;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t value = pixel >> (16 - 8 * c) & 0xFF;
            // A fully transparent pixel has no colour left to recover and would divide by zero, so
            // it becomes white.
            rgb[c] = a == 0     ? 255
                     : a == 255 ? static_cast<std::uint8_t>(value)
                                : unpremultiplied(value, a);
        }
    }
    // Leaving alpha out for an opaque picture means that no mask object is written for it.
    if (!opaque) result.alpha = std::move(alpha);
    return result;
}

std::optional<SignatureAppearance::HardMask> SignatureAppearance::hardMask(const Raster& raster)
{
    if (!raster.alpha || raster.width < 1 || raster.height < 1) return std::nullopt;
    const auto width = static_cast<std::size_t>(raster.width);
    const auto height = static_cast<std::size_t>(raster.height);
    // Each row starts on a whole byte: 10 pixels take 2 bytes.
    const std::size_t rowBytes = (width + 7) / 8;
    HardMask result{raster.rgb, Bytes(rowBytes * height, 0)};
    // A raster made by hand may disagree with its own size; only whole pixels are read.
    const std::size_t count =
        std::min({width * height, raster.alpha->size(), raster.rgb.size() / 3});
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t a = (*raster.alpha)[k];
        const std::size_t x = k % width;
        const std::size_t y = k / width;
        if (a < 128) {
            // Pixel 10 of a row sets 0x20 in the row's second byte. Its colour is left unblended,
            // as it is not painted.
            result.mask[y * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            continue;
        }
        for (std::size_t c = 3 * k; c < 3 * k + 3; ++c) {
            // Adding 127 rounds to nearest: colour 100 at alpha 200 gives 34152 / 255, so 133. At
            // alpha 255 the colour stays as it is.
            result.rgb[c] =
                static_cast<std::uint8_t>(((255 - a) * 255 + result.rgb[c] * a + 127) / 255);
        }
    }
    return result;
}

} // namespace ZodivevErov
