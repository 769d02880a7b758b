// Draws the sign icon and the logo of Norvel Sign and writes them, as base64 PNG texts, into the
// library's NorvelLogoAsset.cpp. Built with the tests (target generate_norvel_logo); from the
// build folder of a preset, from the repository root, for example:
//     build/dev/tools/norvel-logo/generate_norvel_logo
//     ZodivevErov/Sources/ZodivevErov/NorvelLogoAsset.cpp
//
// The artwork is drawn through the library's own canvas (cairo; the wordmark in DejaVu Sans
// through pango) and encoded by its own PNG encoder, so the output depends on the versions of
// cairo, pixman, pango, FreeType, libpng and zlib: a library update that changes a byte means
// running this program again and committing the result. A test regenerates the file and
// compares it byte for byte.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Graphics.hpp"
#include "Platform/PNG.hpp"
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/Color.hpp"
#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/Path.hpp"

namespace {

using ZodivevErov::Color;
using ZodivevErov::Path;
using ZodivevErov::Point;
using ZodivevErov::Rect;

constexpr double pi = std::numbers::pi;
constexpr Color teal{0.06, 0.46, 0.43, 1};
constexpr Color deepTeal{0.03, 0.30, 0.29, 1};
constexpr Color white{1, 1, 1, 1};
constexpr Color ink{0.07, 0.08, 0.10, 1};

Path rounded(const Rect& r, double radius)
{
    return Path()
        .move({r.x + radius, r.y})
        .arc({r.x + r.width - radius, r.y + radius}, radius, -pi / 2, 0)
        .arc({r.x + r.width - radius, r.y + r.height - radius}, radius, 0, pi / 2)
        .arc({r.x + radius, r.y + r.height - radius}, radius, pi / 2, pi)
        .arc({r.x + radius, r.y + radius}, radius, pi, 3 * pi / 2)
        .close();
}

// The icon in a square of side `side` whose lower-left corner is `at`: a teal tile with a
// hand-written stroke over a signing line and a check mark in its corner.
void drawIcon(Platform::Canvas& canvas, Point at, double side)
{
    const auto p = [&](double x, double y) { return Point{at.x + x * side, at.y + y * side}; };
    canvas.fill(rounded({at.x, at.y, side, side}, 0.22 * side), teal);
    canvas.fill(
        rounded({at.x + 0.06 * side, at.y + 0.06 * side, 0.88 * side, 0.88 * side}, 0.18 * side),
        deepTeal);
    const Path signature = Path()
                               .move(p(0.20, 0.46))
                               .cubic(p(0.26, 0.78), p(0.36, 0.80), p(0.36, 0.56))
                               .cubic(p(0.36, 0.36), p(0.42, 0.34), p(0.50, 0.56))
                               .cubic(p(0.56, 0.72), p(0.62, 0.70), p(0.64, 0.52))
                               .cubic(p(0.66, 0.40), p(0.72, 0.42), p(0.80, 0.54));
    canvas.stroke(signature, white, 0.055 * side);
    canvas.stroke(Path().move(p(0.20, 0.28)).line(p(0.62, 0.28)), white, 0.035 * side);
    const Path check = Path().move(p(0.66, 0.29)).line(p(0.72, 0.22)).line(p(0.84, 0.36));
    canvas.stroke(check, white, 0.045 * side);
}

std::optional<ZodivevErov::Image> signIcon()
{
    auto canvas = Platform::Canvas::make(144, 144);
    if (!canvas) return std::nullopt;
    drawIcon(*canvas, {0, 0}, 144);
    return std::move(*canvas).finish();
}

std::optional<ZodivevErov::Image> logo()
{
    auto canvas = Platform::Canvas::make(606, 187);
    if (!canvas) return std::nullopt;
    drawIcon(*canvas, {16, 16}, 155);
    // The wordmark fills the room right of the icon, its capitals centred on the icon.
    constexpr double left = 196;
    constexpr double room = 606 - left - 16;
    const auto width = [](double size) {
        return Platform::textWidth("Norvel ", size, Platform::FontWeight::black) +
               Platform::textWidth("Sign", size, Platform::FontWeight::regular);
    };
    const double size = room / width(1);
    const double baseline = 187.0 / 2 - 0.365 * size;
    canvas->drawText("Norvel", {left, baseline}, size, Platform::FontWeight::black, ink);
    canvas->drawText(
        "Sign",
        {left + Platform::textWidth("Norvel ", size, Platform::FontWeight::black), baseline}, size,
        Platform::FontWeight::regular, teal);
    return std::move(*canvas).finish();
}

std::optional<std::string> base64PNG(const std::optional<ZodivevErov::Image>& image)
{
    if (!image) return std::nullopt;
    const auto png = Platform::encodePNG(*image);
    if (!png) return std::nullopt;
    return ZodivevErov::encodeBase64(*png);
}

// The text as adjacent string literals of 96 characters, one per line.
std::string literal(std::string_view text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 96) {
        out += "    \"";
        out += text.substr(at, 96);
        out += "\"\n";
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: generate_norvel_logo OUTPUT.cpp\n";
        return 2;
    }
    const auto icon = base64PNG(signIcon());
    const auto wordmark = base64PNG(logo());
    if (!icon || !wordmark) {
        std::cerr << "generate_norvel_logo: drawing or encoding failed\n";
        return 1;
    }
    std::string out;
    out +=
        "// Generated by tools/norvel-logo/generate.cpp; do not edit. From the repository root:\n";
    out += "//   build/dev/tools/norvel-logo/generate_norvel_logo "
           "ZodivevErov/Sources/ZodivevErov/NorvelLogoAsset.cpp\n";
    out +=
        "// The bytes depend on the versions of cairo, pixman, pango, FreeType, libpng and zlib.\n";
    out += "// clang-format off\n";
    out += "#include \"ZodivevErov/NorvelLogoAsset.hpp\"\n\n";
    out += "namespace ZodivevErov::NorvelLogoAsset {\n\n";
    out += "// 144 x 144 pixels.\n";
    out += "extern const std::string_view signIconPngBase64 =\n" + literal(*icon) + "    ;\n\n";
    out += "// 606 x 187 pixels.\n";
    out += "extern const std::string_view pngBase64 =\n" + literal(*wordmark) + "    ;\n\n";
    out += "} // namespace ZodivevErov::NorvelLogoAsset\n";

    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << out;
    file.close();
    if (!file) {
        std::cerr << "generate_norvel_logo: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
