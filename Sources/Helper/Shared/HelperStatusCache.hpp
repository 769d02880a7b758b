#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Helper/Shared/HelperPDFStatus.hpp"

namespace Helper {

// Each file's last status by path, valid while the file's size, modification time (to the
// nanosecond) and inode are unchanged, so that an unchanged file is never read twice. A file
// written since it was judged (its change time moved) may hold other bytes under the same size
// and times: its status is judged again. Shared by the watcher's threads: one lock around each
// whole operation. Least recently used entries go in batches: at the 4001st entry the cache drops
// to the 3000 most recently used in one step.
//
// The cache outlives the program in a file of its own, so that a login finds the statuses of
// unchanged files without reading them. Statuses judged by another build of the program, or
// saved without a change time, are judged again; the icon drawn for them stays valid while the
// new judgement agrees.
class HelperStatusCache {
public:
    static constexpr std::size_t maxEntries = 4000;
    static constexpr std::size_t entriesAfterTrim = 3000;

    // What became of the file's document icon for its status.
    enum class Icon {
        none,   // not asked for: the file is unsigned
        drawn,  // stored in the thumbnail cache
        failed, // the renderer gave none: an unchanged file is not rendered again
        // The renderer was stopped for a reason not the file's: not rendered again while the
        // program runs, but saved as none, so that the next start draws it.
        interrupted,
    };

    struct Known {
        HelperPDFStatus status;
        Icon icon = Icon::none;
        // False for a status to judge again: another build judged it, or the file was written
        // since.
        bool judgedNow = true;
        friend bool operator==(const Known&, const Known&) = default;
    };

    struct Entry {
        HelperPDFScanner::FileMetadata metadata;
        Known known;
        std::uint64_t stamp = 0; // when it was last stored or found
    };

    // What is known of the file when the path's entry is of this version of it; not judged now
    // when the change times differ. An entry of another version stays until the next store
    // replaces it.
    [[nodiscard]] std::optional<Known> lookup(const std::string& path,
                                              const HelperPDFScanner::FileMetadata& metadata);

    void store(const std::string& path, const HelperPDFScanner::FileMetadata& metadata,
               HelperPDFStatus status, Icon icon = Icon::none);

    // Drops the path's entry: the file is gone.
    void forget(const std::string& path);

    // The paths of the entries at or below the folder.
    [[nodiscard]] std::vector<std::string> pathsBelow(std::string_view folder);

    // Adds the entries of a file that `save` wrote; those saved by another `judge` (the build
    // that judged them) or without a change time count as not judged now. False, adding nothing,
    // when the file is missing, larger than 16 MiB or not of our form.
    bool load(const std::filesystem::path& file, std::string_view judge);

    // Writes every entry to the file when something changed since the last save (a new file
    // replaces the old at once, mode 0600, its folder made when missing). False when it could not
    // be written; the next save tries again.
    bool save(const std::filesystem::path& file, std::string_view judge);

    // Where the program keeps it: "norvel-sign-helper/status-cache.json" below the user's cache
    // folder; absent without one.
    [[nodiscard]] static std::optional<std::filesystem::path> defaultFile();

private:
    void trim();

    std::mutex lock_;
    std::unordered_map<std::string, Entry> storage_;
    std::uint64_t counter_ = 0;
    std::uint64_t changes_ = 0;      // counts stores
    std::uint64_t savedChanges_ = 0; // changes_ at the last save that was written
    std::mutex saveLock_;            // one save at a time; never held with lock_ while writing
};

} // namespace Helper
