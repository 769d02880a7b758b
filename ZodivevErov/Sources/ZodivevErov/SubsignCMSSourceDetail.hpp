#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZodivevErov/SubsignCMSSource.hpp"

// The remote layer's clock, waits and activities. Internal; tests replace the clock with
// `VirtualTime`.
namespace ZodivevErov {

struct SubsignCMSSourceDetail {
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;

    // The remote layer's present: the steady clock, or the virtual one while a VirtualTime lives.
    [[nodiscard]] static Clock::time_point now();

    // Sleeps on the process-wide wake condition until `deadline` or the next foreground resume.
    // A cancelled caller stops at the first wake-up or deadline after its cancellation; the
    // cancellation itself signals nothing. Never fails.
    static void waitForWake(Clock::time_point deadline);

    // Sleeps for `duration`, which no resume shortens.
    static void sleepFor(Seconds duration);

    // A duration from a host or a caller, made safe for clock arithmetic: NaN or negative gives
    // 0, infinite or above 30 days gives 30 days.
    [[nodiscard]] static Clock::duration sanitized(double seconds);

    // How many threads sit in waitForWake's condition wait now.
    [[nodiscard]] static std::size_t wakeWaiterCount();

    // The host's answer, false without a hook.
    [[nodiscard]] static bool appIsBackgrounded();

    // Runs `work` inside the host's background activity, or the process's own when the host
    // installed no hook or its hook gave no handle. The activity ends exactly once, also when the
    // work throws; the work's result or exception passes on.
    template <class Work>
    static decltype(auto) withBackgroundActivity(const std::string& reason, Work&& work)
    {
        const auto begin = SubsignCMSSource::beginBackgroundActivity();
        if (auto handle = begin ? begin(reason) : nullptr) {
            const HandleEnder ender{std::move(handle)};
            return work();
        }
        const ProcessActivity activity(reason);
        return work();
    }

    // The process's own activity. Linux throttles no background process and idle sleep stays
    // allowed, so it only counts, for tests.
    class ProcessActivity {
    public:
        explicit ProcessActivity(std::string_view reason);
        ~ProcessActivity();
        ProcessActivity(const ProcessActivity&) = delete;
        ProcessActivity& operator=(const ProcessActivity&) = delete;

        struct Counts {
            std::int64_t begun = 0;
            std::int64_t ended = 0;
            std::string lastReason;
        };
        [[nodiscard]] static Counts counts();
    };

    [[nodiscard]] static constexpr const std::array<std::string_view, 4>& providerMajorPrefixes()
    {
        return SubsignCMSSource::providerMajorPrefixes;
    }

    // Whether `code` begins with one of providerMajorPrefixes().
    [[nodiscard]] static bool isProviderCode(std::string_view code) noexcept;

    // Whether a poll reply outside 2xx ends the operation: a 4xx other than 429 or an
    // in-progress 409, an identity code, or a provider's verdict at 502 with "status" "error"
    // (not its failure to poll). Anything else keeps the polling going.
    [[nodiscard]] static bool isFinalPollFailure(std::int64_t status, const nlohmann::json& json);

    // Whether a follow-up reply shows the operation over.
    [[nodiscard]] static bool operationEnded(std::int64_t status, ByteView body);

private:
    struct HandleEnder {
        std::shared_ptr<SubsignCMSSource::BackgroundActivityHandle> handle;
        ~HandleEnder() { handle->end(); }
    };
};

// A clock for tests, installed for the life of the object (one at a time, process-wide): waits
// and sleeps return at once, move virtual time on by what they would have lasted and are
// recorded. A cancelled caller's wait, like the real one, returns without moving time.
class VirtualTime {
public:
    enum class Kind { wait, sleep };
    struct Record {
        std::thread::id thread;
        Kind kind;
        SubsignCMSSourceDetail::Seconds duration;
        friend bool operator==(const Record&, const Record&) = default;
    };

    VirtualTime();
    ~VirtualTime();
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    // Moves virtual time on, as a send that takes this long would.
    void advance(SubsignCMSSourceDetail::Seconds duration);
    // Seconds since the object was made.
    [[nodiscard]] double elapsed() const;
    // The durations of the calling thread's waits (or sleeps), in order.
    [[nodiscard]] std::vector<double> durations(Kind kind = Kind::wait) const;
    [[nodiscard]] std::vector<Record> records() const;
};

} // namespace ZodivevErov
