#include "Helper/Shared/HelperDocumentIconRenderer.hpp"

#include "Helper/Shared/HelperDocumentIconRendererDetail.hpp"
#include "Helper/Shared/HelperDocumentIconRequest.hpp"
#include "Helper/Shared/HelperIconStore.hpp"
#include "Platform/PNG.hpp"
#include "Platform/Sanitizer.hpp"

#include <glib.h>
#include <sysexits.h>

#include <system_error>

namespace Helper::HelperDocumentIconRenderer {
namespace {

void logFailure(const std::string& path, const std::string& what)
{
    g_log(logDomain, G_LOG_LEVEL_WARNING, "No document icon for %s: the renderer %s.", path.c_str(),
          what.c_str());
}

} // namespace

Platform::Process::Limits rendererLimits()
{
    Platform::Process::Limits limits;
    // AddressSanitizer reserves terabytes of address space at start, so a sanitizer build of the
    // renderer could not even start under the limit; its memory is bounded by the other limits
    // there.
    if (!Platform::addressSanitized) limits.addressSpace = std::uint64_t{1} << 30;
    limits.processorTime = std::chrono::seconds(10);
    limits.deadline = std::chrono::seconds(15);
    limits.maxOutputBytes = std::size_t{4} << 20;
    return limits;
}

std::optional<ZodivevErov::Image> renderDocumentIcon(const std::string& path,
                                                     const HelperPDFScanner::FileMetadata& metadata,
                                                     const HelperPDFStatus& status, int pixelSize,
                                                     const std::filesystem::path& renderer,
                                                     const Platform::Process::Limits& limits)
{
    if (status.isUnsigned()) return std::nullopt;
    const HelperDocumentIconRequest request{
        .path = path, .metadata = metadata, .pixelSize = pixelSize, .status = status};
    const auto run = Platform::Process::runLimited(renderer, request.arguments(), limits);
    // The file changed or went since it was classified: the event of that change brings it back,
    // so this is the expected end of a race, not a fault to report.
    if (run.ending == Platform::Process::LimitedRun::Ending::exited && run.code == EX_NOINPUT)
        return std::nullopt;
    if (!run.succeeded()) {
        logFailure(path, run.description());
        return std::nullopt;
    }
    // A file that draws nothing (no page, too small a size) is an answer, not a failure.
    if (run.output.empty()) return std::nullopt;
    auto image = Platform::decodePNG(run.output);
    if (!image || image->width() != pixelSize || image->height() != pixelSize) {
        logFailure(path, "wrote no PNG of " + std::to_string(pixelSize) + " pixels square");
        return std::nullopt;
    }
    return image;
}

std::optional<ZodivevErov::Image> renderDocumentIcon(const std::string& path,
                                                     const HelperPDFScanner::FileMetadata& metadata,
                                                     const HelperPDFStatus& status, int pixelSize)
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        logFailure(path, "cannot be found: " + error.message());
        return std::nullopt;
    }
    return renderDocumentIcon(path, metadata, status, pixelSize,
                              executable.parent_path() / rendererProgramName, rendererLimits());
}

// The file itself is never written, so its times (the status cache's key) stay as they are.
bool setWorkspaceIcon(const std::optional<ZodivevErov::Image>& image, const std::string& path,
                      const HelperPDFScanner::FileMetadata& metadata)
{
    if (image) return HelperIconStore::storeIcon(path, metadata, *image);
    return HelperIconStore::removeIcon(path);
}

} // namespace Helper::HelperDocumentIconRenderer
