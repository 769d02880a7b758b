/*
 * Reads a code back from an image by enlarging it on a white canvas, saving that as PNG and
 * running zbarimg on the file. A failure to make the canvas or the PNG gives the same absent
 * result as an unreadable code.
 */
#include "Support/ZbarReference.hpp"

#include "Platform/Graphics.hpp"
#include "Platform/PNG.hpp"
#include "Support/SharedData.hpp"

namespace TestSupport {

std::optional<std::string> zbarRead(const ZodivevErov::Image& image, int scale)
{
    const int width = image.width() * scale;
    const int height = image.height() * scale;
    auto canvas = Platform::Canvas::make(width, height);
    if (!canvas) return std::nullopt;
    const ZodivevErov::Rect all{0, 0, static_cast<double>(width), static_cast<double>(height)};
    // Transparent parts of the image would otherwise have no defined light background for the
    // reader.
    canvas->fill(ZodivevErov::Path()
                     .move({0, 0})
                     .line({all.width, 0})
                     .line({all.width, all.height})
                     .line({0, all.height})
                     .close(),
                 {1, 1, 1, 1});
    // Nearest keeps module edges hard: at scale 4 a pixel becomes a 4 by 4 block of one colour.
    canvas->drawImage(image, all, Platform::Interpolation::nearest);
    const auto png = Platform::encodePNG(std::move(*canvas).finish());
    if (!png) return std::nullopt;
    const TemporaryDirectory directory;
    const auto file = directory.path() / "code.png";
    writeFile(file, *png);
    const auto result = runCommand("zbarimg --raw -q --nodbus " + quoted(file));
    if (result.exitCode != 0) return std::nullopt;
    std::string text = result.output;
    // zbarimg ends its output with a newline that is not part of the code; just one is removed, so
    // "AB\n\n" keeps its first.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

} // namespace TestSupport
