#include "Helper/Shared/HelperStatusCache.hpp"

#include <gtest/gtest.h>

namespace {

using Helper::HelperPDFStatus;
using Helper::HelperStatusCache;
using Helper::HelperPDFScanner::FileMetadata;

const FileMetadata version{2048, 1700000000, 123456789};

HelperPDFStatus tampered(std::string reason)
{
    return HelperPDFStatus{HelperPDFStatus::Tampered{std::move(reason)}};
}

TEST(HelperStatusCache, HitsOnlyTheSameSizeAndTimeToTheNanosecond)
{
    HelperStatusCache cache;
    EXPECT_EQ(cache.lookup("/a.pdf", version), std::nullopt);
    cache.store("/a.pdf", version, tampered("first"));

    const struct {
        FileMetadata metadata;
        bool hit;
    } rows[] = {
        {version, true},
        {{2048, 1700000000, 123456790}, false},
        {{2048, 1700000001, 123456789}, false},
        {{2049, 1700000000, 123456789}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(cache.lookup("/a.pdf", row.metadata).has_value(), row.hit)
            << row.metadata.size << " " << row.metadata.mtimeSeconds << "."
            << row.metadata.mtimeNanoseconds;
    }
    EXPECT_EQ(cache.lookup("/b.pdf", version), std::nullopt);

    // A miss leaves the entry; a store replaces it.
    EXPECT_EQ(cache.lookup("/a.pdf", version)->status, tampered("first"));
    const FileMetadata edited{4096, 1700000100, 0};
    cache.store("/a.pdf", edited, HelperPDFStatus{});
    EXPECT_EQ(cache.lookup("/a.pdf", version), std::nullopt);
    EXPECT_EQ(cache.lookup("/a.pdf", edited)->status, HelperPDFStatus{});
}

TEST(HelperStatusCache, TrimsAtTheEntryPastTheLimitToTheMostRecentlyUsed)
{
    HelperStatusCache cache;
    const auto path = [](std::size_t index) { return "/docs/" + std::to_string(index) + ".pdf"; };
    for (std::size_t i = 0; i < HelperStatusCache::maxEntries; ++i) {
        cache.store(path(i), version, tampered(std::to_string(i)));
    }
    // Full at 4000 entries: nothing went yet. Finding the oldest makes it recent again.
    EXPECT_EQ(cache.lookup(path(0), version)->status, tampered("0"));
    cache.store(path(4000), version, tampered("4000"));

    // Stamps now: path 0 found last but one, path 4000 last, 1 ... 3999 in order. The 3000
    // highest are paths 0, 4000 and 1002 ... 3999.
    for (std::size_t i = 0; i <= HelperStatusCache::maxEntries; ++i) {
        const bool kept = i == 0 || i >= 1002;
        EXPECT_EQ(cache.lookup(path(i), version).has_value(), kept) << path(i);
    }
}

} // namespace
