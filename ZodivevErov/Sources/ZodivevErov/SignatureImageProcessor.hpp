#pragma once

#include <cstdint>
#include <optional>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/SignatureInkColor.hpp"

namespace ZodivevErov {

// Turns a photographed, scanned or transparent picture of a signature into a clean one: the ink
// separated from the paper (against the paper's local brightness, so shadows and uneven light
// do not count as ink), isolated specks removed, cropped with a margin, dark ink on transparency.
// Work is bounded by a working size of at most 1200 pixels on the longer side. Stateless.
struct SignatureImageProcessor {
    // The cropped ink, or absent: an image under 5 pixels on a side, too little contrast, or
    // fewer than 12 ink pixels. Sensitivity: 0 keeps only strong ink, 1 keeps faint ink, 0.5 is
    // neutral; values outside 0 to 1 act as the nearer end.
    [[nodiscard]] static std::optional<Image> extractSignatureMask(const Image& image,
                                                                   double sensitivity);

    // The image's alpha in the ink colour; its own colours are replaced.
    [[nodiscard]] static std::optional<Image> tinted(const Image& image, SignatureInkColor color);
    [[nodiscard]] static std::optional<Image> tinted(const Image& image, std::uint8_t r,
                                                     std::uint8_t g, std::uint8_t b);

    [[nodiscard]] static std::optional<Bytes> encodePNG(const Image& image);

    // A PNG, JPEG or HEIF/HEIC file, upright and reduced to at most 1200 pixels on the longer
    // side; absent for any other format or a file that does not decode.
    [[nodiscard]] static std::optional<Image> decodeImage(ByteView bytes);
};

} // namespace ZodivevErov
