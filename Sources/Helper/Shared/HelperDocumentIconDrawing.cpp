/*
 * Paints the icon back to front on one square canvas: the card with its shadow, the page, the
 * card's border, the badge, then the coat of arms or the status symbol. The layout comes from
 * iconGeometry, and every length is a share of the icon's side. The public drawDocumentIcon only
 * adds the source of the coat-of-arms images to the detail version. drawStatusSymbol needs no card
 * or page and treats its whole square as the badge.
 */
#include "Helper/Shared/HelperDocumentIconDrawing.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "Helper/Shared/HelperDocumentIconDrawingDetail.hpp"
#include "Platform/PDFPages.hpp"
#include "ZodivevErov/SignatureBlockRendererDetail.hpp"
#include "ZodivevErov/SwissCoatOfArmsAsset.hpp"

namespace Helper::HelperDocumentIconRenderer {

using Platform::Canvas;
using Platform::Shadow;
using Platform::StrokeStyle;
using ZodivevErov::Color;
using ZodivevErov::Image;
using ZodivevErov::Path;
using ZodivevErov::Rect;

namespace {

constexpr Color white{1, 1, 1, 1};
constexpr Color cardShadow{0, 0, 0, 0.24};
constexpr Color cardBorder{0, 0, 0, 0.13};
constexpr Color badgeShadow{0, 0, 0, 0.28};
constexpr Color badgeBorder{0, 0, 0, 0.1};

// Largest side drawStatusSymbol draws.
constexpr int maxSymbolSide = 4096;

// A canvas that cannot be had, for its size or for want of memory, means no icon.
std::optional<Canvas> makeCanvas(int side)
{
    try {
        return Canvas::make(side, side);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// Every step draws between a save and a restore, so no clip leaks into the next.
template <typename Step> void inOwnState(Canvas& canvas, Step&& step)
{
    canvas.saveState();
    std::forward<Step>(step)();
    canvas.restoreState();
}

} // namespace

namespace detail {

std::optional<Image> drawDocumentIcon(ZodivevErov::ByteView pdf, const HelperPDFStatus& status,
                                      int pixelSize, const CoatImage& coatImage)
{
    // Checked before the PDF is opened, so a status or size without an icon costs no parsing.
    if (!drawsIcon(status, pixelSize)) return std::nullopt;
    const auto page = Platform::PDFPages::FirstPage::open(pdf);
    if (!page) return std::nullopt;
    auto canvas = makeCanvas(pixelSize);
    if (!canvas) return std::nullopt;
    const auto geometry = iconGeometry(page->size(), status, pixelSize);
    if (!geometry) return std::nullopt;
    const double s = pixelSize;
    const Path card = ZodivevErov::detail::roundedRect(geometry->card, geometry->cardRadius);

    inOwnState(*canvas, [&] {
        canvas->fill(card, white, Shadow{{0, -0.016 * s}, 0.04 * s, cardShadow});
    });
    // The page is a plain rectangle, so without the clip its corners would stick out of the
    // rounded card. The clip has to end here, since the badge reaches beyond the card.
    inOwnState(*canvas, [&] {
        canvas->clip(card);
        page->draw(*canvas, geometry->pageOrigin, geometry->pageScale);
    });
    // Drawn after the page, which would otherwise cover the inner half of the line. At 256 pixels
    // it is 1.024 pixels wide.
    inOwnState(*canvas, [&] { canvas->stroke(card, cardBorder, 0.004 * s, StrokeStyle{}); });

    const Rect& badgeRect = geometry->badge;
    // Half the height as radius makes a square badge a circle and a wider one a pill: at 256
    // pixels the height is 65.28 and the radius 32.64.
    const Path badge = ZodivevErov::detail::roundedRect(badgeRect, badgeRect.height / 2);
    inOwnState(*canvas, [&] {
        canvas->fill(badge, white, Shadow{{0, -0.012 * s}, 0.03 * s, badgeShadow});
        canvas->stroke(badge, badgeBorder, 0.003 * s, StrokeStyle{});
    });
    inOwnState(*canvas, [&] {
        const auto coat = coatOfArms(status);
        // An empty std::function would throw when called, so it is tested first. No coat, no
        // source and a null image all lead to the status symbol.
        const auto image = coat && coatImage ? coatImage(*coat) : nullptr;
        if (image) {
            drawSwissWappen(*image, badgeRect, *canvas);
        } else {
            drawBadgeSymbol(status, badgeRect, *canvas);
        }
    });
    return std::move(*canvas).finish();
}

} // namespace detail

std::optional<Image> drawDocumentIcon(ZodivevErov::ByteView pdf, const HelperPDFStatus& status,
                                      int pixelSize)
{
    return detail::drawDocumentIcon(pdf, status, pixelSize,
                                    &ZodivevErov::SwissCoatOfArmsAsset::cgImage);
}

Image drawStatusSymbol(const HelperPDFStatus& status, int pixelSize)
{
    // 0 and negative sizes become 1, and 5000 becomes 4096.
    const int side = std::clamp(pixelSize, 1, maxSymbolSide);
    auto canvas = Canvas::make(side, side);
    detail::drawBadgeSymbol(status, {0, 0, static_cast<double>(side), static_cast<double>(side)},
                            *canvas);
    return std::move(*canvas).finish();
}

} // namespace Helper::HelperDocumentIconRenderer
