// PNG decoding on arbitrary bytes: whatever decodes has the shape it claims, within the side
// limit, and premultiplied colours never exceed their alpha.
#include "Platform/PNG.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto image = Platform::decodePNG(std::span<const std::uint8_t>(data, size));
    if (!image) return 0;
    if (image->width() > Platform::maxPNGSide || image->height() > Platform::maxPNGSide ||
        image->pixels().size() != static_cast<std::size_t>(image->width()) *
                                      static_cast<std::size_t>(image->height())) {
        __builtin_trap();
    }
    for (const std::uint32_t pixel : image->pixels()) {
        const std::uint32_t alpha = pixel >> 24;
        if (((pixel >> 16) & 0xFF) > alpha || ((pixel >> 8) & 0xFF) > alpha ||
            (pixel & 0xFF) > alpha) {
            __builtin_trap();
        }
    }
    return 0;
}
