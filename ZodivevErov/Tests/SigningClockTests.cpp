/*
 * Checks that the signing clock follows the system clock in whole seconds until a scoped override
 * replaces it, for all threads and until its scope ends.
 */
#include "ZodivevErov/SigningClock.hpp"

#include <thread>

#include <gtest/gtest.h>

using namespace ZodivevErov;
using namespace std::chrono;

TEST(SigningClock, DefaultsToTheSystemClockInWholeSeconds)
{
    // Rounded down like the clock under test; an unrounded start could lie later than the whole
    // second returned.
    const auto before = floor<seconds>(system_clock::now());
    const auto now = SigningClock::now();
    const auto after = floor<seconds>(system_clock::now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(SigningClock, NestedOverridesRestoreThePreviousClockInTurn)
{
    const sys_seconds outerTime = sys_days{2025y / January / 31} + 14h + 30min + 5s;
    const sys_seconds innerTime = sys_days{2025y / March / 5} + 7h + 8min + 9s;
    {
        const SigningClock::Override outer(outerTime);
        EXPECT_EQ(SigningClock::now(), outerTime);
        {
            sys_seconds ticking = innerTime;
            // The post-increment returns the old value, so the first reading is innerTime and the
            // second one second more.
            const SigningClock::Override inner([&ticking] { return ticking++; });
            EXPECT_EQ(SigningClock::now(), innerTime);
            EXPECT_EQ(SigningClock::now(), innerTime + 1s);
        }
        EXPECT_EQ(SigningClock::now(), outerTime);
    }
    EXPECT_GT(SigningClock::now(), innerTime);
}

TEST(SigningClock, AnOverrideHoldsForEveryThread)
{
    const sys_seconds fixed = sys_days{2025y / January / 1};
    const SigningClock::Override override(fixed);
    sys_seconds seen{};
    // join makes the thread's write visible before seen is read.
    std::thread([&seen] { seen = SigningClock::now(); }).join();
    EXPECT_EQ(seen, fixed);
}
