#include <qrencode.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "Platform/Graphics.hpp"

namespace Platform {
namespace {

struct QRcodeRelease {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

// More than the largest QR code holds in byte mode (2953 bytes at level L).
constexpr std::size_t maxTextLength = 4096;

constexpr std::uint32_t opaqueBlack = 0xFF000000;
constexpr std::uint32_t opaqueWhite = 0xFFFFFFFF;

} // namespace

std::optional<ZodivevErov::Image> qrCodeImage(std::string_view text)
{
    if (text.empty() || text.size() > maxTextLength) return std::nullopt;
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
        return std::nullopt;
    }
    // Version 0 lets the encoder choose the smallest version that holds the text.
    const std::unique_ptr<QRcode, QRcodeRelease> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
    if (code == nullptr || code->width <= 0) return std::nullopt;

    const int modules = code->width;
    const int side = modules + 2;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(side) * side, opaqueWhite);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Bit 0 of each byte tells a dark module; the other bits describe its role.
            if ((code->data[static_cast<std::size_t>(y) * modules + x] & 1) != 0) {
                pixels[static_cast<std::size_t>(y + 1) * side + (x + 1)] = opaqueBlack;
            }
        }
    }
    return ZodivevErov::Image::make(side, side, std::move(pixels));
}

} // namespace Platform
