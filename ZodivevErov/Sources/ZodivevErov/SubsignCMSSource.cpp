/*
 * Holds the process-wide side of remote signing: host hooks, a wake-up shared by waiting threads,
 * activity counts and a replaceable clock. Each piece of state sits behind its own mutex and is
 * reached through an accessor that makes it on first use. Waits and sleeps first offer their time
 * to the virtual clock through passVirtually and block for real only when none is installed. A
 * foreground resume raises the wake epoch, which ends the waits that began before it; sleeps do
 * not look at it.
 */
#include "ZodivevErov/SubsignCMSSource.hpp"

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <utility>

#include "ZodivevErov/Cancellation.hpp"
#include "ZodivevErov/SubsignCMSSourceDetail.hpp"

namespace ZodivevErov {

namespace {

using Detail = SubsignCMSSourceDetail;

// Process-wide state is made once and never destroyed: a follow-up thread may outlive main.
struct Lifecycle {
    std::mutex lock;
    SubsignCMSSource::BeginBackgroundActivity begin;
    SubsignCMSSource::IsAppBackgrounded backgrounded;
};

Lifecycle& lifecycle()
{
    static auto* const state = new Lifecycle;
    return *state;
}

struct Wake {
    std::mutex mutex;
    std::condition_variable condition;
    std::uint64_t epoch = 0; // only a change since a wait began counts
    std::size_t waiters = 0;
};

Wake& wake()
{
    static auto* const state = new Wake;
    return *state;
}

struct Virtual {
    std::mutex lock;
    bool installed = false;
    Detail::Clock::time_point origin;
    Detail::Clock::duration advanced{};
    std::vector<VirtualTime::Record> records;
};

Virtual& virtualClock()
{
    static auto* const state = new Virtual;
    return *state;
}

struct ActivityCounts {
    std::mutex lock;
    Detail::ProcessActivity::Counts counts;
};

ActivityCounts& activityCounts()
{
    static auto* const state = new ActivityCounts;
    return *state;
}

// Moves virtual time on by `duration` and records it; false when no virtual clock is installed.
bool passVirtually(VirtualTime::Kind kind, Detail::Clock::duration duration)
{
    Virtual& v = virtualClock();
    const std::lock_guard guard(v.lock);
    if (!v.installed) return false;
    // True tells waitForWake that the wait is dealt with, so a cancelled caller neither moves time
    // nor leaves a record.
    if (kind == VirtualTime::Kind::wait && isCancelled()) return true;
    // A deadline already past gives a negative duration; zero keeps virtual time from running
    // backwards.
    duration = std::max(duration, Detail::Clock::duration::zero());
    v.advanced += duration;
    v.records.push_back({std::this_thread::get_id(), kind, duration});
    return true;
}

} // namespace

SubsignCMSSource::BackgroundActivityHandle::BackgroundActivityHandle(std::function<void()> end)
    : endClosure_(std::move(end))
{
}

void SubsignCMSSource::BackgroundActivityHandle::end()
{
    std::function<void()> taken;
    {
        const std::lock_guard guard(lock_);
        // The closure is taken under the lock and run after it: a second caller finds it empty,
        // and a callback that calls end() again does not deadlock.
        taken = std::exchange(endClosure_, nullptr);
    }
    if (taken) taken();
}

SubsignCMSSource::BeginBackgroundActivity SubsignCMSSource::beginBackgroundActivity()
{
    const std::lock_guard guard(lifecycle().lock);
    return lifecycle().begin;
}

void SubsignCMSSource::setBeginBackgroundActivity(BeginBackgroundActivity hook)
{
    const std::lock_guard guard(lifecycle().lock);
    lifecycle().begin = std::move(hook);
}

SubsignCMSSource::IsAppBackgrounded SubsignCMSSource::isAppBackgrounded()
{
    const std::lock_guard guard(lifecycle().lock);
    return lifecycle().backgrounded;
}

void SubsignCMSSource::setIsAppBackgrounded(IsAppBackgrounded hook)
{
    const std::lock_guard guard(lifecycle().lock);
    lifecycle().backgrounded = std::move(hook);
}

void SubsignCMSSource::notifyForegroundResume() noexcept
{
    Wake& w = wake();
    const std::lock_guard guard(w.mutex);
    // Raised under the waiters' mutex, so no resume can slip in between a waiter's reading of the
    // epoch and its falling asleep.
    ++w.epoch;
    w.condition.notify_all();
}

Detail::Clock::time_point Detail::now()
{
    Virtual& v = virtualClock();
    {
        const std::lock_guard guard(v.lock);
        if (v.installed) return v.origin + v.advanced;
    }
    return Clock::now();
}

void Detail::waitForWake(Clock::time_point deadline)
{
    // now() has returned before passVirtually is entered; both lock the virtual clock's mutex,
    // which is not recursive.
    if (passVirtually(VirtualTime::Kind::wait, deadline - now())) return;
    Wake& w = wake();
    std::unique_lock guard(w.mutex);
    const auto epoch = w.epoch;
    // A spurious wake-up leaves the epoch unchanged and goes round again, after another look at
    // the cancellation.
    while (!isCancelled()) {
        ++w.waiters;
        const auto status = w.condition.wait_until(guard, deadline);
        --w.waiters;
        if (status == std::cv_status::timeout || w.epoch != epoch) break;
    }
}

void Detail::sleepFor(Seconds duration)
{
    const auto length = sanitized(duration.count());
    if (passVirtually(VirtualTime::Kind::sleep, length)) return;
    std::this_thread::sleep_for(length);
}

Detail::Clock::duration Detail::sanitized(double seconds)
{
    constexpr double limit = 30.0 * 24 * 3600;
    if (std::isnan(seconds) || seconds <= 0) return Clock::duration::zero();
    // Infinity ends here too. The limits come before the cast because converting a double too
    // large for the clock's integer ticks is undefined.
    if (seconds >= limit) return std::chrono::duration_cast<Clock::duration>(Seconds(limit));
    return std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

std::size_t Detail::wakeWaiterCount()
{
    const std::lock_guard guard(wake().mutex);
    return wake().waiters;
}

bool Detail::appIsBackgrounded()
{
    // The copy runs outside the lifecycle lock, so the hook may itself read or replace the hooks.
    const auto hook = SubsignCMSSource::isAppBackgrounded();
    return hook && hook();
}

bool Detail::isProviderCode(std::string_view code) noexcept
{
    for (const auto prefix : SubsignCMSSource::providerMajorPrefixes)
        if (code.starts_with(prefix)) return true;
    return false;
}

Detail::ProcessActivity::ProcessActivity(std::string_view reason)
{
    const std::lock_guard guard(activityCounts().lock);
    ++activityCounts().counts.begun;
    activityCounts().counts.lastReason = reason;
}

Detail::ProcessActivity::~ProcessActivity()
{
    const std::lock_guard guard(activityCounts().lock);
    ++activityCounts().counts.ended;
}

Detail::ProcessActivity::Counts Detail::ProcessActivity::counts()
{
    const std::lock_guard guard(activityCounts().lock);
    return activityCounts().counts;
}

VirtualTime::VirtualTime()
{
    Virtual& v = virtualClock();
    const std::lock_guard guard(v.lock);
    v.installed = true;
    // From here now() stands still at this instant and moves only by what waits, sleeps and
    // advance() add.
    v.origin = Detail::Clock::now();
    v.advanced = {};
    v.records.clear();
}

VirtualTime::~VirtualTime()
{
    Virtual& v = virtualClock();
    const std::lock_guard guard(v.lock);
    v.installed = false;
    v.records.clear();
}

void VirtualTime::advance(Detail::Seconds duration)
{
    Virtual& v = virtualClock();
    const std::lock_guard guard(v.lock);
    // This leaves no record, so elapsed() can exceed the sum of the recorded durations.
    v.advanced += Detail::sanitized(duration.count());
}

double VirtualTime::elapsed() const
{
    Virtual& v = virtualClock();
    const std::lock_guard guard(v.lock);
    return std::chrono::duration_cast<Detail::Seconds>(v.advanced).count();
}

std::vector<double> VirtualTime::durations(Kind kind) const
{
    Virtual& v = virtualClock();
    const std::lock_guard guard(v.lock);
    std::vector<double> result;
    // Other threads' records, such as a detached follow-up's sleeps, are left out so that they
    // cannot disturb the caller's sequence.
    for (const auto& record : v.records)
        if (record.thread == std::this_thread::get_id() && record.kind == kind)
            result.push_back(record.duration.count());
    return result;
}

std::vector<VirtualTime::Record> VirtualTime::records() const
{
    Virtual& v = virtualClock();
    const std::lock_guard guard(v.lock);
    return v.records;
}

} // namespace ZodivevErov
