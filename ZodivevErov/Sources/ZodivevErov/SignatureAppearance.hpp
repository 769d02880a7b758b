#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/Image.hpp"

namespace ZodivevErov {

// The building blocks of a visible signature's appearance: the picture resampled for the PDF,
// its Flate streams and masks, and the form that draws it into the field. Pure functions; any
// thread.
struct SignatureAppearance {
    // How the form XObject sits in the field.
    struct Frame {
        std::array<double, 6> matrix{}; // /Matrix a b c d e f
        double width = 0;               // /BBox width, points
        double height = 0;              // /BBox height, points
        friend bool operator==(const Frame&, const Frame&) = default;
    };

    // The picture resampled for the PDF.
    struct Raster {
        int width = 1;
        int height = 1;
        // Red, green, blue per pixel, sRGB, not premultiplied, rows from the top without gaps.
        Bytes rgb;
        // One byte per pixel in the same order; absent when every pixel is opaque.
        std::optional<Bytes> alpha;
        friend bool operator==(const Raster&, const Raster&) = default;
    };

    // A 1-bit image mask and the colours blended over white where it paints.
    struct HardMask {
        Bytes rgb;
        // Rows of (width + 7) / 8 bytes, bit 7 the leftmost pixel, 1 where nothing is painted.
        Bytes mask;
        friend bool operator==(const HardMask&, const HardMask&) = default;
    };

    // The library's PDF text for a number: four decimals at most, no trailing zeros or point,
    // never "-0". Locale-free.
    [[nodiscard]] static std::string number(double value);

    // The form's box (the field as the rotated page shows it) and the matrix that maps it onto
    // the field in unrotated page space; rotations other than 90, 180 and 270 count as 0.
    [[nodiscard]] static Frame frame(const Rect& rect, int rotation);

    // The picture at no more than maxPixelsPerPoint pixels per point of the box (and 4096 a
    // side), never enlarged, keeping its aspect ratio; smoothly downscaled, or copied pixel for
    // pixel when no scaling is needed. Throws SigningError::pdf "signature field size is not
    // finite" for such a box, and "could not decode the signature image" when no bitmap of the
    // size can be made.
    [[nodiscard]] static Raster raster(const Image& image, Size box, double maxPixelsPerPoint);

    // Adler-32 (RFC 1950).
    [[nodiscard]] static std::uint32_t adler32(ByteView data);

    // A zlib stream (RFC 1950) of the data. Throws SigningError::pdf "could not compress the
    // signature image" when compression fails.
    [[nodiscard]] static Bytes flate(ByteView data);

    // The mask for a reader that takes no soft masks: alpha below 128 is not painted; other
    // pixels are blended over white. Absent when the raster has no alpha.
    [[nodiscard]] static std::optional<HardMask> hardMask(const Raster& raster);

    // Where the picture goes in the box, in box coordinates: the whole box when the aspect
    // ratios differ by less than 2 % (or a size is not positive), else centred at full width or
    // full height.
    [[nodiscard]] static Rect imagePlacement(Size box, int imageWidth, int imageHeight);

    // The form's content stream: the picture /Im0 drawn into the placement.
    [[nodiscard]] static Bytes formContent(const Rect& placement);
};

} // namespace ZodivevErov
