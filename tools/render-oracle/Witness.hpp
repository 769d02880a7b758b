#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/PDFPages.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/Geometry.hpp"

// The viewers the oracle asks what a file shows: poppler, drawing on screen and for print in a
// child process with limits (a crash or a hang skips the case), and mupdf's `mutool draw` as a
// second witness for files a viewer must repair and for unsigned signature fields.
namespace RenderOracle {

using ZodivevErov::Bytes;

// What one viewer draws of a file.
struct View {
    enum class Outcome { drawn, notOpened, failed };
    Outcome outcome = Outcome::failed;
    // Why it failed: "ended by signal 11", ...
    std::string failure;
    // Each medium's pages: poppler's screen and print, mupdf's one drawing.
    std::vector<std::vector<Platform::PDFPages::RenderedPage>> media;
};

// poppler's pages at `scale` pixels per point, screen then print.
[[nodiscard]] View popplerView(const Bytes& pdf, double scale);

// mupdf's pages at the same scale; a failed view when mutool is not installed.
[[nodiscard]] View mupdfView(const Bytes& pdf, double scale);
[[nodiscard]] bool haveMutool();

// Where a legitimate update may draw: a page and a rectangle in points from its top-left corner.
struct Mask {
    std::size_t page = 0;
    ZodivevErov::Rect rect;
};

// Where the whole file's view differs from the signed revision's outside the masks ("page 1
// on screen: 312 pixels", "page count 1, then 2"); absent when they agree.
[[nodiscard]] std::optional<std::string> difference(const View& signedView, const View& wholeView,
                                                    double scale, const std::vector<Mask>& masks);

} // namespace RenderOracle
