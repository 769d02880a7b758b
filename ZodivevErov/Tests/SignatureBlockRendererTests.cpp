/*
 * Tests the signature block from layout to finished picture. The layout tests call blockLayout
 * directly and compare texts, positions and optional parts without drawing. The drawing tests call
 * render and then work out the same layout again, using its rectangles to find the seal, label,
 * badge and ink in the pixels. Layout rectangles count y from the bottom and image rows from the
 * top, so pixels are read through at(), which turns the row around. For the two to line up, both
 * calls need the same meta, size and options.
 */
#include "ZodivevErov/SignatureBlockRenderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/ZbarReference.hpp"
#include "ZodivevErov/SignatureBlockRendererDetail.hpp"

using ZodivevErov::Image;
using ZodivevErov::Rect;
using ZodivevErov::SignatureBlockRenderer;
using ZodivevErov::Size;
using Meta = SignatureBlockRenderer::Meta;
using Options = SignatureBlockRenderer::Options;
using Mode = SignatureBlockRenderer::VerificationTagMode;
namespace detail = ZodivevErov::detail;

namespace {

constexpr Size blockSize{600, 180};

Meta meta(std::optional<std::string> type, std::optional<std::string> jurisdiction,
          std::string name = "Erika Muster", std::optional<std::string> location = "Bern")
{
    return Meta(std::move(type), std::move(jurisdiction), std::move(name), "2026-12-17",
                std::move(location));
}

detail::BlockLayout layoutOf(const Meta& m, const Options& options = {}, Size size = blockSize)
{
    // The icon counts as available, and 324 × 180 stands for the size of the ink; tests that need
    // other values call blockLayout themselves.
    const auto layout = detail::blockLayout(m, size, options, Size{324, 180}, true);
    // A missing layout ends the test through the exception, as ASSERT macros do not work in a
    // function that returns a value.
    if (!layout) throw std::runtime_error("no layout");
    return *layout;
}

std::uint32_t at(const Image& image, int x, int y)
{
    // y = 0 is the bottom row: in a picture 180 high, y = 2 reads row 177.
    return image.pixel(x, image.height() - 1 - y);
}

// Every opaque pixel inside the rectangle (y up), and how many there are.
std::vector<std::uint32_t> opaquePixels(const Image& image, const Rect& r)
{
    std::vector<std::uint32_t> found;
    // Bounds are widened to whole pixels, so those the rectangle merely touches are included: from
    // 10.6 to 12.2 means rows 10, 11 and 12. The rectangle has to lie inside the image.
    for (int y = static_cast<int>(r.minY()); y < static_cast<int>(std::ceil(r.maxY())); ++y)
        for (int x = static_cast<int>(r.minX()); x < static_cast<int>(std::ceil(r.maxX())); ++x)
            if (at(image, x, y) >> 24 == 255) found.push_back(at(image, x, y));
    return found;
}

// Finds the pixel with the highest alpha, the first one on a tie. It returns 0 if nothing in the
// rectangle is painted, which the test of an empty stroke relies on.
std::uint32_t strongestPixel(const Image& image, const Rect& r)
{
    std::uint32_t strongest = 0;
    for (int y = static_cast<int>(r.minY()); y < static_cast<int>(std::ceil(r.maxY())); ++y)
        for (int x = static_cast<int>(r.minX()); x < static_cast<int>(std::ceil(r.maxX())); ++x)
            if (at(image, x, y) >> 24 > strongest >> 24) strongest = at(image, x, y);
    return strongest;
}

ZodivevErov::SignatureStroke wave()
{
    // One zigzag line of six points, with coordinates between 0 and 1.
    return {{{{0.1, 0.6}, {0.2, 0.2}, {0.3, 0.7}, {0.45, 0.3}, {0.6, 0.65}, {0.8, 0.4}}}};
}

} // namespace

TEST(SignatureBlockRenderer, ResolvedTagModeFollowsTheFieldSize)
{
    // A given field size decides and the pixel size beside it is not needed, which is why those
    // rows leave it at zero. Without a field, 600 × 180 pixels give the same answer as 200 × 60
    // points, and 450 × 150 the same as 150 × 50, a third of the pixels. A field 134 wide or 47
    // high is too small for a tag, and where 150 × 50 has room for one emblem, the QR code goes
    // before the icon.
    const struct {
        Options options;
        Size pixels;
        Mode expected;
    } rows[] = {
        {{true, true, Size{150, 50}}, {}, Mode::qrOnly},
        {{false, true, Size{150, 50}}, {}, Mode::iconOnly},
        {{true, true, Size{200, 60}}, {}, Mode::qrAndIcon},
        {{true, false, Size{200, 60}}, {}, Mode::qrOnly},
        {{false, true, Size{200, 60}}, {}, Mode::iconOnly},
        {{true, true, std::nullopt}, {600, 180}, Mode::qrAndIcon},
        {{true, true, std::nullopt}, {450, 150}, Mode::qrOnly},
        {{true, true, Size{134, 60}}, {}, Mode::noTag},
        {{true, true, Size{200, 47}}, {}, Mode::noTag},
        {{false, false, Size{200, 60}}, {}, Mode::noTag},
        {{true, true, Size{std::nan(""), 60}}, {}, Mode::noTag},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SignatureBlockRenderer::resolvedTagMode(row.options, row.pixels), row.expected)
            << row.pixels.width << " " << (row.options.fieldPointSize ? "field" : "pixels");
    }
    EXPECT_EQ(Options::makeDefault(), (Options{true, true, std::nullopt}));
    EXPECT_NE(Options::makeDefault(), (Options{true, true, Size{200, 60}}));
}

TEST(SignatureBlockRenderer, ClassifiesLabelAndRegime)
{
    // The type decides whether the signature is qualified, in any letter case, and without that no
    // flag is shown. Where Swiss and European marks both occur, the Swiss flag wins. The badge is
    // independent of the type and needs TEST in capitals; "test" does not count.
    const struct {
        std::optional<std::string> type;
        std::optional<std::string> jurisdiction;
        bool qualified;
        detail::BlockFlag flag;
        bool badge;
    } rows[] = {
        {std::nullopt, "ZertES", false, detail::BlockFlag::none, false},
        {"Qualified Electronic Signature", "ZertES", true, detail::BlockFlag::swiss, false},
        {"QUALIFIED", "eIDAS", true, detail::BlockFlag::european, false},
        {"qualified", "eIDAS and CH", true, detail::BlockFlag::swiss, false},
        // Substring tests on lower case: "ch" in "tech", "eu" in "neutral".
        {"Qualified", "tech", true, detail::BlockFlag::swiss, false},
        {"Qualified", "neutral", true, detail::BlockFlag::european, false},
        {"Qualified", std::nullopt, true, detail::BlockFlag::none, false},
        {"Advanced", "ZertES TEST", false, detail::BlockFlag::none, true},
        {"Advanced", "test", false, detail::BlockFlag::none, false},
        {"Qualified", "eIDAS TEST", true, detail::BlockFlag::european, true},
    };
    for (const auto& row : rows) {
        const auto layout = layoutOf(meta(row.type, row.jurisdiction));
        const std::string what = row.type.value_or("-") + " / " + row.jurisdiction.value_or("-");
        EXPECT_EQ(layout.qualified, row.qualified) << what;
        EXPECT_EQ(layout.flag, row.flag) << what;
        EXPECT_EQ(layout.badge.has_value(), row.badge) << what;
        EXPECT_EQ(layout.badgeText.has_value(), row.badge) << what;
    }
    // Without a type the label falls back to a general text.
    EXPECT_EQ(layoutOf(meta(std::nullopt, std::nullopt)).label.text, "Electronic Signature");
}

TEST(SignatureBlockRenderer, MetaTrimsTheLocationAndTheLineJoinsItToTheDate)
{
    // The blanks around the name of the place include a no-break space, which a trim limited to
    // ASCII would leave behind.
    const Meta trimmed = meta(std::nullopt, std::nullopt, "N", "\u00A0 Zürich\n\t");
    EXPECT_EQ(trimmed.location(), "Zürich");
    EXPECT_EQ(layoutOf(trimmed).placeAndDate.text, "Zürich, 2026-12-17");
    const Meta blank = meta(std::nullopt, std::nullopt, "N", " \u2003\n");
    // A location made of nothing but blanks becomes no location, so the line holds the date
    // without a leading comma and the meta equals one built without a location.
    EXPECT_EQ(blank.location(), std::nullopt);
    EXPECT_EQ(layoutOf(blank).placeAndDate.text, "2026-12-17");
    EXPECT_EQ(meta(" T ", " J ", " N ").type(), " T ") << "only the location is trimmed";
    EXPECT_EQ(blank, meta(std::nullopt, std::nullopt, "N", std::nullopt));
}

TEST(SignatureBlockRenderer, BaselinesStayPutWhileLongTextsShrinkToTheColumn)
{
    const auto brief = layoutOf(meta("Qualified", "ZertES TEST", "Al"));
    const auto wordy =
        layoutOf(meta("Qualified Electronic Signature with a very long label", "ZertES TEST",
                      "Maximiliane Alexandra von Hohenberg-Sigmaringen-Veringen",
                      "Rapperswil-Jona am oberen Zürichsee"));
    // The vertical positions depend on the block, not on the texts: a longer text gets a smaller
    // font on the same baseline, so blocks of different signers look alike.
    EXPECT_EQ(brief.label.origin.y, wordy.label.origin.y);
    EXPECT_EQ(brief.name.origin.y, wordy.name.origin.y);
    EXPECT_EQ(brief.placeAndDate.origin.y, wordy.placeAndDate.origin.y);
    EXPECT_LT(wordy.name.size, brief.name.size);
    EXPECT_LT(wordy.label.size, brief.label.size);
    // The small allowance covers rounding in the measured width.
    EXPECT_LE(Platform::textWidth(wordy.name.text, wordy.name.size, Platform::FontWeight::semibold),
              wordy.columnWidth + 0.01);
    // The badge follows the label on the same line, so the label has to shrink far enough to leave
    // room for both within the column.
    EXPECT_LE(wordy.badge->maxX(), wordy.x0 + wordy.columnWidth) << "the fitted header ends short";
    EXPECT_GT(wordy.x0, wordy.panel->maxX());

    // With neither a QR code nor an icon there is no panel, and the text column moves left to the
    // block's padding.
    const auto bare = layoutOf(meta("Qualified", "ZertES"), Options{false, false, std::nullopt});
    EXPECT_FALSE(bare.panel);
    EXPECT_EQ(bare.x0, 12) << "padX: 0.02 × 600";
}

TEST(SignatureBlockRenderer, PanelLeavesOutAMissingIconWithoutMovingAnythingElse)
{
    const auto with = detail::blockLayout(meta("Qualified", "ZertES"), blockSize, {}, {}, true);
    // The two calls differ in the last argument alone, whether an icon could be loaded. Its place
    // stays reserved, so a failed icon leaves a gap and does not shift the QR code or the text.
    const auto without = detail::blockLayout(meta("Qualified", "ZertES"), blockSize, {}, {}, false);
    ASSERT_TRUE(with && without);
    EXPECT_TRUE(with->iconTile);
    EXPECT_FALSE(without->iconTile);
    EXPECT_EQ(with->qrTile, without->qrTile);
    EXPECT_EQ(with->panel, without->panel);
    EXPECT_EQ(with->x0, without->x0);
    ASSERT_EQ(with->captions.size(), 1u);
    EXPECT_EQ(with->captions[0].text, "Verify with Norvel Sign");
    // The smaller block has a narrower panel, so the caption is broken into two lines.
    const auto narrow = detail::blockLayout(meta("Q", "Z"), {450, 150}, {}, {}, true);
    ASSERT_TRUE(narrow);
    ASSERT_EQ(narrow->captions.size(), 2u);
    EXPECT_EQ(narrow->captions[1].text, "Norvel Sign");
    EXPECT_LT(narrow->captions[1].origin.y, narrow->captions[0].origin.y) << "second line below";
}

TEST(SignatureBlockRenderer, DrawsLabelSealBadgeAndInkInTheirColours)
{
    const Meta m = meta("Qualified Electronic Signature", "ZertES TEST");
    const auto image = SignatureBlockRenderer::render(wave(), m, blockSize,
                                                      ZodivevErov::SignatureInkColor::blue, {});
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), 600);
    ASSERT_EQ(image->height(), 180);
    // The layout is not part of what render returns, so it is computed again from the same inputs
    // to locate the parts.
    const auto layout = *detail::blockLayout(m, blockSize, {}, Size{324, 180}, true);

    // Fully opaque pixels are enough here: smoothed edges and the paler rosette behind carry a
    // lower alpha and would not match the plain colour.
    const auto sealPixels = opaquePixels(*image, layout.seal);
    // Without this, a seal that was not drawn would leave the loop nothing to look at and the test
    // would pass.
    ASSERT_FALSE(sealPixels.empty());
    for (const auto p : sealPixels)
        EXPECT_EQ(p, 0xFF0F756Eu) << "qualified seal 0.06, 0.46, 0.43";
    // Reaches from the baseline to 0.7 of the font size and stops at the badge, so no badge pixel
    // is mixed in with the label's.
    const Rect labelArea{layout.label.origin.x, layout.label.origin.y,
                         layout.badge->minX() - layout.label.origin.x, 0.7 * layout.label.size};
    const auto labelPixels = opaquePixels(*image, labelArea);
    ASSERT_FALSE(labelPixels.empty());
    for (const auto p : labelPixels)
        EXPECT_EQ(p, 0xFF0D615Cu) << "qualified label 0.05, 0.38, 0.36";
    // The badge's fill beside its text: 0.96, 0.62, 0.04 at alpha 0.22 (56), premultiplied.
    const auto badge = at(*image, static_cast<int>(layout.badge->minX() + 0.15 * layout.label.size),
                          static_cast<int>(layout.badge->minY() + layout.badge->height / 2));
    EXPECT_NEAR(static_cast<int>(badge >> 24), 56, 1);
    // Premultiplied, red is 0.96 × 56 = 54, green 0.62 × 56 = 35 and blue 0.04 × 56 = 2.
    EXPECT_NEAR(static_cast<int>(badge >> 16 & 0xFF), 54, 1);
    EXPECT_NEAR(static_cast<int>(badge >> 8 & 0xFF), 35, 1);
    EXPECT_NEAR(static_cast<int>(badge & 0xFF), 2, 1);
    EXPECT_EQ(at(*image, 2, 2), 0u) << "the corner stays transparent";

    ASSERT_TRUE(layout.ink);
    // The ink is drawn reduced, so its strokes are thin: its strongest pixel, un-premultiplied.
    const auto ink = strongestPixel(*image, *layout.ink);
    const int inkAlpha = static_cast<int>(ink >> 24);
    // Dividing by alpha enlarges rounding errors: at alpha 100 one step becomes 2.55, still within
    // the tolerance of 3 below, while fainter pixels would exceed it.
    ASSERT_GT(inkAlpha, 100);
    const auto straight = [&](int shift) {
        // For example, a red of 12 at alpha 200 gives 12 × 255 / 200 = 15.
        return static_cast<int>((ink >> shift & 0xFF) * 255 / inkAlpha);
    };
    EXPECT_NEAR(straight(16), 15, 3) << "blue ink 15, 61, 143";
    EXPECT_NEAR(straight(8), 61, 3);
    EXPECT_NEAR(straight(0), 143, 3);
    // An empty stroke is no error: the block is drawn as usual and the ink's area stays blank.
    const auto blank = SignatureBlockRenderer::render(ZodivevErov::SignatureStroke{}, m, blockSize,
                                                      ZodivevErov::SignatureInkColor::blue, {});
    ASSERT_TRUE(blank);
    EXPECT_EQ(strongestPixel(*blank, *layout.ink), 0u) << "no ink for an empty stroke";
}

TEST(SignatureBlockRenderer, SizesBelowAPixelOrNotFiniteGiveNoImage)
{
    const Meta m = meta(std::nullopt, std::nullopt);
    // 0.4 rounds to 0 pixels, and NaN, infinity and negative numbers give no usable size either;
    // one bad side is enough to refuse the picture, with or without ink.
    for (const Size size : {Size{0.4, 100}, Size{100, 0.4}, Size{std::nan(""), 100},
                            Size{100, std::numeric_limits<double>::infinity()}, Size{-5, 100}}) {
        EXPECT_FALSE(SignatureBlockRenderer::render(std::nullopt, m, size, {})) << size.width;
        EXPECT_FALSE(SignatureBlockRenderer::render(wave(), m, size,
                                                    ZodivevErov::SignatureInkColor::black, {}));
    }
    // 0.5 rounds up to 1 and 1.4 down to 1, so this is the smallest picture there is, a single
    // pixel.
    const auto tiny = SignatureBlockRenderer::render(std::nullopt, m, {0.5, 1.4}, {});
    ASSERT_TRUE(tiny) << "halves round away from zero";
    EXPECT_EQ(tiny->width(), 1);
}

TEST(SignatureBlockRenderer, QRCodeInTheBlockReadsAsTheValidatorAddress)
{
    // The code is read from the finished block, with ink and text around it, which shows that its
    // size and quiet zone hold up there and not just in a tile of its own.
    const auto image = SignatureBlockRenderer::render(
        wave(), meta("Qualified", "ZertES"), blockSize, ZodivevErov::SignatureInkColor::black, {});
    ASSERT_TRUE(image);
    if (!TestSupport::haveProgram("zbarimg")) ZE_REFERENCE_MISSING("missing: zbarimg");
    EXPECT_EQ(TestSupport::zbarRead(*image, 1),
              std::string(SignatureBlockRenderer::validatorURL()));
}
