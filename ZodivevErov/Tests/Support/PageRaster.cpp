/*
 * Draws a content stream on a single page and returns the picture as JPEG bytes. It builds a
 * minimal PDF around the content, has pdftoppm render it in a temporary directory and reads the
 * result back.
 */
#include "Support/PageRaster.hpp"

#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"

namespace TestSupport {

std::optional<ZodivevErov::Bytes> pageJPEG(int width, int height, const std::string& content)
{
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ";
    page.append(std::to_string(width)).append(" ").append(std::to_string(height));
    page.append("] /Contents 4 0 R >>");
    const auto pdf = TestPDF()
                         .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                         .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                         .object(3, page)
                         .stream(4, "", ZodivevErov::Bytes(content.begin(), content.end()))
                         .trailer("/Root 1 0 R")
                         .build();
    const TemporaryDirectory directory;
    writeFile(directory.path() / "page.pdf", pdf.bytes);
    // At 72 dots per inch one PDF unit becomes one pixel, so a 200 by 100 page gives a 200 by 100
    // image. -singlefile keeps the page number out of the output name, hence page.jpg below.
    const auto run =
        runCommand("pdftoppm -jpeg -r 72 -singlefile " + quoted(directory.path() / "page.pdf") +
                   " " + quoted(directory.path() / "page") + " 2>/dev/null");
    // Also the result when pdftoppm is not installed, as the shell then exits with a nonzero code.
    if (run.exitCode != 0) return std::nullopt;
    return readFile(directory.path() / "page.jpg");
}

} // namespace TestSupport
