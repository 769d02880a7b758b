/*
 * Separates signature ink from its background and hands it back as a tightly cropped transparent
 * image. extractSignatureMask brings the picture to a bounded RGBA buffer, then takes the mask
 * either from the picture's own alpha or from how far pixels stand out against the estimated
 * paper. Both paths end in the speck filter, and the crop step then paints the mask in one dark
 * ink. Masks and buffers are flat row-by-row vectors without dimensions of their own, so the same
 * width and height must travel with them through each step.
 */
#include "ZodivevErov/SignatureImageProcessor.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Graphics.hpp"
#include "Platform/ImageFile.hpp"
#include "Platform/PNG.hpp"
#include "ZodivevErov/SignatureImageProcessorDetail.hpp"

namespace ZodivevErov {
namespace {

// The longer side of the working size and of decoded images.
constexpr int workingSide = 1200;

std::size_t count(int width, int height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

} // namespace

std::optional<Image> SignatureImageProcessor::extractSignatureMask(const Image& image,
                                                                   double sensitivity)
{
    if (image.width() < 5 || image.height() < 5) return std::nullopt;
    // The scale is capped at 1, so small pictures are not enlarged: 3000 × 1500 gets 0.4 and
    // becomes 1200 × 600, while 800 × 400 keeps its size.
    const double scale =
        std::min(1.0, static_cast<double>(workingSide) / std::max(image.width(), image.height()));
    // The floor of 1 matters for extreme strips: a 20000 × 5 picture scales its height to 0.3,
    // which would round to no rows.
    const int width = std::max(1, static_cast<int>(std::lround(image.width() * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(image.height() * scale)));
    const auto rgba = detail::rasterizeRGBA(image, width, height);
    if (!rgba) return std::nullopt;

    // Starts at 3 because alpha is the fourth byte of each pixel. Alpha of 199 or less counts as
    // transparent here.
    std::size_t opaque = 0;
    for (std::size_t i = 3; i < rgba->size(); i += 4)
        if ((*rgba)[i] > 199) ++opaque;
    const std::size_t total = count(width, height);
    const std::size_t transparent = total - opaque;

    std::optional<detail::Mask> mask;
    // The picture's own alpha is used only when more than a tenth of the pixels are transparent
    // and at least 17 are opaque. A few soft edge pixels therefore do not turn a photo into a
    // cut-out, and an entirely transparent picture does not take this path.
    if (transparent > total / 10 && opaque > 16) {
        mask = detail::extractFromExistingAlpha(*rgba, width, height);
    } else {
        // A sensitivity that is not a number is taken as the neutral one.
        const double clamped = std::isnan(sensitivity) ? 0.5 : std::clamp(sensitivity, 0.0, 1.0);
        mask = detail::extractFromOpaquePaper(*rgba, width, height, clamped);
    }
    if (!mask) return std::nullopt;
    return detail::cropAndBuildMask(*mask, width, height);
}

std::optional<Image> SignatureImageProcessor::tinted(const Image& image, SignatureInkColor color)
{
    const auto rgb = color.rgbBytes();
    return tinted(image, rgb[0], rgb[1], rgb[2]);
}

std::optional<Image> SignatureImageProcessor::tinted(const Image& image, std::uint8_t r,
                                                     std::uint8_t g, std::uint8_t b)
{
    // The image already is premultiplied pixels at its own size: only its alpha is kept.
    std::vector<std::uint32_t> pixels(image.pixels().size());
    // Adding 127 before dividing rounds to the nearest byte. As c is at most 255, the result
    // cannot exceed alpha, which premultiplied pixels require.
    const auto scaled = [](std::uint32_t alpha, std::uint32_t c) {
        return (alpha * c + 127) / 255;
    };
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t alpha = image.pixels()[i] >> 24;
        // Transparent pixels keep the zero the vector was filled with.
        if (alpha == 0) continue;
        pixels[i] = alpha << 24 | scaled(alpha, r) << 16 | scaled(alpha, g) << 8 | scaled(alpha, b);
    }
    return Image::make(image.width(), image.height(), std::move(pixels));
}

std::optional<Bytes> SignatureImageProcessor::encodePNG(const Image& image)
{
    return Platform::encodePNG(image);
}

std::optional<Image> SignatureImageProcessor::decodeImage(ByteView bytes)
{
    // Uses the same bound as extraction, so a decoded image is not scaled a second time there.
    return Platform::decodeImageFile(bytes, workingSide);
}

namespace detail {

std::optional<RGBA> rasterizeRGBA(const Image& image, int width, int height)
{
    auto canvas = Platform::Canvas::make(width, height);
    if (!canvas) return std::nullopt;
    // Width and height are stretched independently, so the caller has to pass a size that keeps
    // the proportions.
    canvas->drawImage(image, {0, 0, static_cast<double>(width), static_cast<double>(height)},
                      Platform::Interpolation::good);
    const Image drawn = std::move(*canvas).finish();
    RGBA rgba(count(width, height) * 4);
    std::size_t at = 0;
    // Unpacks words with alpha in the top byte, then red, green and blue, into the byte order the
    // other steps index.
    for (const std::uint32_t pixel : drawn.pixels()) {
        rgba[at] = static_cast<std::uint8_t>(pixel >> 16);
        rgba[at + 1] = static_cast<std::uint8_t>(pixel >> 8);
        rgba[at + 2] = static_cast<std::uint8_t>(pixel);
        rgba[at + 3] = static_cast<std::uint8_t>(pixel >> 24);
        at += 4;
    }
    return rgba;
}

Mask extractFromExistingAlpha(const RGBA& rgba, int width, int height)
{
    Mask alpha(count(width, height));
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        const std::uint8_t a = rgba[i * 4 + 3];
        // Alpha 9 becomes 0 while 10 stays as it is; kept values are not stretched.
        alpha[i] = a < 10 ? 0 : a;
    }
    return suppressIsolatedSpecks(alpha, width, height);
}

float percentileBin(const std::array<std::uint32_t, 256>& hist, std::uint64_t total,
                    double fraction)
{
    // The target is truncated to a whole count: 1000 pixels at 0.75 give 750, and the first bin
    // whose running sum reaches 750 is returned. A target of 0 returns bin 0 at once.
    const auto target = static_cast<std::uint64_t>(static_cast<double>(total) * fraction);
    std::uint64_t sum = 0;
    for (std::size_t bin = 0; bin < hist.size(); ++bin) {
        sum += hist[bin];
        if (sum >= target) return static_cast<float>(bin) / 255.0F;
    }
    return 1;
}

double inkThreshold(double low, double high, double sensitivity)
{
    const double s = std::clamp(sensitivity, 0.0, 1.0);
    // Sits 22 % of the way from low to high, at most 0.28 but at least 0.055 above low, so paper
    // noise stays under it. Low 0.05 and high 0.65 give 0.182.
    const double base = std::max(low + 0.055, std::min(0.28, low + 0.22 * (high - low)));
    // Sensitivity shifts the base by up to 0.08 either way: 0.182 becomes 0.262 at 0 and 0.102 at
    // 1.
    return std::clamp(base + (0.5 - s) * 0.16, 0.04, 0.55);
}

std::optional<Mask> extractFromOpaquePaper(const RGBA& rgba, int width, int height,
                                           double sensitivity)
{
    const auto paper = estimateLocalPaperLuminance(rgba, width, height);
    const std::size_t total = count(width, height);
    std::vector<float> ink(total);
    std::array<std::uint32_t, 256> hist{};
    for (std::size_t i = 0; i < total; ++i) {
        const float r = static_cast<float>(rgba[i * 4]) / 255.0F;
        const float g = static_cast<float>(rgba[i * 4 + 1]) / 255.0F;
        const float b = static_cast<float>(rgba[i * 4 + 2]) / 255.0F;
        const float luminance = 0.299F * r + 0.587F * g + 0.114F * b;
        // The floor keeps the division below from blowing up small differences where the paper
        // estimate is nearly black.
        const float level = std::max(0.12F, paper[i]);
        // Darkness is relative to the local paper: luminance 0.2 on paper 0.8 and 0.1 on shadowed
        // paper 0.4 both give 0.75.
        const float darkness = std::clamp(1.0F - luminance / level, 0.0F, 1.0F);
        // Lets pale coloured ink count although it is hardly darker than the paper: (0.5, 0.7,
        // 1.0) on white has darkness of about 0.33 but colourfulness 0.36.
        const float colourfulness = (std::max({r, g, b}) - std::min({r, g, b})) * 0.72F;
        ink[i] = std::min(1.0F, std::max(darkness, colourfulness));
        ++hist[static_cast<std::size_t>(std::clamp(std::lround(ink[i] * 255.0F), 0L, 255L))];
    }
    // Low describes the paper, as strokes normally cover well under a quarter of the picture; high
    // describes the strongest 0.7 % or so. Ink covering less than that share does not lift high.
    const double low = percentileBin(hist, total, 0.75);
    const double high = percentileBin(hist, total, 0.993);
    // Too little contrast: no signature on the paper.
    if (high - low < 0.06) return std::nullopt;

    const double threshold = inkThreshold(low, high, sensitivity);
    // Ink strength at which alpha becomes full. With threshold 0.182 and high 0.65 it is about
    // 0.453; it stays at least 0.12 above the threshold, so the ramp never turns into a hard step.
    const double top = std::max(
        threshold + 0.12, std::min(0.85, threshold + std::max(0.18, 0.58 * (high - threshold))));
    const double range = std::max(0.05, top - threshold);
    Mask alpha(total);
    for (std::size_t i = 0; i < total; ++i) {
        if (ink[i] <= threshold) continue;
        const double x = std::min(1.0, (ink[i] - threshold) / range);
        // An S-curve flattens both ends of the ramp, and the exponent below 1 then lifts the
        // middle: x = 0.5 gives 0.5, then about 0.566, so alpha 144.
        const double smooth = x * x * (3 - 2 * x);
        alpha[i] = static_cast<std::uint8_t>(
            std::clamp(std::lround(255 * std::pow(smooth, 0.82)), 0L, 255L));
    }
    return suppressIsolatedSpecks(alpha, width, height);
}

Mask suppressIsolatedSpecks(const Mask& alpha, int width, int height)
{
    if (width < 3 || height < 3) return alpha;
    // Neighbours are read from the untouched input and changes go to the copy; otherwise one
    // removed pixel would affect the verdict on the next.
    Mask out = alpha;
    const auto w = static_cast<std::size_t>(width);
    // Written as y + 1 < height, and starting at 1, so that the 3 × 3 block stays inside the
    // buffer.
    for (std::size_t y = 1; y + 1 < static_cast<std::size_t>(height); ++y) {
        for (std::size_t x = 1; x + 1 < w; ++x) {
            const std::size_t i = y * w + x;
            if (alpha[i] == 0) continue;
            // Counted over the 3 × 3 block, the pixel itself included: a lone pixel goes, two
            // touching ones stay.
            int strong = 0;
            for (const std::size_t row : {i - w, i, i + w})
                for (const std::size_t at : {row - 1, row, row + 1})
                    if (alpha[at] > 23) ++strong;
            // A faint pixel does not count itself: one of 15 beside a single pixel of 200 is
            // removed, beside two such pixels it stays.
            if (strong <= 1) out[i] = 0;
        }
    }
    return out;
}

std::optional<Image> cropAndBuildMask(const Mask& alpha, int width, int height)
{
    // The box starts inverted, so the first inked pixel sets all four edges.
    int minX = width;
    int minY = height;
    int maxX = -1;
    int maxY = -1;
    std::size_t inked = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (alpha[static_cast<std::size_t>(y) * width + x] <= 31) continue;
            ++inked;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    if (inked < 12 || maxY < minY) return std::nullopt;
    const int boxWidth = maxX - minX + 1;
    const int boxHeight = maxY - minY + 1;
    // Margins are proportional with a floor of 6 pixels: a 300 × 50 box gets 18 and 6, giving 336
    // × 62.
    const int marginX = std::max(6, static_cast<int>(std::lround(0.06 * boxWidth)));
    const int marginY = std::max(6, static_cast<int>(std::lround(0.08 * boxHeight)));
    const int outWidth = boxWidth + 2 * marginX;
    const int outHeight = boxHeight + 2 * marginY;
    RGBA out(count(outWidth, outHeight) * 4);
    for (int y = minY; y <= maxY; ++y) {
        for (int x = minX; x <= maxX; ++x) {
            // Values of 31 or less did not shape the box but are copied inside it, which keeps the
            // soft edges of strokes.
            const std::uint32_t w = alpha[static_cast<std::size_t>(y) * width + x];
            if (w == 0) continue;
            const std::size_t at = (static_cast<std::size_t>(y - minY + marginY) * outWidth +
                                    static_cast<std::size_t>(x - minX + marginX)) *
                                   4;
            // Near-black ink, a little blue, premultiplied.
            out[at] = static_cast<std::uint8_t>((w * 18 + 127) / 255);
            out[at + 1] = static_cast<std::uint8_t>((w * 20 + 127) / 255);
            out[at + 2] = static_cast<std::uint8_t>((w * 26 + 127) / 255);
            out[at + 3] = static_cast<std::uint8_t>(w);
        }
    }
    return makeImage(out, outWidth, outHeight);
}

std::optional<Image> makeImage(const RGBA& premultipliedRGBA, int width, int height)
{
    // The size check guards the raw pointer reads below, which have no bounds check.
    if (width <= 0 || height <= 0 || premultipliedRGBA.size() != count(width, height) * 4)
        return std::nullopt;
    std::vector<std::uint32_t> pixels(count(width, height));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint8_t* p = premultipliedRGBA.data() + i * 4;
        // Each byte is widened to 32 unsigned bits before shifting, since an alpha of 128 or more
        // would not fit a signed int.
        pixels[i] =
            std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    }
    return Image::make(width, height, std::move(pixels));
}

} // namespace detail
} // namespace ZodivevErov
