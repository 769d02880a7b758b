#pragma once

#include <optional>
#include <string>

#include "ZodivevErov/Image.hpp"

// zbarimg (zbar-tools) as the independent reader of QR codes. Callers check
// haveProgram("zbarimg") first.
namespace TestSupport {

// What zbarimg reads from the image, enlarged `scale` times with sharp pixels and laid over
// white; absent when it finds no code.
[[nodiscard]] std::optional<std::string> zbarRead(const ZodivevErov::Image& image, int scale);

} // namespace TestSupport
