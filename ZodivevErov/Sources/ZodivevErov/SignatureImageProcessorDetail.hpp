#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ZodivevErov/Image.hpp"

// The steps of the signature image processor. Pixel buffers are four bytes per pixel (red,
// green, blue, alpha; premultiplied), masks one alpha byte per pixel, both row after row from the
// top.
namespace ZodivevErov::detail {

using RGBA = std::vector<std::uint8_t>;
using Mask = std::vector<std::uint8_t>;

// The image stretched to width × height, filtered when reduced.
[[nodiscard]] std::optional<RGBA> rasterizeRGBA(const Image& image, int width, int height);

// The image's own alpha, faint values dropped, specks removed.
[[nodiscard]] Mask extractFromExistingAlpha(const RGBA& rgba, int width, int height);

// The paper's brightness around every pixel: the luminance's maximum over a square window
// (radius from the shorter side) and a Gaussian blur of it.
[[nodiscard]] std::vector<float> estimateLocalPaperLuminance(const RGBA& rgba, int width,
                                                             int height);

// The grey-scale maximum over a square window of the given radius, edges repeating.
[[nodiscard]] std::vector<float> maximumFiltered(const std::vector<float>& plane, int width,
                                                 int height, int radius);

// The bin (as a fraction of 255) where the running count first reaches total × fraction.
[[nodiscard]] float percentileBin(const std::array<std::uint32_t, 256>& hist, std::uint64_t total,
                                  double fraction);

// The ink threshold for the histogram's low and high percentiles and the sensitivity (clamped
// to 0 to 1).
[[nodiscard]] double inkThreshold(double low, double high, double sensitivity);

// Ink against the estimated paper; absent when the image has too little contrast.
[[nodiscard]] std::optional<Mask> extractFromOpaquePaper(const RGBA& rgba, int width, int height,
                                                         double sensitivity);

// Every interior pixel whose 3 × 3 block (itself included) holds at most one value above 23
// becomes transparent; the edge rows and columns stay.
[[nodiscard]] Mask suppressIsolatedSpecks(const Mask& alpha, int width, int height);

// The ink's bounding box with margins, as premultiplied dark ink; absent under 12 ink pixels.
[[nodiscard]] std::optional<Image> cropAndBuildMask(const Mask& alpha, int width, int height);

// The buffer as an image.
[[nodiscard]] std::optional<Image> makeImage(const RGBA& premultipliedRGBA, int width, int height);

} // namespace ZodivevErov::detail
