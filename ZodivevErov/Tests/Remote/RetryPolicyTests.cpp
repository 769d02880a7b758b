/*
 * Pins down when sendSigningRequest sends again, how long it waits and how it ends, by comparing
 * sends and waits with scripted replies. ScriptedTransport answers by path and repeats its last
 * reply, while a VirtualTime object, which is not handed to the call, takes over the waiting and
 * records it. In the calls 0.5 is the retry delay, 1.2 the wait after an in-progress answer and 60
 * the background window, all in seconds. The background hook is process-wide, so a guard object
 * sets and clears it. The last test runs in real time with a second thread.
 */
#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "Support/ScriptedTransport.hpp"
#include "ZodivevErov/Cancellation.hpp"
#include "ZodivevErov/ProxyTransport.hpp"
#include "ZodivevErov/SubsignCMSSource.hpp"
#include "ZodivevErov/SubsignCMSSourceDetail.hpp"

using namespace ZodivevErov;
using namespace TestSupport;
using Detail = SubsignCMSSourceDetail;
using namespace std::chrono_literals;

namespace {

const std::string signPath = "/v1/sign";
const std::string inProgress = R"({"error":{"major":"proxy/RequestInProgress"}})";

ProxyHTTPRequest signRequest()
{
    const std::string body = R"({"document":"x"})";
    return {"POST",
            "https://proxy.test" + signPath,
            {{"Authorization", "Bearer t"}},
            Bytes(body.begin(), body.end())};
}

// Sets the process-wide background hook for one scope. The destructor clears it on every way out,
// including the early return of an ASSERT; otherwise later tests would run as backgrounded,
// through a hook that may refer to locals already gone.
struct Background {
    explicit Background(SubsignCMSSource::IsAppBackgrounded hook)
    {
        SubsignCMSSource::setIsAppBackgrounded(std::move(hook));
    }
    ~Background() { SubsignCMSSource::setIsAppBackgrounded(nullptr); }
};

// Computes each value from its index instead of adding up, so rounding does not build up over a
// long series. counting(0, 1, 61) gives 0, 1 and so on up to 60.
std::vector<double> counting(double first, double step, int count)
{
    std::vector<double> values;
    for (int i = 0; i < count; ++i)
        values.push_back(first + step * i);
    return values;
}

// Has to return void because ASSERT_EQ leaves by a plain return. That return keeps the indexing
// below within both lists, but it ends only this helper; the calling test goes on.
void expectNear(const std::vector<double>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << i;
}

} // namespace

TEST(RetryPolicy, ForegroundTable)
{
    struct Row {
        const char* name;
        std::vector<std::pair<std::int64_t, std::string>> replies; // the last repeats
        double retryDelay;
        std::size_t sends;
        std::vector<double> waits;
    };
    // Two budgets are at work. The in-progress 409 gets 20 sends with a fixed 1.2 s between them,
    // hence 19 waits. A 500 or 503 without a provider code gets 3 sends, and its wait grows with
    // the failures: 0.5 s, then 1.0 s. A delay of 0 removes the waits but not the sends.
    const std::vector<Row> rows{
        {"in progress twenty times", {{409, inProgress}}, 0.5, 20, std::vector<double>(19, 1.2)},
        {"409 with another code", {{409, R"({"error":{"major":"proxy/Other"}})"}}, 0.5, 1, {}},
        {"404", {{404, ""}}, 0.5, 1, {}},
        {"429", {{429, ""}}, 0.5, 1, {}},
        {"503 with a provider code", {{503, R"({"error":{"major":"subsign/Down"}})"}}, 0.5, 1, {}},
        {"503 three times", {{503, ""}}, 0.5, 3, {0.5, 1.0}},
        {"500 with a body that is not JSON", {{500, "<html>"}}, 0.5, 3, {0.5, 1.0}},
        {"503 then success", {{503, ""}, {200, "{}"}}, 0.5, 2, {0.5}},
        {"no retry delay", {{503, ""}}, 0, 3, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new clock for each row keeps durations() to the waits of that row.
        const VirtualTime clock;
        ScriptedTransport transport;
        for (const auto& [status, body] : row.replies)
            transport.reply(signPath, status, body);
        const auto reply = sendSigningRequest(signRequest(), transport, row.retryDelay, 1.2, 60);
        // Running out of retries throws nothing: the last reply goes back to the caller with its
        // status.
        EXPECT_EQ(reply.status, row.replies.back().first);
        EXPECT_EQ(transport.sent().size(), row.sends);
        expectNear(clock.durations(), row.waits);
    }
}

TEST(RetryPolicy, TransportFailuresInTheForeground)
{
    const VirtualTime clock;
    ScriptedTransport transport;
    transport.fail(signPath, ProxyError::transport("one"))
        .fail(signPath, ProxyError::transport("two"))
        .fail(signPath, ProxyError::transport("three"));
    // EXPECT_THROW would check the type alone. The catch also shows that the error of the third
    // and last send is reported, not that of the first.
    try {
        (void)sendSigningRequest(signRequest(), transport, 0.5, 1.2, 60);
        ADD_FAILURE() << "no error";
    } catch (const ProxyError& error) {
        EXPECT_EQ(error, ProxyError::transport("three"));
    }
    EXPECT_EQ(transport.sent().size(), 3u);
    expectNear(clock.durations(), {0.5, 1.0});
    // Whatever the transport throws passes on unchanged.
    ScriptedTransport odd;
    odd.then(signPath, std::make_exception_ptr(std::runtime_error("odd")));
    EXPECT_THROW((void)sendSigningRequest(signRequest(), odd, 0.5, 1.2, 60), std::runtime_error);
}

TEST(RetryPolicy, InTheBackgroundRetriesUncountedForTheWindow)
{
    const Background background([] { return true; });
    for (const bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "transport failures" : "server errors");
        const VirtualTime clock;
        ScriptedTransport transport;
        if (failing)
            transport.fail(signPath, ProxyError::transport("down"));
        else
            transport.reply(signPath, 503, "");
        if (failing) {
            EXPECT_THROW((void)sendSigningRequest(signRequest(), transport, 0.5, 1.2, 60),
                         ProxyError);
        } else {
            EXPECT_EQ(sendSigningRequest(signRequest(), transport, 0.5, 1.2, 60).status, 503);
        }
        // While less than 60 s have passed, failures in the background are retried 1 s apart and
        // not counted. The send at 60 s is the first counted one, so the usual waits of 0.5 s and
        // 1.0 s follow and give sends at 60.5 s and 61.5 s.
        auto expected = counting(0, 1, 61);
        expected.push_back(60.5);
        expected.push_back(61.5);
        expectNear(transport.sendTimes(), expected);
    }
    // Without a retry delay only the cost of each send moves time on.
    for (const bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "r = 0, transport failures" : "r = 0, server errors");
        VirtualTime clock;
        ScriptedTransport transport;
        transport.chargePerSend(clock, 0.1);
        if (failing)
            transport.fail(signPath, ProxyError::transport("down"));
        else
            transport.reply(signPath, 503, "");
        try {
            (void)sendSigningRequest(signRequest(), transport, 0, 1.2, 60);
        } catch (const ProxyError&) {
        }
        // Send n ends at n * 0.1 s. The first 599 end inside the window and are not counted; the
        // 600th ends at 60 s and is the first of three counted sends, so 599 + 3 = 602.
        EXPECT_EQ(transport.sent().size(), 602u);
        EXPECT_TRUE(clock.durations().empty());
    }
}

TEST(RetryPolicy, BackgroundedBeforeTheSendOnly)
{
    // The hook answers true before each send and false after it.
    bool next = true;
    // The hook refers to next, which has to be declared before the guard so that it outlives the
    // hook.
    const Background background([&] {
        const bool answer = next;
        next = !next;
        return answer;
    });
    {
        const VirtualTime clock;
        ScriptedTransport transport;
        transport.fail(signPath, ProxyError::transport("down")).reply(signPath, 200, "{}");
        EXPECT_EQ(sendSigningRequest(signRequest(), transport, 0.5, 1.2, 60).status, 200);
        // 1.0 s is the uncounted background wait; a first counted retry would wait 0.5 s. After a
        // lost exchange the answer given before the send is enough.
        expectNear(clock.durations(), {1.0});
    }
    // Brings the alternation back in step, however often the first case asked the hook.
    next = true;
    {
        // A server error asks only now, which says foreground: a counted retry.
        const VirtualTime clock;
        ScriptedTransport transport;
        transport.reply(signPath, 503, "").reply(signPath, 200, "{}");
        EXPECT_EQ(sendSigningRequest(signRequest(), transport, 0.5, 1.2, 60).status, 200);
        expectNear(clock.durations(), {0.5});
    }
}

TEST(RetryPolicy, Cancellation)
{
    const VirtualTime clock;
    {
        std::stop_source source;
        source.request_stop();
        const CancellationScope scope(source.get_token());
        ScriptedTransport transport;
        transport.reply(signPath, 200, "{}");
        EXPECT_THROW((void)sendSigningRequest(signRequest(), transport, 0.5, 1.2, 60),
                     CancellationError);
        EXPECT_TRUE(transport.sent().empty());
    }
    {
        std::stop_source source;
        const CancellationScope scope(source.get_token());
        ScriptedTransport transport;
        int sends = 0;
        // The stop arrives during the second send, whose 503 would otherwise lead to a third. The
        // call then throws instead of handing back that 503.
        transport.then(signPath, [&](const ProxyHTTPRequest&) {
            if (++sends == 2) source.request_stop();
            return ProxyHTTPResponse{503, {}};
        });
        EXPECT_THROW((void)sendSigningRequest(signRequest(), transport, 0.5, 1.2, 60),
                     CancellationError);
        EXPECT_EQ(sends, 2);
    }
    {
        std::stop_source source;
        const CancellationScope scope(source.get_token());
        ScriptedTransport transport;
        // The stop and a transport failure meet in one send, and the transport error takes
        // precedence over CancellationError.
        transport.then(signPath, [&](const ProxyHTTPRequest&) -> ProxyHTTPResponse {
            source.request_stop();
            throw ProxyError::transport("cut");
        });
        try {
            (void)sendSigningRequest(signRequest(), transport, 0.5, 1.2, 60);
            ADD_FAILURE() << "no error";
        } catch (const ProxyError& error) {
            EXPECT_EQ(error, ProxyError::transport("cut"));
        }
    }
}

TEST(RetryPolicy, ForegroundResumeEndsTheWaitAtOnce)
{
    ScriptedTransport transport;
    transport.fail(signPath, ProxyError::transport("down")).reply(signPath, 200, "{}");
    std::promise<std::int64_t> result;
    auto status = result.get_future();
    // Declared after the transport and the promise, so the destructor joins the thread before
    // either is destroyed, even when an ASSERT below returns early.
    std::jthread caller([&] {
        result.set_value(sendSigningRequest(signRequest(), transport, 30, 1.2, 60).status);
    });
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // The notice may go out only once the call is registered as waiting, or there would be no wait
    // for it to end.
    while (Detail::wakeWaiterCount() != 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    ASSERT_EQ(Detail::wakeWaiterCount(), 1u);
    SubsignCMSSource::notifyForegroundResume();
    // 10 s is well below the retry delay of 30 s, so a ready result means that the notice ended
    // the wait, not the passing of time.
    ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(status.get(), 200);
    EXPECT_EQ(transport.sent().size(), 2u);
}
