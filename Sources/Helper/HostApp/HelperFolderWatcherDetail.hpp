#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Helper/Shared/HelperDocumentIconRenderer.hpp"
#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Helper/Shared/HelperPDFStatus.hpp"
#include "ZodivevErov/Image.hpp"

// The folder watcher's parts that tests reach: the calls it makes into the classification and
// the icon store, replaceable per watcher, and the memory of its own writes on given times.
namespace Helper::HelperFolderWatcherDetail {

struct Seams {
    std::function<HelperPDFScanner::DetailedInspection(
        const std::shared_ptr<const ZodivevErov::Bytes>&)>
        inspect;
    std::function<HelperDocumentIconRenderer::RenderedIcon(
        const std::string&, const HelperPDFScanner::FileMetadata&, const HelperPDFStatus&, int)>
        renderDocumentIcon;
    std::function<bool(const std::optional<ZodivevErov::Image>&, const std::string&,
                       const HelperPDFScanner::FileMetadata&)>
        setWorkspaceIcon;
    // Called with the path after each queued run of a file, whatever its outcome, and when a
    // request for a file being processed was folded into its next run.
    std::function<void(const std::string&)> fileProcessed;
    std::function<void(const std::string&)> requestFolded;
    // The build that judges the files: statuses saved by another are judged again.
    std::string judge;
    // How many folders one start may watch: the kernel's watches are shared by every program of
    // the user. Folders beyond it are looked into at the interval.
    std::function<std::size_t()> watchBudget;
    std::chrono::milliseconds unwatchedRescanInterval{std::chrono::minutes(10)};
    // The mount points, below which no walk goes.
    std::function<std::vector<std::string>()> mountPoints;

    // The classification and the document icon of the program, judged by this program's file.
    [[nodiscard]] static Seams real();
};

// At most a quarter of the user's watches, and never more than 8,192; a quarter of 8,192 when the
// limit cannot be read.
[[nodiscard]] std::size_t defaultWatchBudget(std::optional<std::size_t> userWatchLimit);

// How many times any watcher read a PDF's bytes, so a test can tell a cache hit from a read.
inline std::atomic<std::size_t> pdfReads{0};

// For each file the watcher last wrote to, when it did: the kernel reports the watcher's own
// attribute writes like anyone's. A monotonic clock, so a wall-clock step never silences events.
// Not thread-safe: the watcher holds its state lock around every call.
class SelfWriteMemory {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds window{2500};
    static constexpr std::size_t pruneAbove = 256;
    static constexpr std::chrono::seconds keptAge{10};

    // Beyond 256 entries, only those of the last 10 seconds stay.
    void note(const std::string& path, Clock::time_point now);
    // Whether the last write to the path lies less than the window before `now`.
    [[nodiscard]] bool isRecent(const std::string& path, Clock::time_point now) const;
    [[nodiscard]] std::size_t size() const { return writes_.size(); }

private:
    std::unordered_map<std::string, Clock::time_point> writes_;
};

// Runs of one path never overlap: a request for a path being processed marks it for one more run
// afterwards, which the running worker makes itself, so no worker ever waits for another and the
// last run always reads the newest version of the file. `contentChanged` travels with the
// requests: the extra run has it when any request it stands for had it.
class PathRuns {
public:
    // False when the request was folded into the run in progress.
    bool run(const std::string& path, bool contentChanged,
             const std::function<void(bool contentChanged)>& body);

private:
    struct Again {
        bool requested = false;
        bool contentChanged = false;
    };
    std::mutex lock_;
    std::unordered_map<std::string, Again> running_;
};

} // namespace Helper::HelperFolderWatcherDetail
