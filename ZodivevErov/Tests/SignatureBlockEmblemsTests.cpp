/*
 * Draws the small emblems of the signature block one by one on a transparent canvas and inspects
 * chosen pixels, or for paths the elements they are made of. Where zbarimg is installed, it also
 * reads the QR codes back as the validator's address. The embedded sign icon and logo are decoded,
 * and the logo's source file is compared with fresh output of its generator. Two ways of counting
 * rows are in use: at() counts from the bottom like the canvas, Image::pixel from the top.
 */
#include "ZodivevErov/SignatureBlockRendererDetail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include "Platform/PNG.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/ZbarReference.hpp"
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/NorvelLogoAsset.hpp"
#include "ZodivevErov/SignatureBlockRenderer.hpp"

using Platform::Canvas;
using ZodivevErov::Image;
using ZodivevErov::Path;
using ZodivevErov::Rect;
using ZodivevErov::SignatureBlockRenderer;
namespace detail = ZodivevErov::detail;

namespace {

// The pixel at (x, y) counted from the bottom-left corner, as the canvas draws.
std::uint32_t at(const Image& image, int x, int y)
{
    return image.pixel(x, image.height() - 1 - y);
}

template <typename Draw> Image drawn(int width, int height, Draw draw)
{
    auto canvas = Canvas::make(width, height);
    // An ASSERT macro returns without a value and so cannot be used in a function that returns an
    // image; the exception fails the calling test instead.
    if (!canvas) throw std::runtime_error("no canvas");
    draw(*canvas);
    return std::move(*canvas).finish();
}

constexpr std::uint32_t white = 0xFFFFFFFF;
constexpr std::uint32_t black = 0xFF000000;

} // namespace

TEST(SignatureBlockEmblems, QRImageIsBlackOnWhiteWithAOneModuleQuietZoneAndOnlyForASCII)
{
    const auto code = detail::qrImage(SignatureBlockRenderer::validatorURL());
    ASSERT_TRUE(code);
    ASSERT_EQ(code->width(), code->height());
    // A QR code of version v has 17 + 4v modules a side, and here one pixel is one module plus a
    // border pixel at either end. Version 3 would give 31 pixels, and 31 - 2 - 17 = 12 divides by
    // 4.
    EXPECT_EQ((code->width() - 2 - 17) % 4, 0) << "a QR version's side plus two";
    for (int i = 0; i < code->width(); ++i) {
        EXPECT_EQ(code->pixel(i, 0), white);
        EXPECT_EQ(code->pixel(0, i), white);
        EXPECT_EQ(code->pixel(i, code->height() - 1), white);
    }
    EXPECT_EQ(code->pixel(1, 1), black) << "finder pattern";
    EXPECT_TRUE(std::all_of(code->pixels().begin(), code->pixels().end(),
                            [](std::uint32_t p) { return p == white || p == black; }));

    // Text outside ASCII and empty text both give no image rather than a code that might read
    // differently.
    EXPECT_FALSE(detail::qrImage("https://zürich.invalid/v"));
    EXPECT_FALSE(detail::qrImage(""));

    // The search for zbarimg comes last, so that the checks above run on machines without it.
    if (!TestSupport::haveProgram("zbarimg")) ZE_REFERENCE_MISSING("missing: zbarimg");
    EXPECT_EQ(TestSupport::zbarRead(*code, 8), std::string(SignatureBlockRenderer::validatorURL()));
}

TEST(SignatureBlockEmblems, QRTileHasACleanWhiteBorderOfItsInset)
{
    // A tile of 100 pixels is inset by 6 (0.06 × 100); one of 10 by the minimum of 1.
    const Image tile = drawn(100, 100, [](Canvas& c) { detail::drawQRCode({0, 0, 100, 100}, c); });
    // The loop keeps 10 pixels away from the corners, which are rounded and therefore partly
    // transparent.
    for (int i = 10; i < 90; ++i) {
        for (int depth = 0; depth < 6; ++depth) {
            EXPECT_EQ(at(tile, i, depth), white);
            EXPECT_EQ(at(tile, i, 99 - depth), white);
            EXPECT_EQ(at(tile, depth, i), white);
            EXPECT_EQ(at(tile, 99 - depth, i), white);
        }
    }
    EXPECT_EQ(at(tile, 0, 0) >> 24, 0u) << "rounded corner";
    EXPECT_EQ(tile.pixel(10, 10), black) << "the finder pattern right after the quiet zone";

    // 0.06 × 10 is below the minimum inset, so 1 applies and 8 pixels remain for the code. A
    // module is then narrower than a pixel, yet the corner must still come out fully black.
    const Image small = drawn(10, 10, [](Canvas& c) { detail::drawQRCode({0, 0, 10, 10}, c); });
    EXPECT_EQ(small.pixel(5, 0), white);
    EXPECT_EQ(small.pixel(1, 1), black) << "an inset of 1: the finder pattern's corner";

    if (!TestSupport::haveProgram("zbarimg")) ZE_REFERENCE_MISSING("missing: zbarimg");
    EXPECT_EQ(TestSupport::zbarRead(tile, 2), std::string(SignatureBlockRenderer::validatorURL()));
}

TEST(SignatureBlockEmblems, RoundedRectClampsItsRadiusToAStadium)
{
    const Rect r{0, 0, 40, 10};
    // The radius is limited to half the shorter side, 10 / 2 = 5, so asking for 50 gives the same
    // path as asking for 5.
    EXPECT_EQ(detail::roundedRect(r, 50), detail::roundedRect(r, 5));
    const Image stadium = drawn(40, 10, [&](Canvas& c) {
        c.fill(detail::roundedRect(r, 50), {0, 0, 0, 1});
    });
    EXPECT_EQ(at(stadium, 0, 0) >> 24, 0u);
    EXPECT_EQ(at(stadium, 39, 9) >> 24, 0u);
    EXPECT_EQ(at(stadium, 20, 0), black);
    EXPECT_EQ(at(stadium, 20, 9), black);
    EXPECT_EQ(at(stadium, 1, 5) >> 24, 255u) << "the round end reaches the left edge";
}

TEST(SignatureBlockEmblems, SealPathIsTwentyFourCurvesWithTheFirstLobeStraightUp)
{
    const Path seal = detail::sealPath({50, 40}, 20, 16, 12);
    int curves = 0;
    // Starts below every point of the seal, so the first one looked at replaces it.
    ZodivevErov::Point top{0, -1e9};
    for (const auto& element : seal.elements()) {
        if (const auto* q = std::get_if<Path::Quadratic>(&element)) {
            ++curves;
            for (const auto p : {q->control, q->to})
                if (p.y > top.y) top = p;
        }
    }
    // Two curves for each of the 12 lobes. The highest point must be straight above the centre at
    // 40 + 20 = 60, so 20 is the outer radius; no lobes at all give an empty path.
    EXPECT_EQ(curves, 24);
    EXPECT_TRUE(std::holds_alternative<Path::Move>(seal.elements().front()));
    EXPECT_TRUE(std::holds_alternative<Path::Close>(seal.elements().back()));
    EXPECT_NEAR(top.x, 50, 1e-9);
    EXPECT_NEAR(top.y, 60, 1e-9);
    EXPECT_TRUE(detail::sealPath({0, 0}, 1, 1, 0).isEmpty());
}

TEST(SignatureBlockEmblems, QualifiedSealHasAnIntactFrontRosetteWithACheckMark)
{
    // H = 100: line width 9.5, R = 43.44; the front centre is (80, 50), the back one (46, 50).
    const ZodivevErov::Color teal{0.06, 0.46, 0.43, 1};
    // The colour above in bytes: 0.06 × 255 = 15.3 becomes 0x0F, 117.3 becomes 0x75 and 109.65
    // becomes 0x6E.
    constexpr std::uint32_t tealBytes = 0xFF0F756E;
    const Image qualified = drawn(128, 100, [&](Canvas& c) {
        detail::drawCertificateSeal({0, 0, 128, 100}, true, teal, c);
    });
    EXPECT_EQ(at(qualified, 87, 49), tealBytes) << "check mark";
    // This spot is about 39 from the back centre, close to that rosette's outline, so it would be
    // painted if the back were not cut away behind the front.
    EXPECT_EQ(at(qualified, 80, 69) >> 24, 0u) << "the back rosette does not cross the front";
    // The back rosette's leftmost lobe: the colour at alpha 0.62 (158/255).
    EXPECT_NEAR(static_cast<int>(at(qualified, 8, 50) >> 24), 158, 1);

    const Image plain = drawn(100, 100, [&](Canvas& c) {
        detail::drawCertificateSeal({0, 0, 100, 100}, false, teal, c);
    });
    // Where the front seal's check mark would run, relative to the centre.
    EXPECT_EQ(at(plain, 57, 49) >> 24, 0u);
    EXPECT_EQ(at(plain, 45, 35) >> 24, 0u);
    EXPECT_EQ(at(plain, 50, 88), tealBytes) << "the top lobe";
}

TEST(SignatureBlockEmblems, FlagsAreCircularWithTheirFieldsAndSymbols)
{
    const Image swiss = drawn(100, 100, [](Canvas& c) {
        detail::drawSwissFlag({0, 0, 100, 100}, c);
    });
    EXPECT_EQ(at(swiss, 50, 50), white);
    EXPECT_EQ(at(swiss, 50, 8), 0xFFD52B1Eu);
    EXPECT_EQ(at(swiss, 20, 20), 0xFFD52B1Eu) << "between the cross's arms";
    // The corner lies outside the circle of radius 50 and has to stay unpainted.
    EXPECT_EQ(at(swiss, 1, 1) >> 24, 0u);

    const Image eu = drawn(100, 100, [](Canvas& c) {
        detail::drawEuropeanFlag({0, 0, 100, 100}, c);
    });
    EXPECT_EQ(at(eu, 50, 50), 0xFF003399u);
    // The ring's top is at 50 + 31.5 = 81.5, inside pixel row 81.
    EXPECT_EQ(at(eu, 50, 81), 0xFFFFCC00u) << "the top star on the ring (radius 31.5)";
    EXPECT_EQ(at(eu, 98, 98) >> 24, 0u);
}

TEST(SignatureBlockEmblems, SignIconDecodesOnceAndBadTextGivesNoIcon)
{
    const auto& icon = detail::signIcon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), 144);
    EXPECT_EQ(icon->height(), 144);
    // The same address both times shows that the icon is kept after the first call.
    EXPECT_EQ(&detail::signIcon(), &icon);
    // Two separate failures: the first text is no base64, the second decodes to three bytes that
    // are no PNG.
    EXPECT_FALSE(detail::decodeSignIcon("not base64!"));
    EXPECT_FALSE(detail::decodeSignIcon(ZodivevErov::encodeBase64(ZodivevErov::Bytes{1, 2, 3})));
}

TEST(NorvelLogoAsset, TheGeneratorWritesTheCommittedFileByteForByte)
{
    const auto logo = ZodivevErov::decodeBase64(ZodivevErov::NorvelLogoAsset::pngBase64);
    ASSERT_TRUE(logo);
    const auto image = Platform::decodePNG(*logo);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 606);
    EXPECT_EQ(image->height(), 187);

    const TestSupport::TemporaryDirectory directory;
    const auto output = directory.path() / "NorvelLogoAsset.cpp";
    const auto run = TestSupport::runCommand(TestSupport::quoted(ZE_NORVEL_LOGO_GENERATOR) + " " +
                                             TestSupport::quoted(output));
    ASSERT_EQ(run.exitCode, 0);
    const auto committed = TestSupport::readFile(
        std::string(ZE_SOURCE_DIR) + "/ZodivevErov/Sources/ZodivevErov/NorvelLogoAsset.cpp");
    // The comparison sits inside EXPECT_TRUE so that a mismatch prints the hint and not two whole
    // source files.
    EXPECT_TRUE(TestSupport::readFile(output) == committed)
        << "regenerate: build/dev/tools/norvel-logo/generate_norvel_logo "
           "ZodivevErov/Sources/ZodivevErov/NorvelLogoAsset.cpp";
}
