/*
 * Drives the cache with hand-made time points and a counting resolver, so its freshness rules are
 * checked without any sleeping. The resolver returns whatever `answer` holds at that moment;
 * changing `answer` between queries shows whether a reply was stored or newly fetched. A second
 * test lets the resolver call back into its own cache.
 */
#include "Helper/Shared/HelperMainAppCache.hpp"

#include <gtest/gtest.h>

namespace {

using Helper::HelperMainAppCache;
using namespace std::chrono_literals;

TEST(HelperMainAppCache, ResolvesOncePerThirtySecondsAndCachesAbsentAnswers)
{
    int calls = 0;
    std::optional<std::filesystem::path> answer = "/apps/a.desktop";
    HelperMainAppCache cache(30s, [&] {
        ++calls;
        return answer;
    });
    const HelperMainAppCache::Clock::time_point start{1000s};
    const auto at = [&](std::chrono::duration<double> offset) {
        return start + std::chrono::duration_cast<HelperMainAppCache::Clock::duration>(offset);
    };

    EXPECT_EQ(cache.installedAppURL(start), answer);
    EXPECT_EQ(calls, 1);
    answer.reset();
    EXPECT_EQ(cache.installedAppURL(at(29.9s)), "/apps/a.desktop");
    EXPECT_EQ(calls, 1);
    // An earlier time than the last check still counts as fresh.
    EXPECT_EQ(cache.installedAppURL(at(-5s)), "/apps/a.desktop");
    EXPECT_EQ(calls, 1);
    // The limit is exclusive: an age of exactly 30 s asks again. The empty answer is then stored
    // with its own period, so 59.9 s, only 29.9 s later, still gets it.
    EXPECT_EQ(cache.installedAppURL(at(30s)), std::nullopt);
    EXPECT_EQ(calls, 2);
    answer = "/apps/b.desktop";
    EXPECT_EQ(cache.installedAppURL(at(59.9s)), std::nullopt);
    EXPECT_EQ(calls, 2);
    cache.invalidate();
    // 31 s lies inside the period begun at 30 s, so only the invalidation can explain this third
    // call.
    EXPECT_EQ(cache.installedAppURL(at(31s)), "/apps/b.desktop");
    EXPECT_EQ(calls, 3);
}

TEST(HelperMainAppCache, ResolvesWithoutHoldingTheLock)
{
    // A resolver that asks the cache itself would deadlock if the lock were held.
    HelperMainAppCache* self = nullptr;
    // Starts as true so that the last check also fails if the nested query never runs.
    bool nestedAnswer = true;
    HelperMainAppCache cache(30s, [&]() -> std::optional<std::filesystem::path> {
        if (self != nullptr) {
            // Clearing `self` before the nested query makes the inner resolver run return at once
            // instead of recursing without end.
            auto* outer = std::exchange(self, nullptr);
            nestedAnswer =
                outer->installedAppURL(HelperMainAppCache::Clock::time_point{}).has_value();
        }
        return std::nullopt;
    });
    self = &cache;
    EXPECT_FALSE(cache.isInstalled());
    EXPECT_FALSE(nestedAnswer);
}

} // namespace
