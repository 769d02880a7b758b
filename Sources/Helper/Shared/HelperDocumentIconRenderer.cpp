#include "Helper/Shared/HelperDocumentIconRenderer.hpp"

// Until the drawing lands the helper shows no icon; callers already treat "none" as a normal
// answer.
namespace Helper::HelperDocumentIconRenderer {

std::optional<ZodivevErov::Image> renderDocumentIcon(const std::string&,
                                                     const HelperPDFScanner::FileMetadata&,
                                                     const HelperPDFStatus&, int) {
    return std::nullopt;
}

bool setWorkspaceIcon(const std::optional<ZodivevErov::Image>&, const std::string&,
                      const HelperPDFScanner::FileMetadata&) {
    return false;
}

} // namespace Helper::HelperDocumentIconRenderer
