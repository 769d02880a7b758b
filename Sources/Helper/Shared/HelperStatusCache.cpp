/*
 * Works on one map from path to entry, with each public operation here holding the same lock from
 * start to end. A shared counter gives an entry a fresh stamp whenever it is stored or found, and
 * those stamps decide which entries go when a store makes the map too large.
 */
#include "Helper/Shared/HelperStatusCache.hpp"

#include <algorithm>
#include <vector>

namespace Helper {

std::optional<HelperStatusCache::Known>
HelperStatusCache::lookup(const std::string& path, const HelperPDFScanner::FileMetadata& metadata)
{
    const std::lock_guard guard(lock_);
    const auto found = storage_.find(path);
    if (found == storage_.end() || !found->second.metadata.isSameVersion(metadata))
        return std::nullopt;
    found->second.stamp = ++counter_;
    Known known = found->second.known;
    // Clears the flag only in the returned copy; the entry keeps its own. An entry already marked
    // not judged now stays so even when all the metadata matches.
    known.judgedNow = known.judgedNow && found->second.metadata == metadata;
    return known;
}

void HelperStatusCache::store(const std::string& path,
                              const HelperPDFScanner::FileMetadata& metadata,
                              HelperPDFStatus status, Icon icon)
{
    const std::lock_guard guard(lock_);
    storage_.insert_or_assign(path, Entry{metadata, {std::move(status), icon}, ++counter_});
    ++changes_;
    if (storage_.size() > maxEntries) trim();
}

void HelperStatusCache::forget(const std::string& path)
{
    const std::lock_guard guard(lock_);
    if (storage_.erase(path) > 0) ++changes_;
}

std::vector<std::string> HelperStatusCache::pathsBelow(std::string_view folder)
{
    std::vector<std::string> paths;
    const std::lock_guard guard(lock_);
    for (const auto& [path, entry] : storage_) {
        // The slash test keeps siblings out: for "/a/b", "/a/b/c" counts but "/a/bc" does not.
        if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
            paths.push_back(path);
    }
    return paths;
}

// Stamps are unique, so the cut-off stamp keeps exactly the most recently used entries.
void HelperStatusCache::trim()
{
    std::vector<std::uint64_t> stamps;
    stamps.reserve(storage_.size());
    for (const auto& [path, entry] : storage_)
        stamps.push_back(entry.stamp);
    // With 4001 stamps the cut is index 1001, leaving 3000 from there on.
    const auto cut = stamps.begin() + static_cast<std::ptrdiff_t>(stamps.size() - entriesAfterTrim);
    std::nth_element(stamps.begin(), cut, stamps.end());
    const std::uint64_t lowestKept = *cut;
    std::erase_if(storage_, [&](const auto& item) { return item.second.stamp < lowestKept; });
}

} // namespace Helper
