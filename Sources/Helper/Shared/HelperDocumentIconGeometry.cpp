#include <algorithm>
#include <variant>

#include "Helper/Shared/HelperDocumentIconDrawingDetail.hpp"

namespace Helper::HelperDocumentIconRenderer::detail {

using ZodivevErov::Point;
using ZodivevErov::Size;

namespace {

// The smallest icon that is still drawn.
constexpr int minimumPixelSize = 64;

double atLeastOne(double side)
{
    return side > 1 ? side : 1;
}

bool isQualifiedWithoutAuthority(const HelperPDFStatus& status)
{
    const auto* qualified = std::get_if<HelperPDFStatus::Qualified>(&status.value);
    return qualified != nullptr && !qualified->authority;
}

} // namespace

bool drawsIcon(const HelperPDFStatus& status, int pixelSize)
{
    return pixelSize >= minimumPixelSize && !status.isUnsigned();
}

std::optional<IconGeometry> iconGeometry(Size pageSize, const HelperPDFStatus& status,
                                         int pixelSize)
{
    if (!drawsIcon(status, pixelSize)) return std::nullopt;
    const double s = pixelSize;
    const double pw = atLeastOne(pageSize.width);
    const double ph = atLeastOne(pageSize.height);
    IconGeometry g;

    const double aspect = std::clamp(pw / ph, 0.55, 1.45);
    const double cardWidth = aspect > 1 ? 0.86 * s : aspect * 0.86 * s;
    const double cardHeight = aspect > 1 ? 0.86 * s / aspect : 0.86 * s;
    // Raised a little, so the card and its shadow look centred together.
    g.card = {(s - cardWidth) / 2, 0.015 * s + (s - cardHeight) / 2, cardWidth, cardHeight};
    g.cardRadius = 0.026 * s;

    g.pageScale = std::min(cardWidth / pw, cardHeight / ph);
    g.pageOrigin = {g.card.x + (cardWidth - pw * g.pageScale) / 2,
                    g.card.y + (cardHeight - ph * g.pageScale) / 2};

    // The badge overlaps the card's lower right corner but keeps clear of the icon's edges; a
    // qualified badge without a coat of arms is widened for its two seals.
    const double h = 0.255 * s;
    const double w = isQualifiedWithoutAuthority(status) ? 1.18 * h : h;
    g.badge = {std::min(s - w - 0.03 * s, g.card.maxX() - 0.72 * w),
               std::max(g.card.minY() - 0.1 * h, 0.04 * s), w, h};

    const double d = symbolShareOfBadge * h;
    const Point center = g.badge.center();
    g.symbol = {center.x - d / 2, center.y - d / 2, d, d};
    return g;
}

std::optional<ZodivevErov::SwissCoatOfArms> coatOfArms(const HelperPDFStatus& status)
{
    if (const auto* trusted = status.trusted(); trusted && trusted->authority)
        return trusted->authority->coatOfArms;
    return std::nullopt;
}

} // namespace Helper::HelperDocumentIconRenderer::detail
