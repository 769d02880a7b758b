/*
 * Computes where everything in the signature block goes, without drawing. blockLayout checks the
 * size, classifies the signature and then fills one BlockLayout in a fixed order, because each
 * step reads what earlier ones stored. The panel, if there is one, moves the start of the text
 * column, and the column's width then limits every text. The column is built upwards from the
 * bottom line, as y grows upwards: header, name, place and date, and last the ink in the height
 * that remains.
 */
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "ZodivevErov/SignatureBlockRendererDetail.hpp"
#include "ZodivevErov/UnicodeText.hpp"

namespace ZodivevErov::detail {
namespace {

using Mode = SignatureBlockRenderer::VerificationTagMode;
using Platform::FontWeight;

constexpr Color nameColor{0.07, 0.08, 0.10, 1};
constexpr Color mutedColor{0.36, 0.40, 0.46, 1};
constexpr Color qualifiedLabelColor{0.05, 0.38, 0.36, 1};
constexpr Color qualifiedSealColor{0.06, 0.46, 0.43, 1};
constexpr Color sealColor{0.34, 0.40, 0.48, 1};
constexpr Color captionColor{0.28, 0.33, 0.40, 1};
constexpr Color badgeTextColor{0.78, 0.38, 0.02, 1};

// Case-sensitive, so callers that want to ignore case lower the text first.
bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The views refer to string literals, so they stay valid after the return. With the QR code alone
// the caption is split in two to suit the narrower panel.
std::vector<std::string_view> captionLines(Mode mode)
{
    switch (mode) {
    case Mode::qrAndIcon: return {"Verify with Norvel Sign"};
    case Mode::qrOnly: return {"Verify with", "Norvel Sign"};
    case Mode::iconOnly: return {"Norvel Sign"};
    case Mode::noTag: break;
    }
    return {};
}

// Measures in the medium weight that the captions are drawn in; a different weight here would make
// the fit wrong. No lines give 0.
double widest(const std::vector<std::string_view>& lines, double size)
{
    double widest = 0;
    for (const auto line : lines)
        widest = std::max(widest, Platform::textWidth(line, size, FontWeight::medium));
    return widest;
}

// The verification panel, its tags and captions; sets the text column's start.
void layOutPanel(BlockLayout& layout, double padX, double padY, bool iconAvailable)
{
    const double width = layout.width;
    const double height = layout.height;
    const auto lines = captionLines(layout.mode);
    const bool both = layout.mode == Mode::qrAndIcon;
    // `inset` is the panel's vertical margin and `pad` its horizontal one; `gapQR` separates the
    // tags from the caption. The lower bounds keep them visible in small blocks.
    const double inset = std::max(4.0, 0.06 * height);
    const double pad = std::max(4.0, 0.055 * height);
    const double tagGap = std::max(3.0, 0.04 * height);
    const double gapQR = std::max(3.0, 0.045 * height);
    const double nominalCaption = std::max(6.0, std::min(0.032 * width, 0.074 * height));
    // Height of the caption at size f: 1.18 f from baseline to baseline, plus 1.1 f for one line.
    // Two lines at size 10 take 11.8 + 11 = 22.8. It expects at least one line, which holds
    // because the panel is skipped in mode noTag.
    const auto captionBlock = [&](double f) {
        return (static_cast<double>(lines.size()) - 1) * 1.18 * f + 1.1 * f;
    };

    const double panelWidth = (both ? 0.38 : 0.25) * width;
    const double roomV = (height - 2 * padY) - 2 * inset - gapQR - captionBlock(nominalCaption);
    const double roomH = both ? (panelWidth - 2 * pad - tagGap) / 2 : panelWidth - 2 * pad;
    // The tightest of three limits wins. A 600 × 200 block with both tags has 134.72 of height and
    // 99 of width per tag, so the 44% cap decides: side 88, and 184 for the pair with its gap of
    // 8.
    const double side = std::min({std::max(10.0, roomV), std::max(10.0, roomH), 0.44 * height});
    const double group = both ? 2 * side + tagGap : side;

    // Shrinks the caption only when it is wider than both the panel's inner width and 1.12 times
    // the tags. It is measured again below, as the panel's width depends on the final size.
    const double captionSize = fittedSize(nominalCaption, widest(lines, nominalCaption),
                                          std::max(1.12 * group, panelWidth - 2 * pad));
    const double captionWidth = widest(lines, captionSize);

    Rect panel;
    panel.x = padX;
    // The panel closes in on its content, and panelWidth is only the upper limit.
    panel.width = std::min(panelWidth, std::max(group, captionWidth) + 2 * pad);
    panel.height = 2 * inset + gapQR + side + captionBlock(captionSize);
    // Centred vertically between the margins; a panel taller than that room starts at the bottom
    // margin instead of below it.
    panel.y = padY + std::max(0.0, ((height - 2 * padY) - panel.height) / 2);
    layout.panel = panel;
    layout.panelRadius = 0.14 * std::min(panel.width, panel.height);

    const double midX = panel.x + panel.width / 2;
    // The tags hang from the top of the panel and the caption goes beneath them.
    const double tagY = panel.maxY() - inset - side;
    const double groupX = midX - group / 2;
    const Rect first{groupX, tagY, side, side};
    switch (layout.mode) {
    case Mode::qrAndIcon:
        layout.qrTile = first;
        // The side and the group's position come from the mode alone, so without an icon its place
        // stays empty and the QR code does not shift.
        if (iconAvailable) layout.iconTile = Rect{groupX + side + tagGap, tagY, side, side};
        break;
    case Mode::qrOnly: layout.qrTile = first; break;
    case Mode::iconOnly:
        if (iconAvailable) layout.iconTile = first;
        break;
    case Mode::noTag: break;
    }

    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The first baseline lies 0.85 of the size below the caption's top, which leaves 0.25
        // under the last one for descenders. Two lines at size 10 have baselines 14.3 and 2.5
        // above the inset.
        const double baseline = panel.y + inset + captionBlock(captionSize) - 0.85 * captionSize -
                                static_cast<double>(i) * 1.18 * captionSize;
        const double lineWidth = Platform::textWidth(lines[i], captionSize, FontWeight::medium);
        layout.captions.push_back({std::string(lines[i]),
                                   {midX - lineWidth / 2, baseline},
                                   captionSize,
                                   FontWeight::medium,
                                   captionColor});
    }
    layout.x0 = panel.maxX() + std::max(6.0, 0.032 * width);
}

// What the signature type and jurisdiction texts say. The tests are substring tests on
// root-locale lower case, so "ch" also matches inside other words, as the labels have always
// been read.
struct Classification {
    std::string label;
    bool qualified = false;
    bool test = false;
    BlockFlag flag = BlockFlag::none;
};

Classification classify(const SignatureBlockRenderer::Meta& meta)
{
    Classification c;
    // The default replaces only an absent type; an empty one stays empty. The same text is drawn
    // and tested for "qualified".
    c.label = meta.type().value_or("Electronic Signature");
    c.qualified = contains(UnicodeText::lowerCased(c.label), "qualified");
    if (c.qualified) {
        const std::string regime = UnicodeText::lowerCased(meta.jurisdiction().value_or(""));
        const bool swiss = contains(regime, "zertes") || contains(regime, "ch");
        const bool eu = contains(regime, "eidas") || contains(regime, "eu");
        // Only a qualified signature gets a flag, and the Swiss one wins when the text matches
        // both regimes.
        c.flag = swiss ? BlockFlag::swiss : eu ? BlockFlag::european : BlockFlag::none;
    }
    // Tested on the text as given, so only capitals count, and independently of `qualified`.
    c.test = contains(meta.jurisdiction().value_or(""), "TEST");
    return c;
}

// The bottom line of the text column, with baseline b: seal, flag, label and TEST badge, at a
// size that fits the column.
void layOutHeader(BlockLayout& layout, const Classification& c, double b, double fs)
{
    const double x0 = layout.x0;
    const double column = layout.columnWidth;
    const double labelWidthAtFs = Platform::textWidth(c.label, fs, FontWeight::medium);
    // Adds up the line at size fs: seal, gap and label, then flag and badge if present. The
    // factors are slightly larger than those used for placing below (1.25 against 1.22 for the
    // seal), so the scaled line errs towards being too short.
    double estimate = 1.25 * fs * (c.qualified ? 1.28 : 1) + 0.38 * fs + labelWidthAtFs;
    if (layout.flag != BlockFlag::none) estimate += 1.25 * fs + 0.38 * fs;
    if (c.test)
        estimate +=
            0.7 * fs + 0.38 * fs + Platform::textWidth("TEST", 0.82 * fs, FontWeight::black);
    // One factor scales the whole line. An estimate of 250 in a column of 200 turns a size of 16
    // into 12.8.
    const double f = estimate > column ? fs * column / estimate : fs;

    const double sealHeight = 1.22 * f;
    const double sealWidth = c.qualified ? 1.28 * sealHeight : sealHeight;
    // Common centre line of seal, flag and badge, raised from the baseline so that they sit level
    // with the letters.
    const double middle = b + 0.34 * f;
    layout.seal = {x0, middle - sealHeight / 2, sealWidth, sealHeight};
    layout.sealColor = c.qualified ? qualifiedSealColor : sealColor;
    // From here x is the left edge of the next item, moved on past each one that is placed.
    double x = x0 + sealWidth + 0.38 * f;
    if (layout.flag != BlockFlag::none) {
        layout.flagRect = {x, middle - sealHeight / 2, sealHeight, sealHeight};
        x += sealHeight + 0.38 * f;
    }
    layout.label = {
        c.label, {x, b}, f, FontWeight::medium, c.qualified ? qualifiedLabelColor : mutedColor};
    if (c.test) {
        x += Platform::textWidth(c.label, f, FontWeight::medium);
        const double t = 0.8 * f;
        const double badgeHeight = 1.15 * f;
        // The 0.65 f is the padding of both ends together; the badge text starts half of it, 0.325
        // f, inside.
        const Rect badge{x + 0.38 * f, middle - badgeHeight / 2,
                         Platform::textWidth("TEST", t, FontWeight::black) + 0.65 * f, badgeHeight};
        layout.badge = badge;
        layout.badgeRadius = badgeHeight / 2;
        layout.badgeText = BlockText{
            "TEST", {badge.x + 0.325 * f, middle - 0.35 * t}, t, FontWeight::black, badgeTextColor};
    }
}

// The name above the bottom line and the place and date above it; returns the date's baseline.
double layOutNameAndPlace(BlockLayout& layout, const SignatureBlockRenderer::Meta& meta, double b,
                          double fs, double height)
{
    const double x0 = layout.x0;
    const double column = layout.columnWidth;
    // Spacing uses the unfitted sizes, here and for the date, so the rows keep their places when a
    // long text is shrunk. At height 200 without shrinking, the baselines are 10.46, 34.73 and
    // 66.94.
    const double nameBaseline = b + 1.48 * fs;
    const double nameNominal = 0.122 * height;
    layout.name = {meta.name(),
                   {x0, nameBaseline},
                   fittedSize(nameNominal,
                              Platform::textWidth(meta.name(), nameNominal, FontWeight::semibold),
                              column),
                   FontWeight::semibold,
                   nameColor};

    // Meta drops a blank location, so the text cannot begin with a stray comma.
    const std::string placeAndDate =
        meta.location() ? *meta.location() + ", " + meta.date() : meta.date();
    const double dateBaseline = nameBaseline + 1.32 * nameNominal;
    const double dateNominal = 0.092 * height;
    layout.placeAndDate = {
        placeAndDate,
        {x0, dateBaseline},
        fittedSize(dateNominal, Platform::textWidth(placeAndDate, dateNominal, FontWeight::regular),
                   column),
        FontWeight::regular,
        mutedColor};
    return dateBaseline;
}

// The ink in the room above the date, its aspect kept.
void layOutInk(BlockLayout& layout, Size inkPixelSize, double dateBaseline, double padY)
{
    const double height = layout.height;
    const double column = layout.columnWidth;
    // Reads the fitted size of the date, so layOutNameAndPlace must have run; a shrunk date leaves
    // the ink more room.
    const double y0 = dateBaseline + 1.15 * layout.placeAndDate.size + 0.02 * height;
    const double areaHeight = std::max(1.0, height - padY - y0);
    const double aspect = inkPixelSize.width / std::max(1.0, inkPixelSize.height);
    // Tries the full column width first and falls back to the full height. Ink of 360 × 200 in a
    // column of 300 would be 166.7 tall; with 99.9 available it becomes 179.8 wide.
    double drawnWidth = column;
    double drawnHeight = column / aspect;
    if (drawnHeight > areaHeight) {
        drawnHeight = areaHeight;
        drawnWidth = aspect * areaHeight;
    }
    // Only 12% of the spare width goes to the left, so narrow ink stays near the column's start;
    // vertically it is centred.
    layout.ink = Rect{layout.x0 + std::max(0.0, 0.12 * (column - drawnWidth)),
                      y0 + (areaHeight - drawnHeight) / 2, drawnWidth, drawnHeight};
}

} // namespace

// Relies on text width growing in proportion to size: nominal 20 measured 250 wide against a limit
// of 200 gives 16.
double fittedSize(double nominal, double width, double limit)
{
    if (width > limit && width > 0) return nominal * limit / width;
    return nominal;
}

std::optional<BlockLayout> blockLayout(const SignatureBlockRenderer::Meta& meta, Size size,
                                       const SignatureBlockRenderer::Options& options,
                                       std::optional<Size> inkPixelSize, bool iconAvailable)
{
    // Must come first: a NaN fails every comparison below and would slip through to the integer
    // casts.
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) return std::nullopt;
    const double roundedWidth = std::round(size.width);
    const double roundedHeight = std::round(size.height);
    // Halves round away from zero, so a side of 0.5 counts as 1 pixel and 0.4 is refused. Sides
    // above the canvas limit are refused as well.
    if (roundedWidth < 1 || roundedHeight < 1) return std::nullopt;
    if (roundedWidth > Platform::Canvas::maxSide || roundedHeight > Platform::Canvas::maxSide)
        return std::nullopt;

    BlockLayout layout;
    layout.width = static_cast<int>(roundedWidth);
    layout.height = static_cast<int>(roundedHeight);
    const double width = roundedWidth;
    const double height = roundedHeight;
    const Classification c = classify(meta);
    layout.qualified = c.qualified;
    // layOutHeader and the drawing code take the flag from the layout, so it is set before either
    // runs.
    layout.flag = c.flag;

    const double padX = 0.02 * width > 2 ? 0.02 * width : 2;
    const double padY = 0.04 * height > 2 ? 0.04 * height : 2;
    layout.mode = SignatureBlockRenderer::resolvedTagMode(options, size);
    // The column starts at the margin unless layOutPanel moves it to the right of the panel.
    layout.x0 = padX;
    if (layout.mode != Mode::noTag) layOutPanel(layout, padX, padY, iconAvailable);

    // Text column: the header on the bottom line, then the name, the place and date and the ink
    // above it.
    const double fs = 0.082 * height;
    // The lower bound keeps the limit handed to fittedSize positive, and so the text sizes too.
    layout.columnWidth = std::max(12.0, width - padX - layout.x0);
    const double b = padY + 0.15 * fs;
    layOutHeader(layout, c, b, fs);
    const double dateBaseline = layOutNameAndPlace(layout, meta, b, fs, height);
    if (inkPixelSize) layOutInk(layout, *inkPixelSize, dateBaseline, padY);
    return layout;
}

} // namespace ZodivevErov::detail
