#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Graphics.hpp"
#include "ZodivevErov/Color.hpp"
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/Path.hpp"
#include "ZodivevErov/SignatureBlockRenderer.hpp"

// The emblems and the layout of the signature block. Every one draws on the caller's canvas (y
// upwards) inside the caller's rectangle and keeps no state, but for the sign icon, which is
// decoded once.
namespace ZodivevErov::detail {

// A rectangle with quarter-circle corners of radius min(radius, half the shorter side): a stadium
// when the radius reaches half the shorter side.
[[nodiscard]] Path roundedRect(const Rect& rect, double radius);

// The QR code of the text, one pixel per module (Platform::qrCodeImage); absent for non-ASCII.
[[nodiscard]] std::optional<Image> qrImage(std::string_view text);

// A white tile with rounded corners holding the QR code of the validator address, its modules
// sharp.
void drawQRCode(const Rect& square, Platform::Canvas& canvas);

// The sign icon, decoded on first use from any thread; absent when the asset does not decode.
[[nodiscard]] const std::optional<Image>& signIcon();
// The PNG behind a base64 text; absent for bad base64 or a PNG that does not decode.
[[nodiscard]] std::optional<Image> decodeSignIcon(std::string_view base64);

// A closed rosette of `lobes` bumps, the first straight up: quadratic curves through the
// midpoints of points alternating between the outer and the inner radius.
[[nodiscard]] Path sealPath(Point center, double outerR, double innerR, int lobes);

// A certificate seal: one rosette, or for a qualified signature two overlapping ones, the front
// one intact over a lighter back one and carrying a check mark.
void drawCertificateSeal(const Rect& rect, bool qualified, const Color& color,
                         Platform::Canvas& canvas);

// Circular flags inscribed in the square.
void drawSwissFlag(const Rect& square, Platform::Canvas& canvas);
void drawEuropeanFlag(const Rect& square, Platform::Canvas& canvas);

// The block as data: every rectangle, baseline and text size, computed before anything is drawn.
struct BlockText {
    std::string text;
    Point origin; // start of the baseline
    double size = 0;
    Platform::FontWeight weight = Platform::FontWeight::regular;
    Color color;
};

enum class BlockFlag { none, swiss, european };

struct BlockLayout {
    int width = 0;
    int height = 0;
    SignatureBlockRenderer::VerificationTagMode mode =
        SignatureBlockRenderer::VerificationTagMode::noTag;
    // The verification panel with its corner radius, absent in mode noTag.
    std::optional<Rect> panel;
    double panelRadius = 0;
    std::optional<Rect> qrTile;
    // Absent also when the sign icon is not available; nothing else moves then.
    std::optional<Rect> iconTile;
    std::vector<BlockText> captions;
    // Where the text column starts and how wide it is.
    double x0 = 0;
    double columnWidth = 0;
    Rect seal;
    bool qualified = false;
    Color sealColor;
    BlockFlag flag = BlockFlag::none;
    Rect flagRect;
    BlockText label;
    std::optional<Rect> badge;
    double badgeRadius = 0;
    std::optional<BlockText> badgeText;
    BlockText name;
    BlockText placeAndDate;
    // Where the ink image goes, when one is given.
    std::optional<Rect> ink;
};

// The layout of a block of the given pixel size; absent when a side is not finite or rounds
// below 1 pixel. `inkPixelSize` is the ink image's size, when there is one.
[[nodiscard]] std::optional<BlockLayout> blockLayout(const SignatureBlockRenderer::Meta& meta,
                                                     Size size,
                                                     const SignatureBlockRenderer::Options& options,
                                                     std::optional<Size> inkPixelSize,
                                                     bool iconAvailable);

// The size at which a text measured `width` at `nominal` fits `limit`: nominal unless it is too
// wide.
[[nodiscard]] double fittedSize(double nominal, double width, double limit);

} // namespace ZodivevErov::detail
