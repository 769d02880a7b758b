#pragma once

#include <optional>
#include <string>

#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Helper/Shared/HelperPDFStatus.hpp"
#include "ZodivevErov/Image.hpp"

// The document icon: the first page on a white card with a status badge, drawn in a limited
// child process (hostile PDFs reach poppler there, never in the helper), and kept in the desktop's
// shared thumbnail cache.
namespace Helper::HelperDocumentIconRenderer {

// What a render gave: the icon, or none and whether that was the file's doing.
struct RenderedIcon {
    std::optional<ZodivevErov::Image> image;
    // No icon for a reason that is not the file's, so that drawing the same version again may
    // give one: the renderer was still running at the helper's deadline (a busy login), was ended
    // from outside by SIGKILL, SIGTERM, SIGINT or SIGHUP (a logout, the out-of-memory killer), or
    // could not be started. A crash, one of our limits or a wrong answer would come again.
    bool interrupted = false;
};

// The icon for the version of the file the caller classified (`metadata`), `pixelSize` pixels
// square; none when the file changed, the child failed or the size is too small to draw.
[[nodiscard]] RenderedIcon renderDocumentIcon(const std::string& path,
                                              const HelperPDFScanner::FileMetadata& metadata,
                                              const HelperPDFStatus& status, int pixelSize);

// Stores the image as the file's icon for that version, or removes the helper's icon when there is
// no image. The PDF itself is never written. False when the icon could not be stored, or one of
// the helper's could not be removed.
bool setWorkspaceIcon(const std::optional<ZodivevErov::Image>& image, const std::string& path,
                      const HelperPDFScanner::FileMetadata& metadata);

} // namespace Helper::HelperDocumentIconRenderer
