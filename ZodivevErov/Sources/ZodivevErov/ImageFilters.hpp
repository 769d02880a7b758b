#pragma once

#include <span>
#include <vector>

// Filters over planes of floats: one value per pixel, row after row from the top.
namespace ZodivevErov {

// The plane blurred by a Gaussian of standard deviation `sigma` (in pixels), applied separably,
// its kernel cut at 3 sigma and normalised; pixels beyond the edges repeat the edge pixels. A
// sigma that is not positive and finite, or a plane whose size does not match, gives the plane
// unchanged.
[[nodiscard]] std::vector<float> gaussianBlurred(std::span<const float> plane, int width,
                                                 int height, double sigma);

} // namespace ZodivevErov
