#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Helper/Shared/HelperPDFStatus.hpp"
#include "Platform/Graphics.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/Path.hpp"
#include "ZodivevErov/SwissOfficialAuthority.hpp"

// The document icon as data and its drawing steps, for the tests.
namespace Helper::HelperDocumentIconRenderer::detail {

// The status symbol's diameter, and the coat of arms' height, as a share of the badge's height.
inline constexpr double symbolShareOfBadge = 0.68;

// Where everything goes on an icon of S pixels, in the canvas's y-up pixel space.
struct IconGeometry {
    ZodivevErov::Rect card;
    double cardRadius = 0;
    // The page's lower-left corner and points-to-pixels scale: centred in the card, filling it
    // in one direction.
    ZodivevErov::Point pageOrigin;
    double pageScale = 0;
    ZodivevErov::Rect badge;
    // The square the status symbol is drawn in (its diameter), centred on the badge.
    ZodivevErov::Rect symbol;
};

// False for an unsigned status and a size below 64 pixels: no icon then.
[[nodiscard]] bool drawsIcon(const HelperPDFStatus& status, int pixelSize);

// The geometry for a page of that size as shown (/Rotate applied); each side not above 1 counts
// as 1. Absent when no icon is drawn.
[[nodiscard]] std::optional<IconGeometry>
iconGeometry(ZodivevErov::Size pageSize, const HelperPDFStatus& status, int pixelSize);

// The authority whose coat of arms an advanced or qualified status shows.
[[nodiscard]] std::optional<ZodivevErov::SwissCoatOfArms> coatOfArms(const HelperPDFStatus& status);

// A rosette of `lobes` rounded lobes whose outline reaches `outerR` from the centre at the
// lobes' tips, the first straight up; one curve segment per point, 2 × lobes of them.
[[nodiscard]] ZodivevErov::Path certificateSealPath(ZodivevErov::Point center, double outerR,
                                                    double innerRatio, int lobes);

// The status symbol centred on the badge rectangle.
void drawBadgeSymbol(const HelperPDFStatus& status, const ZodivevErov::Rect& badge,
                     Platform::Canvas& canvas);

// The coat of arms centred on the badge rectangle, 0.68 of its height, its aspect kept.
void drawSwissWappen(const ZodivevErov::Image& image, const ZodivevErov::Rect& badge,
                     Platform::Canvas& canvas);

// The coat of arms' image; null when it cannot be had.
using CoatImage =
    std::function<std::shared_ptr<const ZodivevErov::Image>(ZodivevErov::SwissCoatOfArms)>;

// drawDocumentIcon with the coat-of-arms images taken from `coatImage`.
[[nodiscard]] std::optional<ZodivevErov::Image> drawDocumentIcon(ZodivevErov::ByteView pdf,
                                                                 const HelperPDFStatus& status,
                                                                 int pixelSize,
                                                                 const CoatImage& coatImage);

} // namespace Helper::HelperDocumentIconRenderer::detail
