/*
 * Exercises the process-wide state behind remote signing: the background activity hooks, the
 * handle that ends a host's activity, the wait that a foreground resume cuts short, and the
 * cancellation token of each thread. The hooks are static, so a guard installs them for one scope
 * and clears them again. Tests that resume a waiting thread first poll wakeWaiterCount until the
 * wait is registered, because a resume reaches only waits already under way. Activity counts run
 * on from test to test and are therefore compared as differences.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "ZodivevErov/Cancellation.hpp"
#include "ZodivevErov/SubsignCMSSource.hpp"
#include "ZodivevErov/SubsignCMSSourceDetail.hpp"

using namespace ZodivevErov;
using Detail = SubsignCMSSourceDetail;
using namespace std::chrono_literals;

namespace {

// Installs hooks for one test and removes them afterwards.
struct Hooks {
    Hooks(SubsignCMSSource::BeginBackgroundActivity begin, SubsignCMSSource::IsAppBackgrounded bg)
    {
        SubsignCMSSource::setBeginBackgroundActivity(std::move(begin));
        SubsignCMSSource::setIsAppBackgrounded(std::move(bg));
    }
    // Sets both hooks to null instead of restoring earlier ones, so guards must not be nested
    // where the outer hooks are still needed afterwards.
    ~Hooks()
    {
        SubsignCMSSource::setBeginBackgroundActivity(nullptr);
        SubsignCMSSource::setIsAppBackgrounded(nullptr);
    }
};

// Waits until `condition` holds, at most 10 s, without sleeping blind.
template <class Condition> bool eventually(Condition condition)
{
    // The condition is tested before the clock, so one that already holds succeeds even when the
    // limit has passed. A condition that never holds gives false instead of a hang.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// Joins a thread within `limit`; false when it is still running (it is then left to finish).
bool joinWithin(std::jthread& thread, std::future<void>& done, std::chrono::milliseconds limit)
{
    // std::jthread has no join with a time limit, so the wait is on a future that the thread sets
    // as its last step; the join after it is then short. wait_for leaves the future usable, so the
    // same pair can be tried again after a false.
    if (done.wait_for(limit) != std::future_status::ready) return false;
    thread.join();
    return true;
}

} // namespace

TEST(RemoteLifecycle, BackgroundActivityEndsExactlyOnce)
{
    enum class Hook { none, withoutHandle, withHandle };
    for (const Hook hook : {Hook::none, Hook::withoutHandle, Hook::withHandle})
        for (const bool throws : {false, true}) {
            // Numbers the six rounds from 0 to 5; the throwing round with a handle, for example,
            // is 2 * 2 + 1 = 5.
            SCOPED_TRACE(static_cast<int>(hook) * 2 + throws);
            int hostBegun = 0;
            int hostEnded = 0;
            std::string reason;
            SubsignCMSSource::BeginBackgroundActivity begin;
            if (hook != Hook::none)
                begin = [&](const std::string& why)
                    -> std::shared_ptr<SubsignCMSSource::BackgroundActivityHandle> {
                    ++hostBegun;
                    reason = why;
                    // A null handle means the host holds no activity, so the process must begin
                    // its own although the hook was called.
                    if (hook == Hook::withoutHandle) return nullptr;
                    return std::make_shared<SubsignCMSSource::BackgroundActivityHandle>(
                        [&] { ++hostEnded; });
                };
            const Hooks installed(begin, nullptr);
            const auto before = Detail::ProcessActivity::counts();
            const auto work = [&] {
                // The throwing rounds show that the activity also ends while the stack unwinds,
                // and that the exception keeps its type.
                if (throws) throw std::runtime_error("work failed");
                return 7;
            };
            if (throws) {
                EXPECT_THROW(
                    (void)Detail::withBackgroundActivity("Complete a Qualified signature", work),
                    std::runtime_error);
            } else {
                EXPECT_EQ(Detail::withBackgroundActivity("Complete a Qualified signature", work),
                          7);
            }
            const auto after = Detail::ProcessActivity::counts();
            // Host and process activity exclude each other: with a handle the process counts stay
            // put, and in the other two cases they each go up by exactly one.
            const int process = hook == Hook::withHandle ? 0 : 1;
            EXPECT_EQ(after.begun - before.begun, process);
            EXPECT_EQ(after.ended - before.ended, process);
            EXPECT_EQ(hostBegun, hook == Hook::none ? 0 : 1);
            EXPECT_EQ(hostEnded, hook == Hook::withHandle ? 1 : 0);
            if (hook != Hook::none) {
                EXPECT_EQ(reason, "Complete a Qualified signature");
            }
            if (process == 1) {
                EXPECT_EQ(after.lastReason, "Complete a Qualified signature");
            }
        }
    // The guards of the loop are gone by now, and without a hook the app counts as not
    // backgrounded.
    EXPECT_FALSE(Detail::appIsBackgrounded());
    const Hooks backgrounded(nullptr, [] { return true; });
    EXPECT_TRUE(Detail::appIsBackgrounded());
}

TEST(RemoteLifecycle, HandleEndRunsItsCallbackOnceAcrossThreads)
{
    std::atomic<int> ended = 0;
    SubsignCMSSource::BackgroundActivityHandle handle([&] { ++ended; });
    handle.end();
    handle.end();
    EXPECT_EQ(ended, 1);

    // Two threads race for the same handle, over 50 rounds to make an overlap likely. Each round
    // needs a new handle, since one is spent after its first end.
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> count = 0;
        auto shared =
            std::make_shared<SubsignCMSSource::BackgroundActivityHandle>([&] { ++count; });
        std::jthread a([&] { shared->end(); });
        std::jthread b([&] { shared->end(); });
        a.join();
        b.join();
        EXPECT_EQ(count, 1);
    }
    // Destroying a handle never ends the host's activity.
    int destroyedEnds = 0;
    {
        SubsignCMSSource::BackgroundActivityHandle dropped([&] { ++destroyedEnds; });
    }
    EXPECT_EQ(destroyedEnds, 0);
}

TEST(RemoteWake, ResumeEndsEveryWaitUnderWay)
{
    // The test waits for a count of exactly 3 below, so a waiter left over from elsewhere would
    // spoil it.
    ASSERT_EQ(Detail::wakeWaiterCount(), 0u);
    std::vector<std::jthread> waiters;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 3; ++i) {
        // The thread's lambda holds a share of the promise, which therefore outlives this pass of
        // the loop.
        auto finished = std::make_shared<std::promise<void>>();
        done.push_back(finished->get_future());
        waiters.emplace_back([finished] {
            Detail::waitForWake(Detail::now() + 60s);
            finished->set_value();
        });
    }
    // All three must be registered before the resume; a later one would miss it and sit out its 60
    // s.
    ASSERT_TRUE(eventually([] { return Detail::wakeWaiterCount() == 3; }));
    SubsignCMSSource::notifyForegroundResume();
    for (std::size_t i = 0; i < waiters.size(); ++i)
        EXPECT_TRUE(joinWithin(waiters[i], done[i], 10s));
    EXPECT_EQ(Detail::wakeWaiterCount(), 0u);
}

TEST(RemoteWake, EarlierResumePastDeadlineAndCancellation)
{
    // A resume with nobody waiting does not end a later wait; a past deadline returns at once.
    SubsignCMSSource::notifyForegroundResume();
    const auto start = std::chrono::steady_clock::now();
    Detail::waitForWake(Detail::now() - 1s);
    Detail::waitForWake(Detail::now() + 50ms);
    // This lower bound would fail if the resume above were remembered and ended the second wait
    // early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

    // Cancelled before: no wait at all.
    std::stop_source cancelled;
    cancelled.request_stop();
    {
        const CancellationScope scope(cancelled.get_token());
        const auto before = std::chrono::steady_clock::now();
        Detail::waitForWake(Detail::now() + 60s);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    }

    // Cancelled during: the cancellation signals nothing; the next resume ends the wait.
    std::stop_source source;
    std::promise<void> finished;
    auto done = finished.get_future();
    // The scope is made inside the thread because the current token belongs to a thread; one set
    // up by the test's own thread would not be seen here.
    std::jthread waiter([&, token = source.get_token()] {
        const CancellationScope scope(token);
        Detail::waitForWake(Detail::now() + 60s);
        finished.set_value();
    });
    ASSERT_TRUE(eventually([] { return Detail::wakeWaiterCount() == 1; }));
    source.request_stop();
    // False is the wanted result: the wait is still running 200 ms after the stop request.
    EXPECT_FALSE(joinWithin(waiter, done, 200ms));
    SubsignCMSSource::notifyForegroundResume();
    EXPECT_TRUE(joinWithin(waiter, done, 10s));
}

TEST(RemoteWake, NewThreadsStartWithoutAToken)
{
    std::stop_source source;
    source.request_stop();
    const CancellationScope scope(source.get_token());
    EXPECT_TRUE(isCancelled());
    EXPECT_THROW(throwIfCancelled(), CancellationError);
    // Starts as true, so the check below passes only if the thread really ran and wrote false.
    bool seenInThread = true;
    std::jthread([&] { seenInThread = isCancelled(); }).join();
    EXPECT_FALSE(seenInThread);
    {
        // Scopes nest: an empty token hides the stopped one, which is current again once the inner
        // scope ends.
        const CancellationScope inner{std::stop_token()};
        EXPECT_FALSE(isCancelled());
    }
    EXPECT_TRUE(isCancelled());
    EXPECT_STREQ(CancellationError().what(), "cancelled");
}
