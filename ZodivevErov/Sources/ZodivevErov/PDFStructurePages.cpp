#include "ZodivevErov/PDFStructure.hpp"

#include <algorithm>
#include <utility>

namespace ZodivevErov {

namespace {

constexpr Rect usLetter{0, 0, 612, 792};

std::optional<Rect> rectOfFour(const std::optional<std::vector<double>>& numbers)
{
    if (!numbers || numbers->size() != 4) return std::nullopt;
    const auto& n = *numbers;
    return Rect::spanning(n[0], n[1], n[2], n[3]);
}

// A NaN side compares false, so it counts as not positive.
bool hasPositiveArea(const Rect& r)
{
    return r.width > 0 && r.height > 0;
}

} // namespace

PDFStructure::PageGeometry PDFStructure::geometry(const Inherited& inherited)
{
    PageGeometry result;
    const auto media = rectOfFour(inherited.mediaBox);
    result.mediaBox = media && hasPositiveArea(*media) ? *media : usLetter;

    result.cropBox = result.mediaBox;
    if (const auto crop = rectOfFour(inherited.cropBox)) {
        const auto clipped = crop->intersection(result.mediaBox);
        if (clipped && hasPositiveArea(*clipped)) result.cropBox = *clipped;
    }

    if (inherited.rotate) {
        // C++ % keeps the sign of the dividend, so -90 % 360 is -90 and becomes 270.
        std::int64_t r = *inherited.rotate % 360;
        if (r < 0) r += 360;
        result.rotation = r % 90 == 0 ? static_cast<int>(r) : 0;
    }
    return result;
}

Rect PDFStructure::PageGeometry::displaySpaceRect(const Rect& pageRect) const
{
    const double w = cropBox.width;
    const double h = cropBox.height;
    const auto display = [&](double x, double y) -> std::pair<double, double> {
        const double u = x - cropBox.minX();
        const double v = y - cropBox.minY();
        switch (rotation) {
        case 90: return {v, w - u};
        case 180: return {w - u, h - v};
        case 270: return {h - v, u};
        default: return {u, v};
        }
    };
    const auto [x0, y0] = display(pageRect.minX(), pageRect.minY());
    const auto [x1, y1] = display(pageRect.maxX(), pageRect.maxY());
    return Rect::spanning(x0, y0, x1, y1);
}

bool PDFStructure::PageGeometry::pdfKitDrawsSignatureWidget(const Rect& pageRect) const
{
    const Rect d = displaySpaceRect(pageRect);
    const double overlapX =
        std::min(pageRect.maxX(), d.maxX()) - std::max(pageRect.minX(), d.minX());
    const double overlapY =
        std::min(pageRect.maxY(), d.maxY()) - std::max(pageRect.minY(), d.minY());
    return overlapX > 1 && overlapY > 1;
}

} // namespace ZodivevErov
