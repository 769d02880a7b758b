/*
 * Supplies the watcher's calls into the real program and the bookkeeping around its file runs.
 * Seams::real binds those calls and computes the judge once, while the watch budget is asked for
 * at each call. PathRuns guards its map with its own lock but releases it while the body runs, so
 * other threads can leave requests meanwhile.
 */
#include "Helper/HostApp/HelperFolderWatcherDetail.hpp"

#include "Helper/Shared/HelperDocumentIconRenderer.hpp"
#include "Platform/Files.hpp"

#include <algorithm>
#include <filesystem>

namespace Helper::HelperFolderWatcherDetail {
namespace {

// An upgrade or a new build replaces the program's file, so its identity names the build; the
// statuses it judged are judged again by another.
std::string programIdentity()
{
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto status = error ? std::nullopt : Platform::linkStatus(program.string());
    if (!status) return {};
    return program.string() + " " + std::to_string(status->size) + " " +
           std::to_string(status->modification.tv_sec) + "." +
           std::to_string(status->modification.tv_nsec) + " " + std::to_string(status->inode);
}

} // namespace

Seams Seams::real()
{
    return {
        .inspect =
            [](const std::shared_ptr<const ZodivevErov::Bytes>& pdf) {
                return HelperPDFScanner::inspectDetailed(pdf);
            },
        .renderDocumentIcon = &HelperDocumentIconRenderer::renderDocumentIcon,
        .setWorkspaceIcon = &HelperDocumentIconRenderer::setWorkspaceIcon,
        .fileProcessed = [](const std::string&) {},
        .requestFolded = [](const std::string&) {},
        .judge = programIdentity(),
        .watchBudget =
            [] { return defaultWatchBudget(Platform::DirectoryEvents::userWatchLimit()); },
        .mountPoints = &Platform::mountPoints,
    };
}

std::size_t defaultWatchBudget(std::optional<std::size_t> userWatchLimit)
{
    constexpr std::size_t mostWatches = 8192;
    // A limit of 20,000 gives 5,000; 65,536 would give 16,384 and is cut to 8,192.
    return std::min(userWatchLimit.value_or(mostWatches) / 4, mostWatches);
}

void SelfWriteMemory::note(const std::string& path, Clock::time_point now)
{
    writes_.insert_or_assign(path, now);
    if (writes_.size() <= pruneAbove) return;
    // The kept age exceeds the window, so pruning never drops an entry that isRecent would still
    // report.
    std::erase_if(writes_, [&](const auto& entry) { return !(entry.second > now - keptAge); });
}

bool SelfWriteMemory::isRecent(const std::string& path, Clock::time_point now) const
{
    const auto found = writes_.find(path);
    return found != writes_.end() && now - found->second < window;
}

bool PathRuns::run(const std::string& path, bool contentChanged,
                   const std::function<void(bool contentChanged)>& body)
{
    {
        std::scoped_lock guard(lock_);
        // An entry exists exactly while some thread runs the path.
        const auto [entry, first] = running_.try_emplace(path);
        if (!first) {
            entry->second.requested = true;
            entry->second.contentChanged = entry->second.contentChanged || contentChanged;
            return false;
        }
    }
    while (true) {
        try {
            body(contentChanged);
        } catch (...) {
            // Were the entry left behind, every later request would be folded into a run that
            // never comes.
            std::scoped_lock guard(lock_);
            running_.erase(path);
            throw;
        }
        // Checking and erasing under one lock leaves no gap: a request either marks this entry or
        // starts its own run.
        std::scoped_lock guard(lock_);
        const auto entry = running_.find(path);
        if (!entry->second.requested) {
            running_.erase(entry);
            return true;
        }
        contentChanged = entry->second.contentChanged;
        // Cleared before the next run, so that requests arriving during it count afresh.
        entry->second = {};
    }
}

} // namespace Helper::HelperFolderWatcherDetail
