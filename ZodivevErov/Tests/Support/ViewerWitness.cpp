/*
 * Asks command-line viewers what a PDF shows, by writing the bytes to a temporary directory,
 * running the tool there and reading back its files or its output. The drawsOtherwise functions do
 * this twice, for the signed prefix and for the whole file, and compare the raw results. A missing
 * tool gives an absent result, which callers must keep apart from "no difference". The
 * TemporaryDirectory has to outlive the reading of the results.
 */
#include "Support/ViewerWitness.hpp"

#include <algorithm>
#include <filesystem>

#include "Support/References.hpp"
#include "Support/SharedData.hpp"

namespace TestSupport {

std::optional<std::vector<ZodivevErov::Bytes>> popplerPages(const ZodivevErov::Bytes& file, int dpi)
{
    if (!referencePresent(haveProgram("pdftoppm"), "pdftoppm not installed")) return std::nullopt;
    const TemporaryDirectory directory;
    const auto path = directory.path() / "file.pdf";
    writeFile(path, file);
    (void)runCommand("pdftoppm -q -r " + std::to_string(dpi) + " " + quoted(path) + " " +
                     quoted(directory.path() / "page") + " 2>/dev/null");
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        if (entry.path().extension() == ".ppm") pages.push_back(entry.path());
    }
    // The command's own result is discarded, so the lack of page files is what tells that drawing
    // failed.
    if (pages.empty()) return std::nullopt;
    // pdftoppm numbers pages with as many digits as the last one has: names sort in page order.
    std::sort(pages.begin(), pages.end());
    std::vector<ZodivevErov::Bytes> images;
    for (const auto& page : pages)
        images.push_back(readFile(page));
    return images;
}

std::optional<bool> popplerDrawsOtherwise(const ZodivevErov::Bytes& file, std::int64_t signedEnd)
{
    // An incremental update leaves the earlier bytes in place, so the prefix is a complete PDF by
    // itself. signedEnd must lie between 0 and the file size, or the iterator range is invalid.
    const ZodivevErov::Bytes signedRevision(file.begin(), file.begin() + signedEnd);
    const auto before = popplerPages(signedRevision);
    const auto after = popplerPages(file);
    // A version that yields no pages gives no answer instead of counting as a difference.
    if (!before || !after) return std::nullopt;
    // Compares the number of pages first, then their bytes; a PPM header holds width and height,
    // so a changed page size shows too.
    return *before != *after;
}

std::optional<std::string> popplerPrintedText(const ZodivevErov::Bytes& file)
{
    if (!referencePresent(haveProgram("pdftocairo") && haveProgram("pdftotext"),
                          "pdftocairo or pdftotext not installed")) {
        return std::nullopt;
    }
    const TemporaryDirectory directory;
    const auto path = directory.path() / "file.pdf";
    const auto printed = directory.path() / "printed.pdf";
    writeFile(path, file);
    (void)runCommand("pdftocairo -q -pdf " + quoted(path) + " " + quoted(printed) + " 2>/dev/null");
    // The text is read from the printed copy, not from the input, so it reflects what printing
    // keeps.
    return runCommand("pdftotext -q " + quoted(printed) + " - 2>/dev/null").output;
}

std::optional<std::string> mupdfText(const ZodivevErov::Bytes& file)
{
    if (!referencePresent(haveProgram("mutool"), "mutool not installed")) return std::nullopt;
    const TemporaryDirectory directory;
    const auto path = directory.path() / "file.pdf";
    writeFile(path, file);
    return runCommand("mutool draw -q -F txt -o - " + quoted(path) + " 2>/dev/null").output;
}

} // namespace TestSupport

namespace TestSupport {

std::optional<bool> mupdfDrawsOtherwise(const ZodivevErov::Bytes& file, std::int64_t signedEnd)
{
    if (!referencePresent(haveProgram("mutool"), "mutool not installed")) return std::nullopt;
    // Both versions go through the same command at 24 dpi, with the pages one after another in a
    // single output. Each call has its own directory, so the equal file names do not collide.
    const auto draw = [](const ZodivevErov::Bytes& pdf) {
        const TemporaryDirectory directory;
        const auto path = directory.path() / "file.pdf";
        writeFile(path, pdf);
        return runCommand("mutool draw -q -r 24 -F pnm -o - " + quoted(path) + " 2>/dev/null")
            .output;
    };
    return draw(ZodivevErov::Bytes(file.begin(), file.begin() + signedEnd)) != draw(file);
}

} // namespace TestSupport
