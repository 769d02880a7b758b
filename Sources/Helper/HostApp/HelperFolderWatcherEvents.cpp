// The watcher's view of the folders: one kernel watch per folder of the watched trees up to a
// budget, set up by walks on the work queue, the folders beyond it looked into at a low rate, and
// the events read on the main context.
#include "Helper/HostApp/HelperFolderWatcher.hpp"

#include "Helper/HostApp/HelperFolderWatcherDetail.hpp"
#include "Helper/Shared/HelperDocumentIconRendererDetail.hpp"
#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Platform/Files.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace Helper {

// The kernel instance with its watches. Walks keep it alive while they run; its descriptor closes
// with the last holder, so a descriptor number reused after a stop never receives our watches.
// Guarded by the watcher's state lock.
struct HelperFolderWatcher::Watching {
    struct Folder {
        std::string path;
        Platform::FileIdentity identity;
    };
    std::unique_ptr<Platform::DirectoryEvents> events;
    std::unordered_map<int, Folder> folders;
    std::map<Platform::FileIdentity, int> watches;
    std::size_t budget = 0;
    // Folders left without a watch, with their depth below the walk that found them.
    std::map<std::string, int> unwatched;

    void forget(int watch)
    {
        const auto folder = folders.find(watch);
        if (folder == folders.end()) return;
        watches.erase(folder->second.identity);
        folders.erase(folder);
    }

    static bool isAtOrBelow(const std::string& path, const std::string& folder)
    {
        return path.starts_with(folder) &&
               (path.size() == folder.size() || path[folder.size()] == '/');
    }

    // A folder moved out of the watched trees, or to a name that is not watched.
    void dropAtOrBelow(const std::string& folder)
    {
        std::erase_if(unwatched,
                      [&](const auto& entry) { return isAtOrBelow(entry.first, folder); });
        std::vector<int> gone;
        for (const auto& [watch, entry] : folders) {
            if (isAtOrBelow(entry.path, folder)) gone.push_back(watch);
        }
        for (const int watch : gone) {
            events->removeWatch(watch);
            forget(watch);
        }
    }

    // A folder moved inside the watched trees keeps its watches under its new name; false when
    // nothing was watched there.
    bool remap(const std::string& from, const std::string& to)
    {
        bool found = false;
        for (auto& [watch, entry] : folders) {
            if (!isAtOrBelow(entry.path, from)) continue;
            entry.path = to + entry.path.substr(from.size());
            found = true;
        }
        std::map<std::string, int> moved;
        std::erase_if(unwatched, [&](const auto& entry) {
            if (!isAtOrBelow(entry.first, from)) return false;
            moved.emplace(to + entry.first.substr(from.size()), entry.second);
            return true;
        });
        unwatched.merge(moved);
        return found;
    }

    // The unwatched folders that no other unwatched folder holds: walking them reaches all.
    [[nodiscard]] static std::vector<WalkStart> outermost(const std::map<std::string, int>& folders)
    {
        std::vector<WalkStart> starts;
        for (const auto& [path, depth] : folders) {
            bool held = false;
            for (std::size_t slash = path.rfind('/');
                 slash != std::string::npos && slash > 0 && !held;
                 slash = path.rfind('/', slash - 1)) {
                held = folders.contains(path.substr(0, slash));
            }
            if (!held) starts.emplace_back(path, depth);
        }
        return starts;
    }
};

namespace {

std::string joined(const std::string& folder, const std::string& name)
{
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// Hidden entries, tools' trees and packages are neither scanned nor watched, at any depth.
bool isEnteredFolder(const std::string& name)
{
    return !name.starts_with('.') && !HelperPDFScanner::isSkippedDirectory(name);
}

} // namespace

// The walks of the scan set up the watches, so that each folder is listed once.
void HelperFolderWatcher::startWatching(std::uint64_t generation)
{
    auto events = Platform::DirectoryEvents::open();
    if (!events) return; // no events until the next start; the scan still runs
    auto watching = std::make_shared<Watching>();
    watching->events = std::move(events);
    watching->budget = seams_->watchBudget();
    const int descriptor = watching->events->descriptor();
    {
        std::scoped_lock guard(stateLock_);
        if (generation_ != generation) return;
        watching_ = std::move(watching);
    }
    eventSource_ = g_unix_fd_add(
        descriptor, G_IO_IN,
        [](gint, GIOCondition, gpointer watcher) -> gboolean {
            static_cast<HelperFolderWatcher*>(watcher)->readEvents();
            return G_SOURCE_CONTINUE;
        },
        this);
    rescanSource_ = g_timeout_add(
        static_cast<guint>(seams_->unwatchedRescanInterval.count()),
        [](gpointer watcher) -> gboolean {
            static_cast<HelperFolderWatcher*>(watcher)->rescanUnwatched();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void HelperFolderWatcher::stop()
{
    std::shared_ptr<Watching> watching;
    {
        std::scoped_lock guard(stateLock_);
        watching.swap(watching_);
        isRunning_ = false;
        ++generation_;
    }
    for (unsigned* source : {&eventSource_, &rescanSource_}) {
        if (*source != 0) g_source_remove(*source);
        *source = 0;
    }
    workQueue_.cancelAll();
    saveStatusCache(true);
}

void HelperFolderWatcher::scanAll(const std::vector<std::string>& roots)
{
    std::shared_ptr<Watching> watching;
    std::uint64_t generation = 0;
    {
        std::scoped_lock guard(stateLock_);
        watching = watching_;
        generation = generation_;
    }
    workQueue_.add([this, roots, watching, generation] {
        // Without the main application the folders are still watched, but no file is queued.
        std::vector<WalkStart> starts;
        for (const auto& root : roots)
            starts.emplace_back(root, 0);
        walk(starts, generation, watching, mainAppCache_->isInstalled());
    });
}

// The folders without a watch get no events: their files are looked at here, under the scan's
// rules, and each gets its watch when the budget has room again.
void HelperFolderWatcher::rescanUnwatched()
{
    std::shared_ptr<Watching> watching;
    std::uint64_t generation = 0;
    std::map<std::string, int> unwatched;
    {
        std::scoped_lock guard(stateLock_);
        if (!watching_) return;
        watching = watching_;
        generation = generation_;
        unwatched.swap(watching->unwatched);
    }
    if (unwatched.empty()) return;
    workQueue_.add([this, starts = Watching::outermost(unwatched), generation, watching] {
        walk(starts, generation, watching, mainAppCache_->isInstalled());
    });
}

void HelperFolderWatcher::walk(const std::vector<WalkStart>& starts, std::uint64_t generation,
                               const std::shared_ptr<Watching>& watching, bool queuePDFs)
{
    const auto mounts = seams_->mountPoints();
    const std::unordered_set<std::string> mountPoints(mounts.begin(), mounts.end());
    // Breadth first without recursion: shallow folders, where documents are, get the budget's
    // watches first, and a hostile tree cannot exhaust the stack.
    std::deque<WalkStart> pending(starts.begin(), starts.end());
    while (!pending.empty()) {
        const auto [path, depth] = std::move(pending.front());
        pending.pop_front();
        if (!watchFolder(path, depth, generation, watching)) continue;
        const auto entries = Platform::listDirectory(path);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            if (entry.name.starts_with('.')) continue;
            switch (entry.kind) {
            case Platform::DirectoryEntry::Kind::symbolicLink: break;
            case Platform::DirectoryEntry::Kind::directory: {
                if (!isEnteredFolder(entry.name)) break;
                auto subfolder = joined(path, entry.name);
                // Another file system mounted here (a share, a backup disk) is not the user's
                // documents, and may be as slow or as large as a network makes it.
                if (!mountPoints.contains(subfolder))
                    pending.emplace_back(std::move(subfolder), depth + 1);
                break;
            }
            case Platform::DirectoryEntry::Kind::other:
                if (queuePDFs && depth <= scanMaxDepth &&
                    HelperPDFScanner::hasPDFExtension(entry.name))
                    queueFile(joined(path, entry.name), false);
                break;
            }
        }
    }
}

bool HelperFolderWatcher::watchFolder(const std::string& path, int depth, std::uint64_t generation,
                                      const std::shared_ptr<Watching>& watching)
{
    const auto identity = Platform::fileIdentity(path);
    if (!identity) return false;
    std::size_t budget = 0;
    {
        std::scoped_lock guard(stateLock_);
        // A walk of a watcher that stopped or started again ends here.
        if (generation_ != generation) return false;
        if (!watching) return true;
        // A folder reached by a second path (a bind mount of its own parent) is not entered
        // again; one met again at the same path (a scan after lost events) is listed again.
        if (const auto known = watching->watches.find(*identity); known != watching->watches.end())
            return watching->folders[known->second].path == path;
        if (watching->folders.size() < watching->budget) {
            // Without a watch (the kernel's limit is reached) the folder is looked at later.
            if (const auto watch = watching->events->watchDirectory(path)) {
                watching->forget(*watch);
                watching->folders[*watch] = {path, *identity};
                watching->watches[*identity] = *watch;
                watching->unwatched.erase(path);
                return true;
            }
            watching->unwatched[path] = depth;
            return true;
        }
        watching->unwatched[path] = depth;
        if (budgetReachedLogged_) return true;
        budgetReachedLogged_ = true;
        budget = watching->budget;
    }
    g_log(HelperDocumentIconRenderer::logDomain, G_LOG_LEVEL_MESSAGE,
          "Watching %zu folders, the most the helper takes of the user's file watches; the "
          "others are looked at every %lld minutes.",
          budget,
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::minutes>(seams_->unwatchedRescanInterval)
                  .count()));
    return true;
}

// What one read of the kernel's events asks for, sorted while the state lock is held.
struct HelperFolderWatcher::EventBatch {
    std::vector<std::string> newFolders;
    std::vector<std::string> goneFolders;            // deleted, or moved away from their name
    std::vector<std::pair<std::string, bool>> files; // path, whether only attributes changed
    std::unordered_map<std::string, std::size_t> fileIndex;
    std::unordered_map<std::uint32_t, std::string> movedOut; // folders, by rename cookie
    bool overflow = false;

    // A file named by several events is handled once, as a content change when any says so.
    void addFile(const std::string& path, bool attributesOnly)
    {
        const auto [index, added] = fileIndex.try_emplace(path, files.size());
        if (added) {
            files.emplace_back(path, attributesOnly);
        } else {
            files[index->second].second = files[index->second].second && attributesOnly;
        }
    }

    void sort(Watching& watching, const Platform::DirectoryEvents::Event& event)
    {
        if (event.overflow) {
            overflow = true;
            return;
        }
        const auto folder = watching.folders.find(event.watch);
        if (folder == watching.folders.end()) return;
        if (event.watchRemoved) {
            watching.forget(event.watch);
            return;
        }
        if (event.name.empty()) return;
        const std::string path = joined(folder->second.path, event.name);
        if (event.isDirectory) {
            sortFolder(watching, event, path);
            return;
        }
        // A new file is announced by its close after writing or its move into place.
        if (event.created) return;
        addFile(path, event.attributesChanged && !event.closedAfterWriting && !event.movedIn &&
                          !event.movedOut && !event.deleted);
    }

    void sortFolder(Watching& watching, const Platform::DirectoryEvents::Event& event,
                    const std::string& path)
    {
        const bool entered = isEnteredFolder(event.name);
        if (event.movedOut) {
            movedOut[event.cookie] = path;
        } else if (event.movedIn) {
            // A folder renamed inside the trees keeps its watches, but its files are new names:
            // those under the old name go, and the walk of the new one brings them back.
            const auto from = movedOut.find(event.cookie);
            if (from != movedOut.end()) {
                if (!entered || !watching.remap(from->second, path))
                    watching.dropAtOrBelow(from->second);
                goneFolders.push_back(from->second);
                movedOut.erase(from);
            }
            if (entered) newFolders.push_back(path);
        } else if (event.created && entered) {
            newFolders.push_back(path);
        } else if (event.deleted) {
            goneFolders.push_back(path);
        }
    }

    // The halves of renames whose other half did not come: folders moved out of the trees.
    void endMovesOut(Watching& watching)
    {
        for (const auto& [cookie, path] : movedOut) {
            watching.dropAtOrBelow(path);
            goneFolders.push_back(path);
        }
        movedOut.clear();
    }
};

void HelperFolderWatcher::readEvents()
{
    std::shared_ptr<Watching> watching;
    {
        std::scoped_lock guard(stateLock_);
        watching = watching_;
    }
    if (!watching) return;
    const auto events = watching->events->readAvailable();

    EventBatch batch;
    std::vector<std::string> roots;
    std::uint64_t generation = 0;
    {
        std::scoped_lock guard(stateLock_);
        if (watching_ != watching) return;
        roots = watchedRoots_;
        generation = generation_;
        for (const auto& event : events)
            batch.sort(*watching, event);
        batch.endMovesOut(*watching);
    }
    actOn(batch, roots, generation, watching);
}

void HelperFolderWatcher::actOn(EventBatch& batch, const std::vector<std::string>& roots,
                                std::uint64_t generation, const std::shared_ptr<Watching>& watching)
{
    // The files that were below are looked at as gone, in turn with any other request for them.
    for (const auto& folder : batch.goneFolders) {
        for (const auto& path : statusCache_.pathsBelow(folder))
            batch.addFile(path, false);
    }
    for (const auto& folder : batch.newFolders) {
        workQueue_.add([this, folder, generation, watching] {
            walk({{folder, 0}}, generation, watching, true);
        });
    }
    if (batch.overflow) scanAll(roots);
    for (const auto& [path, attributesOnly] : batch.files)
        handleFSEvent(path, attributesOnly);
}

} // namespace Helper
