/*
 * Renders the signature block to an image in two phases: detail::blockLayout decides every
 * position, then drawBlock paints that layout on a fresh canvas. The overload for a stroke first
 * turns it into an ink image and hands over to the overload for images, so both share one path. An
 * unusable size or a canvas that cannot be made ends in an absent result. resolvedTagMode is
 * called back from the layout to choose the panel's tags.
 */
#include "ZodivevErov/SignatureBlockRenderer.hpp"

#include <cmath>
#include <utility>

#include "Platform/Graphics.hpp"
#include "ZodivevErov/SignatureBlockRendererDetail.hpp"
#include "ZodivevErov/StrokeRenderer.hpp"
#include "ZodivevErov/UnicodeText.hpp"

namespace ZodivevErov {
namespace {

// Both fills are translucent, so whatever the finished image is placed on shows through them.
constexpr Color panelColor{0.945, 0.96, 0.978, 0.9};
constexpr Color badgeColor{0.96, 0.62, 0.04, 0.22};

void drawText(Platform::Canvas& canvas, const detail::BlockText& text)
{
    canvas.drawText(text.text, text.origin, text.size, text.weight, text.color);
}

// Later drawing covers earlier, so each background goes before its content: panel before tags and
// captions, badge before its text.
void drawBlock(Platform::Canvas& canvas, const detail::BlockLayout& layout,
               const std::optional<Image>& inkImage)
{
    if (layout.panel)
        canvas.fill(detail::roundedRect(*layout.panel, layout.panelRadius), panelColor);
    if (layout.qrTile) detail::drawQRCode(*layout.qrTile, canvas);
    const auto& icon = detail::signIcon();
    if (layout.iconTile && icon) {
        // The saved state confines the rounded clip to the icon; otherwise it would cut off all
        // that follows.
        canvas.saveState();
        canvas.clip(detail::roundedRect(*layout.iconTile, 0.22 * layout.iconTile->width));
        canvas.drawImage(*icon, *layout.iconTile);
        canvas.restoreState();
    }
    for (const auto& caption : layout.captions)
        drawText(canvas, caption);

    // A qualified seal erases part of the canvas, so it is drawn before the flag and the texts
    // beside it.
    detail::drawCertificateSeal(layout.seal, layout.qualified, layout.sealColor, canvas);
    if (layout.flag == detail::BlockFlag::swiss) detail::drawSwissFlag(layout.flagRect, canvas);
    if (layout.flag == detail::BlockFlag::european)
        detail::drawEuropeanFlag(layout.flagRect, canvas);
    drawText(canvas, layout.label);
    if (layout.badge)
        canvas.fill(detail::roundedRect(*layout.badge, layout.badgeRadius), badgeColor);
    if (layout.badgeText) drawText(canvas, *layout.badgeText);
    drawText(canvas, layout.name);
    drawText(canvas, layout.placeAndDate);
    if (layout.ink && inkImage) canvas.drawImage(*inkImage, *layout.ink);
}

} // namespace

SignatureBlockRenderer::Meta::Meta(std::optional<std::string> type,
                                   std::optional<std::string> jurisdiction, std::string name,
                                   std::string date, std::optional<std::string> location)
    : type_(std::move(type)), jurisdiction_(std::move(jurisdiction)), name_(std::move(name)),
      date_(std::move(date))
{
    if (location) {
        // The view points into `location`, so the trimmed text is copied out. " Bern " becomes
        // "Bern", and a blank text leaves location_ absent.
        std::string trimmed(UnicodeText::trimmedView(*location));
        if (!trimmed.empty()) location_ = std::move(trimmed);
    }
}

SignatureBlockRenderer::VerificationTagMode
SignatureBlockRenderer::resolvedTagMode(const Options& options, Size fallbackPixelSize)
{
    if (!options.showQRCode && !options.showIcon) return VerificationTagMode::noTag;
    // Without a field size, 3 pixels count as one point: 540 × 180 pixels make a field of 180 ×
    // 60.
    const Size field = options.fieldPointSize.value_or(
        Size{fallbackPixelSize.width / 3, fallbackPixelSize.height / 3});
    // Comparisons written so that a side that is not a number leaves no room.
    if (!(field.width >= 135) || !(field.height >= 48)) return VerificationTagMode::noTag;
    // Room for one tag only, and the QR code takes precedence. A 180 × 60 field ends here, being
    // narrower than 185; 200 × 66 goes on and can show both.
    if (field.width < 185 || field.height < 58)
        return options.showQRCode ? VerificationTagMode::qrOnly : VerificationTagMode::iconOnly;
    if (options.showQRCode && options.showIcon) return VerificationTagMode::qrAndIcon;
    return options.showQRCode ? VerificationTagMode::qrOnly : VerificationTagMode::iconOnly;
}

std::optional<Image> SignatureBlockRenderer::render(const SignatureStroke& stroke, const Meta& meta,
                                                    Size size, SignatureInkColor inkColor,
                                                    const Options& options)
{
    // Checked here as well as in the layout, because the stroke is rendered from this size first.
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) return std::nullopt;
    std::optional<Image> ink;
    if (!stroke.isEmpty()) {
        // The ink is rendered at the block's full height and 1.8 times as wide. Its area in the
        // layout is lower than that, so it is normally scaled down, which keeps it sharp.
        const double h = std::max(1.0, std::round(size.height));
        ink = StrokeRenderer{}.renderCGImage(stroke, {1.8 * h, h}, inkColor);
    }
    return render(ink, meta, size, options);
}

std::optional<Image> SignatureBlockRenderer::render(const std::optional<Image>& inkImage,
                                                    const Meta& meta, Size size,
                                                    const Options& options)
{
    std::optional<Size> inkSize;
    if (inkImage)
        inkSize =
            Size{static_cast<double>(inkImage->width()), static_cast<double>(inkImage->height())};
    // Asking for the icon here triggers its one-time decoding on the first render.
    const auto layout =
        detail::blockLayout(meta, size, options, inkSize, detail::signIcon().has_value());
    if (!layout) return std::nullopt;
    auto canvas = Platform::Canvas::make(layout->width, layout->height);
    if (!canvas) return std::nullopt;
    drawBlock(*canvas, *layout, inkImage);
    // finish() is called on an rvalue, so the canvas is given up here and must not be used
    // afterwards.
    return std::move(*canvas).finish();
}

} // namespace ZodivevErov
