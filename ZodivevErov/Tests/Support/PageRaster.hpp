#pragma once

#include <optional>
#include <string>

#include "ZodivevErov/Bytes.hpp"

// Picture files made by poppler's pdftoppm from a one-page PDF of ours: JPEGs for the image
// decoder, from an encoder that is not ours. Callers check haveProgram("pdftoppm") first.
namespace TestSupport {

// The page of width × height points with the content stream, rendered at one pixel per point
// as a JPEG; absent when pdftoppm fails.
[[nodiscard]] std::optional<ZodivevErov::Bytes> pageJPEG(int width, int height,
                                                         const std::string& content);

} // namespace TestSupport
