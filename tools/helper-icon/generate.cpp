// norvel-sign-helper-icon SIZE OUTPUT
//
// Writes the helper's application icon, the qualified seal its status window and document badges
// show, as a PNG of SIZE pixels square; the build makes the sizes it installs with it.

#include "Helper/Shared/HelperDocumentIconDrawing.hpp"
#include "Platform/Files.hpp"
#include "Platform/PNG.hpp"

#include <fcntl.h>
#include <sysexits.h>

#include <charconv>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 3) return EX_USAGE;
    const std::string_view sizeText = argv[1];
    int size = 0;
    const auto [end, error] = std::from_chars(sizeText.begin(), sizeText.end(), size);
    if (error != std::errc{} || end != sizeText.end() || size < 16 || size > 1024) return EX_USAGE;
    Helper::HelperPDFStatus qualified;
    qualified.value = Helper::HelperPDFStatus::Qualified{};
    const auto png =
        Platform::encodePNG(Helper::HelperDocumentIconRenderer::drawStatusSymbol(qualified, size));
    if (!png) return EX_SOFTWARE;
    const Platform::FileDescriptor output(
        ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    if (output.get() < 0 || !Platform::writeAll(output.get(), bytes)) return EX_CANTCREAT;
    return 0;
}
