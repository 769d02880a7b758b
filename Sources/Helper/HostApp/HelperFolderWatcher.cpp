#include "Helper/HostApp/HelperFolderWatcher.hpp"

#include "Helper/HostApp/HelperFolderWatcherDetail.hpp"
#include "Helper/Shared/HelperIconStore.hpp"
#include "Helper/Shared/HelperSpotlightMetadata.hpp"
#include "Platform/Desktop.hpp"
#include "Platform/DesktopUserDirs.hpp"
#include "Platform/Files.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

namespace Helper {

namespace Detail = HelperFolderWatcherDetail;

namespace {

// The folder a candidate names, after its links, when it is one.
std::optional<std::filesystem::path> resolvedFolder(const std::filesystem::path& candidate)
{
    std::error_code error;
    auto resolved = std::filesystem::canonical(candidate, error);
    if (error || !std::filesystem::is_directory(resolved, error) || error) return std::nullopt;
    return resolved;
}

// The file as our attribute writes left it: they moved its change time, and only a later write
// may make it judged again. A file that became another version meanwhile keeps what was measured,
// and the event of its change brings it back.
HelperPDFScanner::FileMetadata afterOwnWrites(const std::string& path,
                                              const HelperPDFScanner::FileMetadata& measured)
{
    const auto now =
        HelperPDFScanner::inspectableMetadata(path, HelperFolderWatcher::largestFileInspected);
    return now && now->isSameVersion(measured) ? *now : measured;
}

} // namespace

HelperFolderWatcher& HelperFolderWatcher::shared()
{
    // Never destroyed: work-queue threads and the event source may still reach it at exit.
    static auto* const watcher =
        new HelperFolderWatcher(std::make_shared<HelperMainAppCache>(std::chrono::seconds(30)));
    return *watcher;
}

HelperFolderWatcher::HelperFolderWatcher(std::shared_ptr<HelperMainAppCache> mainAppCache)
    : HelperFolderWatcher(std::move(mainAppCache), Detail::Seams::real())
{
}

HelperFolderWatcher::HelperFolderWatcher(std::shared_ptr<HelperMainAppCache> mainAppCache,
                                         Detail::Seams seams)
    : mainAppCache_(std::move(mainAppCache)), statusCacheFile_(HelperStatusCache::defaultFile()),
      seams_(std::make_unique<const Detail::Seams>(std::move(seams))),
      pathRuns_(std::make_unique<Detail::PathRuns>()),
      recentSelfWrites_(std::make_unique<Detail::SelfWriteMemory>()), workQueue_(workQueueWidth)
{
    if (statusCacheFile_) statusCache_.load(*statusCacheFile_, seams_->judge);
}

HelperFolderWatcher::~HelperFolderWatcher()
{
    stop();
}

void HelperFolderWatcher::start(std::optional<std::vector<std::string>> roots)
{
    if (!roots) {
        const auto home = Platform::Desktop::homeDirectory();
        roots = home ? defaultWatchRoots(home->string()) : std::vector<std::string>{};
    }
    if (roots->empty()) return;
    std::uint64_t generation = 0;
    {
        std::scoped_lock guard(stateLock_);
        if (isRunning_) return;
        isRunning_ = true;
        watchedRoots_ = *roots;
        generation = ++generation_;
    }
    // A reinstall while stopped must not be hidden by an absent answer from before.
    mainAppCache_->invalidate();
    startWatching(generation);
    scanAll(*roots);
}

std::vector<std::string> HelperFolderWatcher::defaultWatchRoots(const std::string& homePath)
{
    const std::filesystem::path home(homePath);
    const auto named = Platform::DesktopUserDirs::read(home);
    const auto resolvedHome = resolvedFolder(home);
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> candidates = {{
        {"DESKTOP", "Desktop"},
        {"DOCUMENTS", "Documents"},
        {"DOWNLOAD", "Downloads"},
    }};
    std::vector<std::string> roots;
    for (const auto& [key, fallback] : candidates) {
        const auto found = named.find(key);
        const auto folder = resolvedFolder(found != named.end() ? found->second : home / fallback);
        // A folder set to the home itself is one the user switched off.
        if (!folder || folder == resolvedHome) continue;
        if (std::find(roots.begin(), roots.end(), folder->string()) == roots.end())
            roots.push_back(folder->string());
    }
    return roots;
}

std::optional<HelperPDFStatus>
HelperFolderWatcher::processFile(const std::string& path, bool requireMainApp, bool checkPathFilter)
{
    return process(path, requireMainApp, checkPathFilter, false);
}

std::optional<HelperPDFStatus> HelperFolderWatcher::process(const std::string& path,
                                                            bool requireMainApp,
                                                            bool checkPathFilter,
                                                            bool contentChanged)
{
    if (requireMainApp && !mainAppCache_->isInstalled()) return std::nullopt;
    if (checkPathFilter) {
        const auto home = Platform::Desktop::homeDirectory();
        std::vector<std::string> roots;
        {
            std::scoped_lock guard(stateLock_);
            roots = watchedRoots_;
        }
        if (!home || !HelperPDFScanner::shouldInspectPath(path, home->string(), roots))
            return std::nullopt;
    } else if (!HelperPDFScanner::hasPDFExtension(path)) {
        return std::nullopt;
    }
    const auto metadata = HelperPDFScanner::inspectableMetadata(path, largestFileInspected);
    if (!metadata) {
        // A file deleted or moved away takes our thumbnails with it: they show the first page of
        // a document the user removed, under a name that may be used again.
        if (!Platform::linkStatus(path)) {
            statusCache_.forget(path);
            if (HelperIconStore::hasOwnIconOfAnyVersion(path))
                seams_->setWorkspaceIcon(std::nullopt, path, {});
        }
        return std::nullopt;
    }

    // A signed status counts only while the file still shows our icon for this version of it, or
    // when the renderer failed on this version: it would fail again. One stopped from outside is
    // tried again only by the next start, so that a busy login is not made busier.
    using Icon = HelperStatusCache::Icon;
    const auto known = contentChanged ? std::nullopt : statusCache_.lookup(path, *metadata);
    const bool iconInPlace = known && known->icon == Icon::drawn &&
                             HelperIconStore::hasOwnIconForVersion(path, *metadata);
    const bool renderFailed =
        known && (known->icon == Icon::failed || known->icon == Icon::interrupted);
    if (known && known->judgedNow && (known->status.isUnsigned() || renderFailed || iconInPlace))
        return known->status;

    // The whole file is in memory while it is inspected (never mapped: another program may cut
    // it short), so three large files saved at once would hold three times as much.
    std::unique_lock largeFile(largeFileLock_, std::defer_lock);
    if (metadata->size > largeFileBytes) largeFile.lock();
    // A file that changed since it was measured is left to the event its change causes.
    auto bytes = Platform::readUnchangedFile(path, metadata->size,
                                             {metadata->mtimeSeconds, metadata->mtimeNanoseconds});
    if (!bytes) return std::nullopt;
    ++Detail::pdfReads;
    const auto inspection =
        seams_->inspect(std::make_shared<const ZodivevErov::Bytes>(std::move(*bytes)));
    bytes.reset();
    if (largeFile.owns_lock()) largeFile.unlock();
    const HelperPDFStatus& status = inspection.status;

    if (!status.isUnsigned()) {
        // An icon drawn by an earlier build for the status judged now stays.
        Icon icon = Icon::drawn;
        if (!iconInPlace || known->status != status) {
            noteSelfWrite(path);
            const auto rendered =
                seams_->renderDocumentIcon(path, *metadata, status, iconPixelSize);
            if (rendered.image) seams_->setWorkspaceIcon(rendered.image, path, *metadata);
            icon = rendered.image         ? Icon::drawn
                   : rendered.interrupted ? Icon::interrupted
                                          : Icon::failed;
        }
        // Again: a render can outlast the window, and the events of the writes below would then
        // bring the file back here.
        noteSelfWrite(path);
        HelperSpotlightMetadata::apply(inspection, path);
        statusCache_.store(path, afterOwnWrites(path, *metadata), status, icon);
        return status;
    }
    // Any badge of ours goes, whatever version of the file it was drawn for.
    if (HelperIconStore::hasOwnIconOfAnyVersion(path)) {
        noteSelfWrite(path);
        seams_->setWorkspaceIcon(std::nullopt, path, *metadata);
    }
    HelperSpotlightMetadata::clear(path);
    statusCache_.store(path, afterOwnWrites(path, *metadata), status);
    return status;
}

void HelperFolderWatcher::saveStatusCache(bool now)
{
    if (!statusCacheFile_) return;
    constexpr auto interval = std::chrono::seconds(5);
    const auto time = std::chrono::steady_clock::now();
    const bool busy = !now && workQueue_.hasWaitingItems();
    {
        std::scoped_lock guard(stateLock_);
        if (busy && time - lastCacheSave_ < interval) return;
        lastCacheSave_ = time;
    }
    statusCache_.save(*statusCacheFile_, seams_->judge);
}

void HelperFolderWatcher::noteSelfWrite(const std::string& path)
{
    const auto now = Detail::SelfWriteMemory::Clock::now();
    std::scoped_lock guard(stateLock_);
    recentSelfWrites_->note(path, now);
}

void HelperFolderWatcher::handleFSEvent(const std::string& path, bool attributesOnly)
{
    if (!HelperPDFScanner::hasPDFExtension(path)) return;
    // Our own writes are extended attributes only; a real save is never an echo.
    if (attributesOnly) {
        const auto now = Detail::SelfWriteMemory::Clock::now();
        std::scoped_lock guard(stateLock_);
        if (recentSelfWrites_->isRecent(path, now)) return;
    }
    queueFile(path, !attributesOnly);
}

void HelperFolderWatcher::queueFile(const std::string& path, bool contentChanged)
{
    workQueue_.add([this, path, contentChanged] {
        const bool ran = pathRuns_->run(path, contentChanged, [&](bool changed) {
            (void)process(path, true, true, changed);
            saveStatusCache(false);
            seams_->fileProcessed(path);
        });
        if (!ran) seams_->requestFolded(path);
    });
}

} // namespace Helper
