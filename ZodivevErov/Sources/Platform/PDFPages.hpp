#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Graphics.hpp"
#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/Geometry.hpp"
#include "ZodivevErov/Image.hpp"

// The pages of a PDF as poppler reads, extracts and draws them, in our process. Only documents
// the user chose to sign reach it (a repaired source checked against its sealed form, or a file
// that declares encryption), and arbitrary files only in a child process with resource limits.
namespace Platform::PDFPages {

struct Document {
    bool opened = false;
    // The empty user password did not open the file (only when not opened).
    bool passwordRequired = false;
    // The text of every page in page order (UTF-8); a page without text gives an empty string.
    std::vector<std::string> pageTexts;
};

// The file opened with the empty password, without a copy of its bytes; never throws.
[[nodiscard]] Document read(ZodivevErov::ByteView pdf);

// Tests replace the page reader process-wide while an Override lives and get the one it
// replaced back when it ends; overrides end in the reverse order of their start.
using Reader = std::function<Document(ZodivevErov::ByteView)>;

class Override {
public:
    explicit Override(Reader reader);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

private:
    Reader previous_;
};

// The first page of a document, opened for drawing. The bytes it was opened from must outlive
// it. Not copyable; one thread at a time.
class FirstPage {
public:
    // Absent when the empty password does not open the file or it has no page.
    [[nodiscard]] static std::optional<FirstPage> open(ZodivevErov::ByteView pdf);

    FirstPage(FirstPage&&) noexcept;
    FirstPage& operator=(FirstPage&&) noexcept;
    ~FirstPage();

    // The crop box's width and height in points as the page is shown: swapped for a /Rotate of
    // 90 or 270.
    [[nodiscard]] ZodivevErov::Size size() const;

    // Draws the page as it is shown (rotated, upright, not mirrored) inside the canvas's clip,
    // its lower-left corner at `origin`, one point `scale` canvas units long. Nothing is drawn
    // for a scale, origin or page size that is not finite or would make the scale singular.
    void draw(Canvas& canvas, ZodivevErov::Point origin, double scale) const;

private:
    struct Handles;
    explicit FirstPage(std::unique_ptr<Handles> handles);

    std::unique_ptr<Handles> handles_;
};

// Which annotations poppler draws: those shown on screen (not hidden, not NoView), or those
// printed (Print set, not hidden).
enum class Medium { screen, print };

// One page as drawn.
struct RenderedPage {
    // The crop box in points as the page is shown: swapped for a /Rotate of 90 or 270.
    ZodivevErov::Size size;
    // The page on white, `size` × the scale rounded up to whole pixels; absent when that is no
    // pixel, is not finite or passes maxRenderedPixels.
    std::optional<ZodivevErov::Image> image;
};

// The most pixels one rendered page may have (8192 × 8192).
inline constexpr std::int64_t maxRenderedPixels = std::int64_t{1} << 26;

// Every page of the document, at `scale` pixels per point, for the medium. Absent when the empty
// password does not open the file. The file may be hostile: callers run this in a child process
// with limits.
[[nodiscard]] std::optional<std::vector<RenderedPage>> renderPages(ZodivevErov::ByteView pdf,
                                                                   double scale, Medium medium);

} // namespace Platform::PDFPages
