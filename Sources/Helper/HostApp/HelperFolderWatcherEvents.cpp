// The watcher's view of the folders: one kernel watch per folder of the watched trees, set up by
// walks on the work queue, and the events read on the main context.
#include "Helper/HostApp/HelperFolderWatcher.hpp"

#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Platform/Files.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <map>
#include <set>
#include <unordered_map>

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
        return found;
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
    if (eventSource_ != 0) {
        g_source_remove(eventSource_);
        eventSource_ = 0;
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
        const bool installed = mainAppCache_->isInstalled();
        for (const auto& root : roots)
            walk(root, generation, watching, installed);
    });
}

void HelperFolderWatcher::walk(const std::string& folder, std::uint64_t generation,
                               const std::shared_ptr<Watching>& watching, bool queuePDFs)
{
    // Depth first without recursion: a hostile tree cannot exhaust the stack.
    std::vector<std::pair<std::string, int>> pending{{folder, 0}};
    while (!pending.empty()) {
        const auto [path, depth] = std::move(pending.back());
        pending.pop_back();
        if (!watchFolder(path, generation, watching)) continue;
        const auto entries = Platform::listDirectory(path);
        if (!entries) continue;
        std::vector<std::string> subfolders;
        for (const auto& entry : *entries) {
            if (entry.name.starts_with('.')) continue;
            switch (entry.kind) {
            case Platform::DirectoryEntry::Kind::symbolicLink: break;
            case Platform::DirectoryEntry::Kind::directory:
                if (isEnteredFolder(entry.name)) subfolders.push_back(joined(path, entry.name));
                break;
            case Platform::DirectoryEntry::Kind::other:
                if (queuePDFs && depth <= scanMaxDepth &&
                    HelperPDFScanner::hasPDFExtension(entry.name))
                    queueFile(joined(path, entry.name), false);
                break;
            }
        }
        for (auto subfolder = subfolders.rbegin(); subfolder != subfolders.rend(); ++subfolder)
            pending.emplace_back(std::move(*subfolder), depth + 1);
    }
}

bool HelperFolderWatcher::watchFolder(const std::string& path, std::uint64_t generation,
                                      const std::shared_ptr<Watching>& watching)
{
    const auto identity = Platform::fileIdentity(path);
    if (!identity) return false;
    std::scoped_lock guard(stateLock_);
    // A walk of a watcher that stopped or started again ends here.
    if (generation_ != generation) return false;
    if (!watching) return true;
    // A folder reached by a second path (a bind mount of its own parent) is not entered again;
    // one met again at the same path (a scan after lost events) is listed again.
    if (const auto known = watching->watches.find(*identity); known != watching->watches.end())
        return watching->folders[known->second].path == path;
    // Without a watch (the kernel's limit is reached) the folder is still scanned.
    if (const auto watch = watching->events->watchDirectory(path)) {
        watching->forget(*watch);
        watching->folders[*watch] = {path, *identity};
        watching->watches[*identity] = *watch;
    }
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
            const auto from = movedOut.find(event.cookie);
            if (from != movedOut.end()) {
                const bool remapped = entered && watching.remap(from->second, path);
                if (!remapped) watching.dropAtOrBelow(from->second);
                goneFolders.push_back(from->second);
                movedOut.erase(from);
                if (remapped) return;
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
        workQueue_.add(
            [this, folder, generation, watching] { walk(folder, generation, watching, true); });
    }
    if (batch.overflow) scanAll(roots);
    for (const auto& [path, attributesOnly] : batch.files)
        handleFSEvent(path, attributesOnly);
}

} // namespace Helper
