// norvel-sign-icon-renderer PATH SIZE MTIME-SECONDS MTIME-NANOSECONDS PIXEL-SIZE KIND [COAT]
//
// Draws the document icon of a PDF the helper classified and writes it to standard output as one
// PNG. The helper runs it as a child under limits, so a hostile file that crashes or exhausts
// the PDF renderer takes only this process down. The file is read only when it is still the
// version the helper classified, so an icon never shows a newer file than its status judged.
//
// Exit status 0 with the PNG, or with no output when the file has nothing to draw; 64 for a
// command line it does not take, 66 when the file cannot be read as that version, 74 when the PNG
// cannot be made or written.

#include "Helper/Shared/HelperDocumentIconDrawing.hpp"
#include "Helper/Shared/HelperDocumentIconRequest.hpp"
#include "Platform/Files.hpp"
#include "Platform/PNG.hpp"

#include <sysexits.h>
#include <unistd.h>

#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto request = Helper::HelperDocumentIconRequest::fromArguments(arguments);
    if (!request) return EX_USAGE;
    const auto pdf = Platform::readUnchangedFile(
        request->path, request->metadata.size,
        {request->metadata.mtimeSeconds, request->metadata.mtimeNanoseconds});
    if (!pdf) return EX_NOINPUT;
    const auto icon = Helper::HelperDocumentIconRenderer::drawDocumentIcon(*pdf, request->status,
                                                                           request->pixelSize);
    if (!icon) return 0;
    const auto png = Platform::encodePNG(*icon);
    if (!png) return EX_IOERR;
    const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    return Platform::writeAll(STDOUT_FILENO, bytes) ? 0 : EX_IOERR;
}
