#include "Helper/Shared/HelperDocumentIconRenderer.hpp"

#include "Helper/Shared/HelperIconStore.hpp"

namespace Helper::HelperDocumentIconRenderer {

// Until the renderer lands the helper shows no icon; callers already treat "none" as a normal
// answer.
std::optional<ZodivevErov::Image> renderDocumentIcon(const std::string&,
                                                     const HelperPDFScanner::FileMetadata&,
                                                     const HelperPDFStatus&, int)
{
    return std::nullopt;
}

// The file itself is never written, so its times (the status cache's key) stay as they are.
bool setWorkspaceIcon(const std::optional<ZodivevErov::Image>& image, const std::string& path,
                      const HelperPDFScanner::FileMetadata& metadata)
{
    if (image) return HelperIconStore::storeIcon(path, metadata, *image);
    return HelperIconStore::removeIcon(path);
}

} // namespace Helper::HelperDocumentIconRenderer
