#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Helper/Shared/HelperPDFStatus.hpp"

namespace Helper {

// Each file's last status by path, valid while the file's size and modification time (to the
// nanosecond) are unchanged, so that an unchanged file is never read twice. Shared by the
// watcher's threads: one lock around each whole operation. Least recently used entries go in
// batches: at the 4001st entry the cache drops to the 3000 most recently used in one step.
class HelperStatusCache {
public:
    static constexpr std::size_t maxEntries = 4000;
    static constexpr std::size_t entriesAfterTrim = 3000;

    // What became of the file's document icon for its status.
    enum class Icon {
        none,   // not asked for: the file is unsigned
        drawn,  // stored in the thumbnail cache
        failed, // the renderer gave none: an unchanged file is not rendered again
    };

    struct Known {
        HelperPDFStatus status;
        Icon icon = Icon::none;
        friend bool operator==(const Known&, const Known&) = default;
    };

    struct Entry {
        HelperPDFScanner::FileMetadata metadata;
        Known known;
        std::uint64_t stamp = 0; // when it was last stored or found
    };

    // What is known of the file when the path's entry has this metadata. An entry with other
    // metadata stays until the next store replaces it.
    [[nodiscard]] std::optional<Known> lookup(const std::string& path,
                                              const HelperPDFScanner::FileMetadata& metadata);

    void store(const std::string& path, const HelperPDFScanner::FileMetadata& metadata,
               HelperPDFStatus status, Icon icon = Icon::none);

private:
    void trim();

    std::mutex lock_;
    std::unordered_map<std::string, Entry> storage_;
    std::uint64_t counter_ = 0;
};

} // namespace Helper
