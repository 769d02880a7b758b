/*
 * Builds the emblems of the signature block as closed paths and paints them on the caller's
 * canvas, except for the QR code and the sign icon, which are images. The path builders only
 * compute geometry; the drawing functions standardize the rectangle they get, derive radii and
 * line widths as fractions of its size, then fill, stroke or clip. Both flags set a clip, so their
 * drawing sits between saveState and restoreState. The decoded sign icon is the one piece of
 * shared state.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "Platform/PNG.hpp"
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/NorvelLogoAsset.hpp"
#include "ZodivevErov/SignatureBlockRenderer.hpp"
#include "ZodivevErov/SignatureBlockRendererDetail.hpp"

namespace ZodivevErov {
namespace {

constexpr double pi = std::numbers::pi;

constexpr Color white{1, 1, 1, 1};
constexpr Color swissRed{213.0 / 255, 43.0 / 255, 30.0 / 255, 1};
constexpr Color europeanBlue{0, 0.2, 0.6, 1};
constexpr Color europeanGold{1, 0.8, 0, 1};

// The seal behind the front one of a qualified signature is drawn lighter.
constexpr double backSealAlpha = 0.62;

Point offset(Point p, double dx, double dy)
{
    return {p.x + dx, p.y + dy};
}

Point midpoint(Point a, Point b)
{
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

Rect inset(const Rect& r, double by)
{
    return {r.x + by, r.y + by, r.width - 2 * by, r.height - 2 * by};
}

// Ten corners 36 degrees apart, starting straight up: even ones are tips on the outer radius, odd
// ones notches on the inner radius.
Path star(Point center, double outer, double inner)
{
    Path path;
    for (int k = 0; k < 10; ++k) {
        const double angle = pi / 2 + k * pi / 5;
        const double radius = k % 2 == 0 ? outer : inner;
        const Point p = offset(center, radius * std::cos(angle), radius * std::sin(angle));
        if (k == 0) {
            path.move(p);
        } else {
            path.line(p);
        }
    }
    return path.close();
}

Path rectanglePath(const Rect& r)
{
    return Path()
        .move({r.x, r.y})
        .line({r.x + r.width, r.y})
        .line({r.x + r.width, r.y + r.height})
        .line({r.x, r.y + r.height})
        .close();
}

} // namespace

// The base address macro must expand to a string literal: the compiler joins it with "/v", and the
// returned view points at static storage that outlives every caller.
std::string_view SignatureBlockRenderer::validatorURL() noexcept
{
    return ZE_VALIDATOR_BASE_URL "/v";
}

namespace detail {

Path roundedRect(const Rect& rect, double radius)
{
    const Rect r = rect.standardized();
    // Capping at half the shorter side keeps neighbouring arcs from overlapping, and the floor of
    // 0 turns a negative radius into square corners. A 40 × 10 rectangle asked for radius 8 gets
    // 5.
    const double rr = std::max(0.0, std::min(radius, std::min(r.width, r.height) / 2));
    const double minX = r.minX();
    const double minY = r.minY();
    const double maxX = r.maxX();
    const double maxY = r.maxY();
    // Each corner is a quarter circle tangent to both of its edges, joined to the previous one
    // by a straight edge; a radius of half the side leaves no straight edge between them.
    return Path()
        .move({minX + rr, minY})
        .arc({maxX - rr, minY + rr}, rr, -pi / 2, 0)
        .arc({maxX - rr, maxY - rr}, rr, 0, pi / 2)
        .arc({minX + rr, maxY - rr}, rr, pi / 2, pi)
        .arc({minX + rr, minY + rr}, rr, pi, 3 * pi / 2)
        .close();
}

std::optional<Image> qrImage(std::string_view text)
{
    return Platform::qrCodeImage(text);
}

void drawQRCode(const Rect& square, Platform::Canvas& canvas)
{
    const double side = square.standardized().width;
    // Painted before the code is made, so a missing code leaves a blank white tile.
    canvas.fill(roundedRect(square, 0.1 * side), white);
    const auto code = qrImage(SignatureBlockRenderer::validatorURL());
    if (!code) return;
    // The margin is 6% of the side but at least 1: a side of 44 leaves 2.64 all round and a code
    // 38.72 wide.
    canvas.drawImage(*code, inset(square.standardized(), std::max(1.0, 0.06 * side)),
                     Platform::Interpolation::nearest);
}

std::optional<Image> decodeSignIcon(std::string_view base64)
{
    const auto png = decodeBase64(base64);
    if (!png) return std::nullopt;
    return Platform::decodePNG(*png);
}

const std::optional<Image>& signIcon()
{
    // A function-local static is initialized once even under concurrent first calls. A failed
    // decode is kept too and not retried.
    static const std::optional<Image> icon = decodeSignIcon(NorvelLogoAsset::signIconPngBase64);
    return icon;
}

Path sealPath(Point center, double outerR, double innerR, int lobes)
{
    Path path;
    // Also keeps the angle step below from dividing by zero.
    if (lobes < 1) return path;
    const int n = 2 * lobes;
    const auto point = [&](int k) {
        const double angle = k * 2 * pi / n + pi / 2;
        const double radius = k % 2 == 0 ? outerR : innerR;
        return offset(center, radius * std::cos(angle), radius * std::sin(angle));
    };
    // The alternating points serve only as control points; each curve runs from one midpoint to
    // the next. Neighbouring curves share the tangent along the line between their control points,
    // so the outline has no corners, and the modulo brings the last curve back to this start.
    path.move(midpoint(point(n - 1), point(0)));
    for (int k = 0; k < n; ++k)
        path.quadratic(point(k), midpoint(point(k), point((k + 1) % n)));
    return path.close();
}

void drawCertificateSeal(const Rect& rect, bool qualified, const Color& color,
                         Platform::Canvas& canvas)
{
    const Rect r = rect.standardized();
    const double h = r.height;
    const double lineWidth = std::max(0.85, 0.095 * h);
    // Leaves room for the half of the stroke that lies outside the path. At h = 20 the line is 1.9
    // and the radius 8.688, so the ink reaches at most 9.638 from the centre, inside the half
    // height of 10.
    const double outer = (h - lineWidth) * 0.48;
    const double inner = 0.83 * outer;
    constexpr int lobes = 12;
    const double midY = r.y + h / 2;

    if (!qualified) {
        canvas.stroke(sealPath(r.center(), outer, inner, lobes), color, lineWidth);
        return;
    }
    // In the 1.28 h wide rectangle that the layout gives a qualified seal, the centres lie at 0.46
    // h and 0.80 h, close enough for the rosettes to overlap.
    const Point back{r.minX() + 0.46 * h, midY};
    const Point front{r.maxX() - 0.48 * h, midY};
    canvas.stroke(sealPath(back, 0.96 * outer, 0.96 * inner, lobes),
                  Color{color.red, color.green, color.blue, backSealAlpha}, lineWidth);
    // The front seal's area is cleared first, so the back seal does not show through it.
    const double erase = 0.55 * lineWidth;
    // The margin is a little over half the line width, so the cleared area covers the front
    // stroke's outer half as well. It must precede that stroke, or it would wipe it out.
    canvas.erase(sealPath(front, outer + erase, inner + erase, lobes));
    canvas.stroke(sealPath(front, outer, inner, lobes), color, lineWidth);
    const Path check = Path()
                           .move(offset(front, -0.42 * outer, -0.02 * outer))
                           .line(offset(front, -0.12 * outer, -0.34 * outer))
                           .line(offset(front, 0.44 * outer, 0.30 * outer));
    canvas.stroke(check, color, std::max(1.0, 1.15 * lineWidth));
}

void drawSwissFlag(const Rect& square, Platform::Canvas& canvas)
{
    const Rect r = square.standardized();
    const double m = std::min(r.width, r.height);
    const Point c = r.center();
    const double thickness = 0.19 * m;
    // Each arm reaches 7/6 of its width beyond the centre square. With m = 30 the bars are 5.7 by
    // 19.
    const double length = thickness * 10 / 3;
    canvas.saveState();
    canvas.clip(Path().ellipse(r));
    canvas.fill(rectanglePath(r), swissRed);
    canvas.fill(rectanglePath({c.x - length / 2, c.y - thickness / 2, length, thickness}), white);
    canvas.fill(rectanglePath({c.x - thickness / 2, c.y - length / 2, thickness, length}), white);
    canvas.restoreState();
}

void drawEuropeanFlag(const Rect& square, Platform::Canvas& canvas)
{
    const Rect r = square.standardized();
    const double m = std::min(r.width, r.height);
    const Point c = r.center();
    const double ring = 0.315 * m;
    const double outer = 0.072 * m;
    // This ratio is that of a regular five-pointed star, whose notches lie on the straight lines
    // between its tips.
    const double inner = 0.382 * outer;
    canvas.saveState();
    canvas.clip(Path().ellipse(r));
    canvas.fill(rectanglePath(r), europeanBlue);
    for (int i = 0; i < 12; ++i) {
        // Steps of 30 degrees from the top. Only the centres turn; star() points each one upwards.
        // The tips stay within 0.387 m of the centre, clear of the clip at 0.5 m.
        const double angle = (i * 30 + 90) * pi / 180;
        canvas.fill(star(offset(c, ring * std::cos(angle), ring * std::sin(angle)), outer, inner),
                    europeanGold);
    }
    canvas.restoreState();
}

} // namespace detail
} // namespace ZodivevErov
