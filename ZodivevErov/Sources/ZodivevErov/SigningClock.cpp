/*
 * Gives the current time in whole seconds from a replaceable source kept in one mutex-guarded
 * slot; an Override swaps its source in and puts the previous one back when destroyed, so
 * overlapping overrides must end in reverse order.
 */
#include "ZodivevErov/SigningClock.hpp"

#include <mutex>
#include <utility>

namespace ZodivevErov {

namespace {

struct ClockState {
    std::mutex lock;
    SigningClock::Source source; // empty: the system clock
};

ClockState& state()
{
    static ClockState instance;
    return instance;
}

SigningClock::Source exchange(SigningClock::Source replacement)
{
    auto& shared = state();
    const std::lock_guard guard(shared.lock);
    return std::exchange(shared.source, std::move(replacement));
}

} // namespace

std::chrono::sys_seconds SigningClock::now()
{
    Source source;
    {
        auto& shared = state();
        const std::lock_guard guard(shared.lock);
        // Copied, so that an override ending on another thread cannot destroy the source while it
        // is being called below.
        source = shared.source;
    }
    // Called outside the lock: an overriding clock may itself read or override the clock.
    if (source) return source();
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

SigningClock::Override::Override(std::chrono::sys_seconds fixed)
    : Override(Source([fixed] { return fixed; }))
{
}

SigningClock::Override::Override(Source source) : previous_(exchange(std::move(source))) {}

SigningClock::Override::~Override()
{
    exchange(std::move(previous_));
}

} // namespace ZodivevErov
