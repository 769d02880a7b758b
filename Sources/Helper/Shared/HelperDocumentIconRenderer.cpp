#include "Helper/Shared/HelperDocumentIconRenderer.hpp"

#include "Helper/Shared/HelperDocumentIconRendererDetail.hpp"
#include "Helper/Shared/HelperDocumentIconRequest.hpp"
#include "Helper/Shared/HelperIconStore.hpp"
#include "Platform/Desktop.hpp"
#include "Platform/PNG.hpp"
#include "Platform/Sanitizer.hpp"

#include <glib.h>
#include <sysexits.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>

namespace Helper::HelperDocumentIconRenderer {
namespace {

void logFailure(const std::string& path, const std::string& what)
{
    g_log(logDomain, G_LOG_LEVEL_WARNING, "No document icon for %s: the renderer %s.", path.c_str(),
          what.c_str());
}

// Once per process: a kernel without Landlock lets the renderer open any file the user may.
void noteMissingFileConfinement()
{
    static std::once_flag noted;
    std::call_once(noted, [] {
        if (Platform::Process::canConfineFiles()) return;
        g_log(logDomain, G_LOG_LEVEL_MESSAGE,
              "The kernel offers no Landlock: the document icon renderer runs without limits on "
              "the files it may open.");
    });
}

void keepVariable(Platform::Process::Confinement& confinement, const char* name)
{
    if (const char* value = std::getenv(name))
        confinement.environment.push_back(std::string(name) + "=" + value);
}

// A sanitizer build's own settings with the suppression files they name, and the process tables
// its runtime reads at start and at exit.
void keepSanitizerSettings(Platform::Process::Confinement& confinement)
{
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        keepVariable(confinement, name);
        const char* options = std::getenv(name);
        for (std::string_view rest = options ? options : ""; !rest.empty();) {
            const std::size_t colon = rest.find(':');
            const std::string_view option = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
            constexpr std::string_view suppressions = "suppressions=";
            if (option.starts_with(suppressions))
                confinement.readable.emplace_back(option.substr(suppressions.size()));
        }
    }
    confinement.readable.emplace_back("/proc");
}

// The process runner's exit statuses for a program it could not set up or start.
constexpr int notSetUp = 126;
constexpr int notStarted = 127;

// Whether a run that gave no icon ended for a reason that is not the file's. Our limits end the
// renderer by SIGXCPU (processor time) or by a failed allocation, which aborts or crashes it.
bool endedFromOutside(const Platform::Process::LimitedRun& run)
{
    using Ending = Platform::Process::LimitedRun::Ending;
    switch (run.ending) {
    case Ending::timedOut:
    case Ending::failed: return true;
    case Ending::signalled:
        return run.code == SIGKILL || run.code == SIGTERM || run.code == SIGINT ||
               run.code == SIGHUP;
    case Ending::exited: return run.code == notSetUp || run.code == notStarted;
    case Ending::outputTooLong: return false;
    }
    return false;
}

} // namespace

std::filesystem::path rendererProgram(const std::filesystem::path& helper)
{
    const auto folder = helper.parent_path();
    auto beside = folder / rendererProgramName;
    std::error_code error;
    if (std::filesystem::exists(beside, error)) return beside;
    return (folder / ZE_RENDERER_FROM_HELPER / rendererProgramName).lexically_normal();
}

Platform::Process::Confinement rendererConfinement(const std::string& input,
                                                   const std::filesystem::path& renderer)
{
    Platform::Process::Confinement confinement;
    constexpr std::array kept = {
        "HOME",
        "LANG",
        "LANGUAGE",
        "LC_ALL",
        "LC_CTYPE",
        "LC_MESSAGES",
        "XDG_CONFIG_HOME",
        "XDG_DATA_HOME",
        "FONTCONFIG_FILE",
        "FONTCONFIG_PATH",
    };
    std::for_each(kept.begin(), kept.end(),
                  [&](const char* name) { keepVariable(confinement, name); });
    if (Platform::addressSanitized) keepSanitizerSettings(confinement);

    confinement.readable.insert(
        confinement.readable.end(),
        {renderer, input, "/usr/lib", "/usr/lib64", "/lib", "/lib64", "/usr/local/lib",
         "/etc/ld.so.cache", "/etc/fonts", "/usr/share/fontconfig", "/usr/share/fonts",
         "/usr/local/share/fonts", "/var/cache/fontconfig", "/usr/share/poppler", "/dev/urandom"});
    if (const auto home = Platform::Desktop::homeDirectory())
        confinement.readable.push_back(*home / ".fonts");
    if (const auto config = Platform::Desktop::configHome())
        confinement.readable.push_back(*config / "fontconfig");
    if (const auto data = Platform::Desktop::dataHome())
        confinement.readable.push_back(*data / "fonts");
    // Fontconfig brings its cache up to date when fonts were added since it was written. The
    // renderer gets a cache home of its own: a cache that every program of the user reads is no
    // place for what a hostile file may have written. The folder is made here, since the
    // renderer may not make folders outside it.
    if (const auto cache = Platform::Desktop::cacheHome()) {
        const auto cacheHome = *cache / "norvel-sign-helper" / "renderer";
        const auto fontCache = cacheHome / "fontconfig";
        (void)g_mkdir_with_parents(fontCache.c_str(), 0700);
        confinement.environment.push_back("XDG_CACHE_HOME=" + cacheHome.string());
        confinement.writable.push_back(fontCache);
    }
    return confinement;
}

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

Platform::Process::Limits confinedRendererLimits(const std::string& input,
                                                 const std::filesystem::path& renderer)
{
    auto limits = rendererLimits();
    limits.confinement = rendererConfinement(input, renderer);
    return limits;
}

RenderedIcon renderDocumentIcon(const std::string& path,
                                const HelperPDFScanner::FileMetadata& metadata,
                                const HelperPDFStatus& status, int pixelSize,
                                const std::filesystem::path& renderer,
                                const Platform::Process::Limits& limits)
{
    if (status.isUnsigned()) return {};
    const HelperDocumentIconRequest request{
        .path = path, .metadata = metadata, .pixelSize = pixelSize, .status = status};
    const auto run = Platform::Process::runLimited(renderer, request.arguments(), limits);
    // The file changed or went since it was classified: the event of that change brings it back,
    // so this is the expected end of a race, not a fault to report.
    if (run.ending == Platform::Process::LimitedRun::Ending::exited && run.code == EX_NOINPUT)
        return {};
    if (!run.succeeded()) {
        logFailure(path, run.description());
        return {.interrupted = endedFromOutside(run)};
    }
    // A file that draws nothing (no page, too small a size) is an answer, not a failure.
    if (run.output.empty()) return {};
    auto image = Platform::decodePNG(run.output);
    if (!image || image->width() != pixelSize || image->height() != pixelSize) {
        logFailure(path, "wrote no PNG of " + std::to_string(pixelSize) + " pixels square");
        return {};
    }
    return {.image = std::move(image)};
}

RenderedIcon renderDocumentIcon(const std::string& path,
                                const HelperPDFScanner::FileMetadata& metadata,
                                const HelperPDFStatus& status, int pixelSize)
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        logFailure(path, "cannot be found: " + error.message());
        return {.interrupted = true};
    }
    const auto renderer = rendererProgram(executable);
    noteMissingFileConfinement();
    return renderDocumentIcon(path, metadata, status, pixelSize, renderer,
                              confinedRendererLimits(path, renderer));
}

// The file itself is never written, so its times (the status cache's key) stay as they are.
bool setWorkspaceIcon(const std::optional<ZodivevErov::Image>& image, const std::string& path,
                      const HelperPDFScanner::FileMetadata& metadata)
{
    if (image) return HelperIconStore::storeIcon(path, metadata, *image);
    return HelperIconStore::removeIcon(path);
}

} // namespace Helper::HelperDocumentIconRenderer
