/*
 * Turns a PDF into page images through two independent renderers and reports the first place where
 * two such sets of images disagree. The poppler path hands the bytes to a renderer object kept for
 * the life of the process, while the mupdf path writes them to a folder, runs `mutool draw` under
 * limits and reads back one PNM per page. Both yield a View, and difference() walks two of them
 * medium by medium, page by page and pixel by pixel, passing over differences inside the masks. A
 * View's outcome has to be checked before comparing, because an empty media list in the second one
 * yields no difference.
 */
#include "Witness.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <unistd.h>

#include "Platform/Process.hpp"
#include "Platform/Sanitizer.hpp"
#include "PopplerProcess.hpp"
#include "Support/SharedData.hpp"

namespace RenderOracle {

namespace {

using Platform::PDFPages::RenderedPage;

// What a renderer may use, as the helper's icon renderer: a crash, a hang or a blow-up of
// memory skips the case.
constexpr auto wallClock = std::chrono::seconds(20);
constexpr auto processorTime = std::chrono::seconds(10);
// 2 GiB, 2,147,483,648 bytes; the operand is 64-bit before the shift because the result does not
// fit a 32-bit int.
constexpr std::uint64_t addressSpace = std::uint64_t{2} << 30;

// Takes the first executable match in PATH order, or looks in /usr/bin alone when PATH is unset.
std::optional<std::filesystem::path> mutoolPath()
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const auto candidate = std::filesystem::path(folder) / "mutool";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// A binary PNM (P6) as mutool writes it, on white: absent for anything else.
std::optional<ZodivevErov::Image> readPNM(const Bytes& file)
{
    std::size_t at = 0;
    const auto token = [&]() -> std::string {
        while (at < file.size() && std::isspace(file[at]))
            ++at;
        std::string word;
        while (at < file.size() && !std::isspace(file[at]))
            word.push_back(static_cast<char>(file[at++]));
        return word;
    };
    // Anything but a whole decimal number becomes 0, which the range check on width and height
    // then refuses.
    const auto integer = [&]() {
        const auto word = token();
        int value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        return error == std::errc() && end == word.data() + word.size() ? value : 0;
    };
    if (token() != "P6") return std::nullopt;
    const int width = integer();
    const int height = integer();
    if (token() != "255" || width <= 0 || height <= 0 || width > 32767 || height > 32767)
        return std::nullopt;
    // Exactly one whitespace byte separates the header from the samples. Skipping more would eat
    // pixels, since a sample may itself have the value of a space or newline.
    ++at;
    // At the largest accepted size the three-byte samples total 3,221,028,867 bytes, past a 32-bit
    // int, hence the widening.
    const auto count = std::size_t(width) * std::size_t(height);
    if (file.size() - at < count * 3) return std::nullopt;
    std::vector<std::uint32_t> pixels(count);
    // Packs opaque ARGB: bytes 12 34 56 become 0xFF123456.
    for (std::size_t k = 0; k < count; ++k, at += 3)
        pixels[k] = 0xFF000000U | std::uint32_t(file[at]) << 16 | std::uint32_t(file[at + 1]) << 8 |
                    file[at + 2];
    return ZodivevErov::Image::make(width, height, std::move(pixels));
}

// Pixel bounds of the masks on one page, each widened by a pixel for antialiasing.
bool masked(const std::vector<Mask>& masks, std::size_t page, double scale, int x, int y)
{
    for (const auto& mask : masks) {
        if (mask.page != page) continue;
        // With x 10, width 20 and scale 1.5 the edges are 15 and 45, widened to 14 and 46, so
        // columns 14 to 45 are masked.
        const double left = std::floor(mask.rect.x * scale) - 1;
        const double top = std::floor(mask.rect.y * scale) - 1;
        const double right = std::ceil((mask.rect.x + mask.rect.width) * scale) + 1;
        const double bottom = std::ceil((mask.rect.y + mask.rect.height) * scale) + 1;
        if (x >= left && x < right && y >= top && y < bottom) return true;
    }
    return false;
}

std::optional<std::string> pageDifference(const RenderedPage& a, const RenderedPage& b,
                                          std::size_t page, double scale,
                                          const std::vector<Mask>& masks)
{
    if (a.size != b.size) return "size";
    if (a.image.has_value() != b.image.has_value()) return "drawn or not";
    // Both images are absent here, which counts as agreement.
    if (!a.image) return std::nullopt;
    // The loop reads both images at the first one's coordinates, so their dimensions must match
    // beforehand.
    if (a.image->width() != b.image->width() || a.image->height() != b.image->height())
        return "pixel size";
    std::size_t differing = 0;
    for (int y = 0; y < a.image->height(); ++y) {
        for (int x = 0; x < a.image->width(); ++x) {
            // Colours must match exactly; masks are consulted only for pixels that differ.
            if (a.image->pixel(x, y) != b.image->pixel(x, y) && !masked(masks, page, scale, x, y))
                ++differing;
        }
    }
    if (differing == 0) return std::nullopt;
    return std::to_string(differing) + " pixels";
}

} // namespace

View popplerView(const Bytes& pdf, double scale)
{
    static PopplerProcess renderer({wallClock, processorTime, addressSpace});
    return renderer.render(pdf, scale);
}

bool haveMutool()
{
    // Looked up once per process, so a later change of PATH goes unnoticed.
    static const bool found = mutoolPath().has_value();
    return found;
}

View mupdfView(const Bytes& pdf, double scale)
{
    View view;
    static const auto program = mutoolPath();
    if (!program) {
        view.failure = "mutool not installed";
        return view;
    }
    const TestSupport::TemporaryDirectory folder;
    TestSupport::writeFile(folder.path() / "file.pdf", pdf);
    Platform::Process::Limits limits;
    // AddressSanitizer reserves far more address space than this limit for its shadow memory, so
    // such builds keep only the time limits.
    if (!Platform::addressSanitized) limits.addressSpace = addressSpace;
    limits.processorTime = processorTime;
    limits.deadline = wallClock;
    // A point is 1/72 inch, so scale 1.5 gives 108 dpi; fractions round to a whole dpi.
    const auto dpi = std::to_string(static_cast<int>(std::lround(scale * 72)));
    const auto run = Platform::Process::runLimited(
        *program,
        {"draw", "-q", "-r", dpi, "-c", "rgb", "-F", "pnm", "-o",
         (folder.path() / "page%d.pnm").string(), (folder.path() / "file.pdf").string()},
        limits);
    // The outcome keeps its default, failed, which sets a crash or timeout apart from a file
    // mutool refused.
    if (run.ending != Platform::Process::LimitedRun::Ending::exited) {
        view.failure = "mutool " + run.description();
        return view;
    }
    std::vector<RenderedPage> pages;
    // mutool replaces %d with page numbers from 1, so the first missing number ends the document.
    for (int number = 1;; ++number) {
        const auto path = folder.path() / ("page" + std::to_string(number) + ".pnm");
        if (!std::filesystem::exists(path)) break;
        RenderedPage page;
        page.image = readPNM(TestSupport::readFile(path));
        // An unreadable page is still appended, without an image, so later pages keep their
        // positions.
        if (page.image) page.size = {double(page.image->width()), double(page.image->height())};
        pages.push_back(std::move(page));
    }
    // An error code alone is not a refusal: when some pages were written, the view counts as
    // drawn.
    if (run.code != 0 && pages.empty()) {
        view.outcome = View::Outcome::notOpened;
        return view;
    }
    view.media.push_back(std::move(pages));
    view.outcome = View::Outcome::drawn;
    return view;
}

std::optional<std::string> difference(const View& signedView, const View& wholeView, double scale,
                                      const std::vector<Mask>& masks)
{
    static const std::array<const char*, 2> names{"on screen", "in print"};
    for (std::size_t medium = 0; medium < wholeView.media.size(); ++medium) {
        // Both views should come from the same viewer: at() throws if the signed one has fewer
        // media.
        const auto& before = signedView.media.at(medium);
        const auto& after = wholeView.media[medium];
        const std::string where =
            wholeView.media.size() == 1 ? "" : std::string(" ") + names.at(medium);
        // Must precede the page loop, which indexes both lists by the second one's length.
        if (before.size() != after.size()) {
            return "page count " + std::to_string(before.size()) + ", then " +
                   std::to_string(after.size());
        }
        for (std::size_t page = 0; page < after.size(); ++page) {
            // Masks count pages from 0 and the message from 1: index 2 in the second medium may
            // read "page 3 in print: size".
            if (const auto found = pageDifference(before[page], after[page], page, scale, masks))
                return "page " + std::to_string(page + 1) + where + ": " + *found;
        }
    }
    return std::nullopt;
}

} // namespace RenderOracle
