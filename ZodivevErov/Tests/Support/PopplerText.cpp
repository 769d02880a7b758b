/*
 * Writes the PDF bytes to a temporary folder and returns what pdftotext prints, whatever its exit
 * code, so a failed run may give empty text.
 */
#include "Support/PopplerText.hpp"

#include "Support/References.hpp"
#include "Support/SharedData.hpp"

namespace TestSupport {

std::optional<std::string> popplerText(const ZodivevErov::Bytes& file)
{
    if (!referencePresent(haveProgram("pdftotext"), "pdftotext not installed")) return std::nullopt;
    const TemporaryDirectory directory;
    const auto path = directory.path() / "file.pdf";
    writeFile(path, file);
    return runCommand("pdftotext -q " + quoted(path) + " - 2>/dev/null").output;
}

} // namespace TestSupport
