// Signature pictures from arbitrary bytes: the format gate (the HEIF brand walk included) and the
// PNG and JPEG decoders, the ink extraction on whatever decodes, and the mask steps on small raw
// pixel buffers taken from the input. Whatever comes out has the margins and colours it promises.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Platform/ImageFile.hpp"
#include "ZodivevErov/SignatureImageProcessor.hpp"
#include "ZodivevErov/SignatureImageProcessorDetail.hpp"

namespace {

namespace detail = ZodivevErov::detail;

void checkResult(const std::optional<ZodivevErov::Image>& result)
{
    if (!result) return;
    if (result->width() < 13 || result->height() < 13) __builtin_trap();
    for (const std::uint32_t pixel : result->pixels()) {
        const std::uint32_t alpha = pixel >> 24;
        if (((pixel >> 16) & 0xFF) > alpha || ((pixel >> 8) & 0xFF) > alpha ||
            (pixel & 0xFF) > alpha) {
            __builtin_trap();
        }
    }
}

void maskSteps(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return;
    const int width = 3 + data[0] % 30;
    const int height = 3 + data[1] % 30;
    const double sensitivity = data[2] / 255.0;
    const std::size_t needed = static_cast<std::size_t>(width) * height * 4;
    if (size - 3 < needed) return;
    const detail::RGBA rgba(data + 3, data + 3 + needed);
    checkResult(detail::cropAndBuildMask(detail::extractFromExistingAlpha(rgba, width, height),
                                         width, height));
    if (const auto mask = detail::extractFromOpaquePaper(rgba, width, height, sensitivity))
        checkResult(detail::cropAndBuildMask(*mask, width, height));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // HEIF files reach libheif and libde265, which are not ours to fuzz (a test covers the
    // HEIF path over a file that heif-enc wrote); our own brand walk that picks them is.
    if (size >= 8 && std::memcmp(data + 4, "ftyp", 4) == 0) {
        if (Platform::isHEIF({data, size}) && size < 16) __builtin_trap();
        return 0;
    }
    const auto image = ZodivevErov::SignatureImageProcessor::decodeImage({data, size});
    if (image) {
        if (image->width() <= 0 || image->height() <= 0) __builtin_trap();
        checkResult(ZodivevErov::SignatureImageProcessor::extractSignatureMask(*image, 0.5));
    }
    maskSteps(data, size);
    return 0;
}
