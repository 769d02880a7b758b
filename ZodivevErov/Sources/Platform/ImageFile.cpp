/*
 * Turns the bytes of a PNG, JPEG or HEIF file into an upright, premultiplied image in memory.
 * decodeImageFile picks a format from the leading bytes, decode feeds the whole file to that one
 * gdk-pixbuf loader, and toImage repacks the result. While the loader is being written to, it
 * reports the declared size to onSizePrepared, which rejects it or asks for a smaller decode; the
 * verdict comes back through a SizeRule on decode's stack. A failed attempt is repeated once at
 * full size, unless the size itself was the reason.
 */
#include "Platform/ImageFile.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace Platform {
namespace {

enum class Format { png, jpeg, heif };

// Does no bounds check: at + 4 must not exceed the size. The bytes 00 00 00 18 give 24.
std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

} // namespace

bool isHEIF(std::span<const std::uint8_t> bytes)
{
    // Sixteen bytes cover the box size, "ftyp", the major brand and the minor version, so the
    // fixed reads at 0, 4 and 8 stay in bounds.
    if (bytes.size() < 16 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0) return false;
    // The declared size is clamped to the bytes at hand. A box of 24 has compatible brands at 16
    // and 20; one below 20 has none, and only the major brand counts.
    const std::size_t boxEnd = std::min<std::size_t>(bytes.size(), bigEndian32(bytes, 0));
    constexpr std::array<std::string_view, 6> brands{"heic", "heix", "heim",
                                                     "heis", "mif1", "msf1"};
    const auto isBrand = [&](std::size_t at) {
        const std::string_view brand(reinterpret_cast<const char*>(bytes.data() + at), 4);
        return std::find(brands.begin(), brands.end(), brand) != brands.end();
    };
    if (isBrand(8)) return true;
    // After the major brand and the minor version come the compatible brands.
    for (std::size_t at = 16; at + 4 <= boxEnd; at += 4)
        if (isBrand(at)) return true;
    return false;
}

namespace {

std::optional<Format> sniff(std::span<const std::uint8_t> bytes)
{
    static constexpr std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), png, 8) == 0) return Format::png;
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return Format::jpeg;
    if (isHEIF(bytes)) return Format::heif;
    return std::nullopt;
}

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

// The caller owns the returned loader. It is null when gdk-pixbuf has no module for the format;
// the error's text is dropped because null says enough.
GdkPixbufLoader* makeLoader(Format format)
{
    GError* error = nullptr;
    GdkPixbufLoader* loader = nullptr;
    switch (format) {
    case Format::png: loader = gdk_pixbuf_loader_new_with_type("png", &error); break;
    case Format::jpeg: loader = gdk_pixbuf_loader_new_with_type("jpeg", &error); break;
    case Format::heif:
        // Debian's module names its format "heif/avif"; the MIME type finds it.
        loader = gdk_pixbuf_loader_new_with_mime_type("image/heif", &error);
        break;
    }
    if (error != nullptr) g_error_free(error);
    return loader;
}

// Handed to the signal as user data: the limit goes in, the verdict comes out.
struct SizeRule {
    int maxPixelSize = 0; // 0: full size
    bool tooLarge = false;
};

void onSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
    auto* rule = static_cast<SizeRule*>(data);
    // The product needs 64 bits: 65536 by 65536 is already 2^32, which a 32-bit int cannot hold.
    if (width <= 0 || height <= 0 ||
        std::int64_t{width} * std::int64_t{height} > maxImageFilePixels) {
        rule->tooLarge = true;
        // A zero size makes the decoder stop before it allocates the pixels.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    const int longer = std::max(width, height);
    // Leaving the size unset keeps the file's own, so a small image is never enlarged.
    if (rule->maxPixelSize <= 0 || longer <= rule->maxPixelSize) return;
    const double scale = static_cast<double>(rule->maxPixelSize) / longer;
    // With a limit of 1000, 4000 by 3000 becomes 1000 by 750. A 5000 by 2 strip would round to a
    // height of 0, which stops the decoder, hence the floor of 1.
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(std::lround(width * scale))),
                               std::max(1, static_cast<int>(std::lround(height * scale))));
}

// c × a / 255 rounded to nearest.
std::uint32_t premultiplied(std::uint32_t colour, std::uint32_t alpha)
{
    // 201 at alpha 128 is 100.89 and gives 101, where plain division would give 100. Alpha 255
    // leaves the colour unchanged.
    return (colour * alpha + 127) / 255;
}

std::optional<ZodivevErov::Image> toImage(GdkPixbuf* pixbuf)
{
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        return std::nullopt;
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != 0;
    // The loop below reads p[3] only with alpha, so the channel count has to agree with the flag.
    if (width <= 0 || height <= 0 || channels != (alpha ? 4 : 3)) return std::nullopt;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* base = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // Rows may be padded, so each one starts at a multiple of the stride and not of width
        // times channels.
        const guint8* row = base + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
            const std::uint32_t a = alpha ? p[3] : 255;
            // Alpha lies in the top byte, then red, green and blue: opaque red is 0xFFFF0000.
            pixels[static_cast<std::size_t>(y) * width + x] =
                a << 24 | premultiplied(p[0], a) << 16 | premultiplied(p[1], a) << 8 |
                premultiplied(p[2], a);
        }
    }
    return ZodivevErov::Image::make(width, height, std::move(pixels));
}

// One decoding attempt; `tooLarge` is set when the file declares too many pixels.
std::optional<ZodivevErov::Image> decode(std::span<const std::uint8_t> bytes, Format format,
                                         int maxPixelSize, bool& tooLarge)
{
    const GObjectPtr<GdkPixbufLoader> loader(makeLoader(format));
    if (!loader) return std::nullopt;
    SizeRule rule{maxPixelSize, false};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &rule);
    GError* error = nullptr;
    const gboolean written =
        gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &error);
    if (error != nullptr) g_clear_error(&error);
    // Closed even after a failed write, as a loader must be before its last reference goes.
    // Closing one that the failed write has already closed succeeds, so both results are tested
    // below.
    const gboolean closed = gdk_pixbuf_loader_close(loader.get(), &error);
    if (error != nullptr) g_clear_error(&error);
    tooLarge = rule.tooLarge;
    if (!written || !closed || rule.tooLarge) return std::nullopt;
    // Borrowed from the loader, while the upright pixbuf below is a reference of its own.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr) return std::nullopt;
    // Turning after the scaling is harmless to the limit: a quarter turn swaps the sides but keeps
    // the longer one's length.
    const GObjectPtr<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(pixbuf));
    if (!upright) return std::nullopt;
    return toImage(upright.get());
}

} // namespace

std::optional<ZodivevErov::Image> decodeImageFile(std::span<const std::uint8_t> bytes,
                                                  int maxPixelSize)
{
    const auto format = sniff(bytes);
    if (!format) return std::nullopt;
    bool tooLarge = false;
    if (auto image = decode(bytes, *format, maxPixelSize, tooLarge)) return image;
    // A second attempt would meet the same declared size and be refused again.
    if (tooLarge) return std::nullopt;
    // Some decoders cannot scale while they read: the image at full size.
    return decode(bytes, *format, 0, tooLarge);
}

} // namespace Platform
