/*
 * Exercises the process-wide log sink: delivery, removal, replacement and use from several
 * threads. A test installs a sink through setSink, logs, and compares what arrived. Sinks are
 * shared pointers to const callables, so an old one can outlive its replacement for as long as
 * somebody holds it. The fixture removes the sink after each test, because the setting would
 * otherwise carry over into the next one.
 */
#include "ZodivevErov/SigningDiagnostics.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using ZodivevErov::SigningDiagnostics;

namespace {

class SigningDiagnosticsTest : public testing::Test {
protected:
    // Runs after the test body's locals are gone. A sink left installed could still refer to them,
    // so nothing may log before this point.
    void TearDown() override { SigningDiagnostics::setSink(nullptr); }
};

// A sink that records every message it gets.
struct Recorder {
    std::mutex lock;
    std::vector<std::string> lines;

    std::shared_ptr<const SigningDiagnostics::Sink> sink()
    {
        // Captures this, so the recorder must outlive any logging through its sink. Each view is
        // copied into a string, because its text need not last beyond the call.
        return std::make_shared<const SigningDiagnostics::Sink>([this](std::string_view line) {
            const std::lock_guard guard(lock);
            lines.emplace_back(line);
        });
    }
};

} // namespace

TEST_F(SigningDiagnosticsTest, WithoutSinkOrJournalLoggingReturns)
{
    EXPECT_EQ(SigningDiagnostics::sink(), nullptr);
    SigningDiagnostics::log("no sink installed");
    // The explicit length keeps the text after the NUL: 4 + 1 + 8 = 13 octets. Built from the
    // pointer alone, the view would end after 4.
    SigningDiagnostics::log(std::string_view("%s%n\0embedded", 13));
}

TEST_F(SigningDiagnosticsTest, SinkGetsTheMessageAsGivenUntilRemoved)
{
    Recorder recorder;
    auto installed = recorder.sink();
    SigningDiagnostics::setSink(installed);
    EXPECT_EQ(SigningDiagnostics::sink(), installed);
    // Six octets with a NUL and a percent sign, to show that the text is neither cut short nor
    // read as a format.
    const std::string withNul("a%sb\0c", 6);
    SigningDiagnostics::log(withNul);
    SigningDiagnostics::setSink(nullptr);
    SigningDiagnostics::log("after removal");
    EXPECT_EQ(recorder.lines, std::vector<std::string>{withNul});
}

TEST_F(SigningDiagnosticsTest, ThrowingSinkDoesNotEndTheCaller)
{
    int calls = 0;
    SigningDiagnostics::setSink(
        std::make_shared<const SigningDiagnostics::Sink>([&calls](std::string_view) {
            // Counted before the throw, so the total of 2 shows that the sink stays installed
            // after its first failure.
            ++calls;
            throw std::runtime_error("sink failed");
        }));
    SigningDiagnostics::log("first");
    SigningDiagnostics::log("second");
    EXPECT_EQ(calls, 2);
}

TEST_F(SigningDiagnosticsTest, SinkMayReplaceItselfDuringItsCall)
{
    Recorder next;
    std::vector<std::string> firstLines;
    SigningDiagnostics::setSink(std::make_shared<const SigningDiagnostics::Sink>(
        [&firstLines, &next](std::string_view line) {
            firstLines.emplace_back(line);
            EXPECT_NE(SigningDiagnostics::sink(), nullptr); // reading inside the call is fine too
            // Replaces the sink while its own closure is running. Had log held a plain lock during
            // the call, this would deadlock.
            SigningDiagnostics::setSink(next.sink());
        }));
    SigningDiagnostics::log("one");
    SigningDiagnostics::log("two");
    EXPECT_EQ(firstLines, std::vector<std::string>{"one"});
    EXPECT_EQ(next.lines, std::vector<std::string>{"two"});
}

TEST_F(SigningDiagnosticsTest, ReplacedSinkWhoseDestructorLogsDoesNotDeadlock)
{
    Recorder recorder;
    struct LogsWhenDestroyed {
        ~LogsWhenDestroyed() { SigningDiagnostics::log("old sink released"); }
    };
    auto guard = std::make_shared<LogsWhenDestroyed>();
    SigningDiagnostics::setSink(
        std::make_shared<const SigningDiagnostics::Sink>([guard](std::string_view) {}));
    // Leaves the sink's capture as the last owner, so releasing the old sink runs the destructor,
    // which logs from within setSink.
    guard.reset();
    SigningDiagnostics::setSink(recorder.sink());
    // The old sink (and its capture) died after the new one was in place.
    EXPECT_EQ(recorder.lines, std::vector<std::string>{"old sink released"});
}

TEST_F(SigningDiagnosticsTest, ThreadsLogWhileAnotherSwapsSinks)
{
    std::atomic<int> delivered{0};
    auto counting = std::make_shared<const SigningDiagnostics::Sink>(
        [&delivered](std::string_view) { delivered.fetch_add(1); });
    constexpr int loggers = 4;
    constexpr int linesEach = 500;
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            // The local pointer keeps the counting sink alive, so the swaps never destroy it.
            SigningDiagnostics::setSink(counting);
            SigningDiagnostics::setSink(nullptr);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < loggers; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < linesEach; ++i)
                SigningDiagnostics::log("concurrent line");
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Set after the loggers have finished, so that swapping goes on during all their calls. The
    // swapper must be joined before the final check, or it could remove the sink again.
    stop = true;
    swapper.join();
    // Only an upper bound of 4 * 500 = 2000, since a line logged while no sink is installed is
    // lost.
    EXPECT_LE(delivered.load(), loggers * linesEach);
    SigningDiagnostics::setSink(counting);
    const int before = delivered.load();
    SigningDiagnostics::log("settled");
    EXPECT_EQ(delivered.load(), before + 1);
}
