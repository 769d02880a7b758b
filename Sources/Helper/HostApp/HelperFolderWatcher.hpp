#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Helper/HostApp/HelperWorkQueue.hpp"
#include "Helper/Shared/HelperMainAppCache.hpp"
#include "Helper/Shared/HelperPDFStatus.hpp"
#include "Helper/Shared/HelperStatusCache.hpp"

namespace Helper {

namespace HelperFolderWatcherDetail {
struct Seams;
class SelfWriteMemory;
class PathRuns;
} // namespace HelperFolderWatcherDetail

// Keeps the document icon and the desktop-search attributes of every signed PDF in the user's
// document folders up to date: one scan when it starts, then the kernel's change events, both
// leading to processFile on a work queue of three threads. Nothing it does is shown or logged;
// every failure leaves the file as it was.
//
// start and stop are called on the thread that runs GLib's default main context, which also
// delivers the events; everything else runs on the work queue.
class HelperFolderWatcher {
public:
    static constexpr std::int64_t largestFileInspected = 157'286'400;
    // Larger files are read and inspected by one worker at a time.
    static constexpr std::int64_t largeFileBytes = std::int64_t{32} << 20;
    static constexpr int iconPixelSize = 512;
    static constexpr int scanMaxDepth = 6;
    static constexpr std::size_t workQueueWidth = 3;

    // The program's one watcher, created on first use and never destroyed, with a
    // main-application cache of 30 seconds.
    static HelperFolderWatcher& shared();

    explicit HelperFolderWatcher(std::shared_ptr<HelperMainAppCache> mainAppCache);
    HelperFolderWatcher(std::shared_ptr<HelperMainAppCache> mainAppCache,
                        HelperFolderWatcherDetail::Seams seams);
    // Stops, then waits for the files being processed.
    ~HelperFolderWatcher();
    HelperFolderWatcher(const HelperFolderWatcher&) = delete;
    HelperFolderWatcher& operator=(const HelperFolderWatcher&) = delete;

    // Watches the folders (absent: defaultWatchRoots of the home) and queues one scan of them.
    // Nothing happens without a folder or while running, even with other folders.
    void start(std::optional<std::vector<std::string>> roots = std::nullopt);

    // Stops the events and drops the queued work; files being processed finish. Returns at once.
    void stop();

    // The user's desktop, documents and downloads folders that exist, links resolved, each once,
    // in that order.
    [[nodiscard]] static std::vector<std::string> defaultWatchRoots(const std::string& homePath);

    // Brings the file's icon, attributes and cache entry up to date; its status, or nothing when
    // the file was not looked at.
    std::optional<HelperPDFStatus> processFile(const std::string& path, bool requireMainApp,
                                               bool checkPathFilter);

private:
    struct Watching;

    // A folder to walk from, with its depth below the walk's root.
    using WalkStart = std::pair<std::string, int>;

    void startWatching(std::uint64_t generation);
    void scanAll(const std::vector<std::string>& roots);
    void rescanUnwatched();
    void walk(const std::vector<WalkStart>& starts, std::uint64_t generation,
              const std::shared_ptr<Watching>& watching, bool queuePDFs);
    [[nodiscard]] bool watchFolder(const std::string& path, int depth, std::uint64_t generation,
                                   const std::shared_ptr<Watching>& watching);
    struct EventBatch;
    void readEvents();
    void actOn(EventBatch& batch, const std::vector<std::string>& roots, std::uint64_t generation,
               const std::shared_ptr<Watching>& watching);
    // processFile, reading the file even when the cache knows its version, after an event that
    // says its contents were written: a rewrite within one tick of the file system's clock keeps
    // the size and the modification time.
    std::optional<HelperPDFStatus> process(const std::string& path, bool requireMainApp,
                                           bool checkPathFilter, bool contentChanged);
    void handleFSEvent(const std::string& path, bool attributesOnly);
    void queueFile(const std::string& path, bool contentChanged);
    void noteSelfWrite(const std::string& path);
    // Keeps the status cache's file up to date: when the queue has run dry, at most every few
    // seconds while it works, and always when `now` is set.
    void saveStatusCache(bool now);

    std::shared_ptr<HelperMainAppCache> mainAppCache_;
    HelperStatusCache statusCache_;
    std::optional<std::filesystem::path> statusCacheFile_;
    std::unique_ptr<const HelperFolderWatcherDetail::Seams> seams_;
    std::unique_ptr<HelperFolderWatcherDetail::PathRuns> pathRuns_;
    // Held while a large file's bytes are in memory; never together with another lock.
    std::mutex largeFileLock_;

    // Held only for a few field accesses, never while a file is read or written.
    std::mutex stateLock_;
    std::unique_ptr<HelperFolderWatcherDetail::SelfWriteMemory> recentSelfWrites_;
    std::shared_ptr<Watching> watching_; // absent while stopped or when the kernel refused
    std::vector<std::string> watchedRoots_;
    bool isRunning_ = false;
    std::uint64_t generation_ = 0; // changes at every start and stop
    std::chrono::steady_clock::time_point lastCacheSave_{};
    bool budgetReachedLogged_ = false;

    // The main context's sources; touched by start and stop only.
    unsigned eventSource_ = 0;
    unsigned rescanSource_ = 0;

    HelperWorkQueue workQueue_; // last: its threads end before the fields above go away
};

} // namespace Helper
