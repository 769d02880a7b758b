/*
 * Drives the SwiyuIdentityFlow state machine through its events and checks the state it reaches
 * and the effect it hands back. flowIn brings a new flow into a wanted state by events alone, and
 * the table test then applies one event to each state and looks the outcome up among the listed
 * changes; a pair that is not listed must change nothing. Further tests ask when a verified
 * operation is offered and how errors are worded. The last one joins the flow to a real client and
 * a loopback server, passing each effect to the client and each result back as an event.
 */
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "Support/LoopbackServer.hpp"
#include "ZodivevErov/SwiyuIdentityFlow.hpp"

using namespace ZodivevErov;
using namespace TestSupport;
using namespace std::chrono;
using Flow = SwiyuIdentityFlow;

namespace {

// A prepared flow runs `op`, while the Begin event of the table carries `other`, so a result tells
// whether the event replaced the running operation.
const UUID op = *UUID::parse("11111111-2222-4333-8444-555555555555");
const UUID other = *UUID::parse("66666666-7777-4888-9999-aaaaaaaaaaaa");
// Noon UTC on 1 March 2025, and U one hour later. Prepared states end at T and the table's events
// bring U, so an outcome shows which of the two ends was kept.
const sys_seconds T = sys_days(year(2025) / 3 / 1) + hours(12);
const sys_seconds U = T + hours(1);
const std::string deepLink = "swiyu-verify://v";

// Without a third argument the view has no expiry, which the flow treats differently from one that
// has it.
SwiyuVerificationView viewOf(std::string id, SwiyuVerificationState state,
                             std::optional<sys_seconds> expiresAt = std::nullopt)
{
    return {std::move(id), state, expiresAt};
}

// A flow standing in `state`, reached through events only.
Flow flowIn(const Flow::State& state)
{
    Flow flow;
    // Begin has to come first: Started is ignored by a flow that is not starting.
    const auto toAwaiting = [&](std::optional<sys_seconds> expiry) {
        flow.handle(Flow::Begin{op});
        flow.handle(
            Flow::Started{viewOf("v-1", SwiyuVerificationState::pending, expiry), deepLink});
    };
    // Each branch sends the shortest run of events that leads to its state. Idle has no branch,
    // since a new flow is idle already.
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Flow::Starting>) {
                flow.handle(Flow::Begin{s.operationId});
            } else if constexpr (std::is_same_v<S, Flow::AwaitingWallet>) {
                // Only the expiry is taken from the wanted state. Its operation, id and link must
                // be `op`, "v-1" and `deepLink`, or the comparison at the end fails.
                toAwaiting(s.expiresAt);
            } else if constexpr (std::is_same_v<S, Flow::Verified>) {
                // A start that comes back verified skips the wallet, and the view's expiry becomes
                // usableUntil.
                flow.handle(Flow::Begin{s.operationId});
                flow.handle(Flow::Started{
                    viewOf("v-1", SwiyuVerificationState::verified, s.usableUntil), deepLink});
            } else if constexpr (std::is_same_v<S, Flow::Failed>) {
                flow.handle(Flow::Begin{op});
                // The text of a malformed error becomes the failure message unchanged, so this
                // reaches Failed with whatever message is wanted.
                flow.handle(Flow::Error{SwiyuIdentityError::malformed(s.message)});
            } else if constexpr (std::is_same_v<S, Flow::Rejected>) {
                toAwaiting(T);
                flow.handle(Flow::Polled{viewOf("v-1", SwiyuVerificationState::rejected)});
            } else if constexpr (std::is_same_v<S, Flow::Expired>) {
                toAwaiting(T);
                flow.handle(Flow::Polled{viewOf("v-1", SwiyuVerificationState::expired)});
            } else if constexpr (std::is_same_v<S, Flow::Unavailable>) {
                flow.handle(Flow::Begin{op});
                // notConfigured leads to Unavailable, unlike the malformed error above, which
                // leads to Failed.
                flow.handle(Flow::Error{SwiyuIdentityError::notConfigured()});
            }
        },
        state);
    // Guards the tests that build on this: if the events lead elsewhere, the mismatch is reported
    // here and not only as a puzzling outcome later.
    EXPECT_EQ(flow.state(), state);
    return flow;
}

} // namespace

// Crosses 8 states with 19 events, 152 pairs in all. `changes` lists 31 of them; the other 121
// must keep the state and give no effect, so a new state or event is checked against everything
// else as soon as it is added to its list.
TEST(SwiyuIdentityFlow, EveryStateAgainstEveryEvent)
{
    using S = SwiyuVerificationState;
    const std::vector<std::pair<std::string, Flow::State>> states{
        {"starting", Flow::Starting{op}},
        {"awaiting", Flow::AwaitingWallet{op, "v-1", deepLink, T}},
        {"verified", Flow::Verified{op, T}},
        {"failed", Flow::Failed{"earlier"}},
        {"idle", Flow::Idle{}},
        {"rejected", Flow::Rejected{}},
        {"expired", Flow::Expired{}},
        {"unavailable", Flow::Unavailable{}},
    };
    // The ids matter: "v-1" is the one the awaiting flow waits for, "v-2" is new from a start, and
    // "v-9" belongs to no flow, so its verified view must be ignored. The pending poll carries U,
    // yet the awaiting state must keep T.
    const std::vector<std::pair<std::string, Flow::Event>> events{
        {"begin", Flow::Begin{other}},
        {"started pending", Flow::Started{viewOf("v-2", S::pending, U), deepLink}},
        {"started verified", Flow::Started{viewOf("v-2", S::verified, U), deepLink}},
        {"started bound", Flow::Started{viewOf("v-2", S::bound), deepLink}},
        {"polled verified, no expiry", Flow::Polled{viewOf("v-1", S::verified)}},
        {"polled verified with expiry", Flow::Polled{viewOf("v-1", S::verified, U)}},
        {"polled failed", Flow::Polled{viewOf("v-1", S::failed)}},
        {"polled rejected", Flow::Polled{viewOf("v-1", S::rejected)}},
        {"polled pending", Flow::Polled{viewOf("v-1", S::pending, U)}},
        {"polled other id", Flow::Polled{viewOf("v-9", S::verified)}},
        {"error unavailable", Flow::Error{SwiyuIdentityError::unavailable("HTTP 503")}},
        {"error not configured", Flow::Error{SwiyuIdentityError::notConfigured()}},
        {"error operation used", Flow::Error{SwiyuIdentityError::operationUsed()}},
        {"error unauthorized", Flow::Error{SwiyuIdentityError::unauthorized()}},
        {"resumed", Flow::Resumed{}},
        {"reopen wallet", Flow::ReopenWallet{}},
        {"consumed", Flow::Consumed{}},
        {"sign refused", Flow::SignRefused{}},
        {"cancel", Flow::Cancel{}},
    };
    struct Outcome {
        Flow::State state;
        Flow::Effect effect;
    };
    const Flow::Effect none = Flow::None{};
    std::map<std::pair<std::string, std::string>, Outcome> changes;
    // Begin is taken from the states where nothing is under way. Starting and awaiting ignore it,
    // so a second Begin cannot displace a running operation, and unavailable ignores it too.
    for (const char* s : {"verified", "failed", "idle", "rejected", "expired"})
        changes.insert_or_assign({s, "begin"}, Outcome{Flow::Starting{other}, Flow::Start{other}});
    changes.insert_or_assign(
        {"starting", "started pending"},
        Outcome{Flow::AwaitingWallet{op, "v-2", deepLink, U}, Flow::OpenWallet{deepLink}});
    // No wallet is opened when the start is already verified, and none for a bound view, which
    // counts as used and fails.
    changes.insert_or_assign({"starting", "started verified"},
                             Outcome{Flow::Verified{op, U}, none});
    changes.insert_or_assign({"starting", "started bound"},
                             Outcome{Flow::Failed{"verification already used"}, none});
    // A verified poll without an expiry keeps the T known from the start; one that brings U
    // replaces it.
    changes.insert_or_assign({"awaiting", "polled verified, no expiry"},
                             Outcome{Flow::Verified{op, T}, none});
    changes.insert_or_assign({"awaiting", "polled verified with expiry"},
                             Outcome{Flow::Verified{op, U}, none});
    changes.insert_or_assign({"awaiting", "polled failed"},
                             Outcome{Flow::Failed{"verification failed"}, none});
    changes.insert_or_assign({"awaiting", "polled rejected"}, Outcome{Flow::Rejected{}, none});
    // Listed for starting alone. While the wallet is awaited, an unavailable service changes
    // nothing, so one failed poll does not end the session and a later Resumed can poll again.
    changes.insert_or_assign({"starting", "error unavailable"},
                             Outcome{Flow::Failed{"service unavailable: HTTP 503"}, none});
    // These three errors end the session in either state, since another poll would not help.
    for (const char* s : {"starting", "awaiting"}) {
        changes.insert_or_assign({s, "error not configured"}, Outcome{Flow::Unavailable{}, none});
        changes.insert_or_assign({s, "error operation used"},
                                 Outcome{Flow::Failed{"verification already started"}, none});
        changes.insert_or_assign({s, "error unauthorized"},
                                 Outcome{Flow::Failed{"sign in again"}, none});
    }
    // The state stays the same, but the pair still needs an entry because the effect is not None.
    changes.insert_or_assign(
        {"awaiting", "resumed"},
        Outcome{Flow::AwaitingWallet{op, "v-1", deepLink, T}, Flow::Poll{"v-1"}});
    changes.insert_or_assign(
        {"awaiting", "reopen wallet"},
        Outcome{Flow::AwaitingWallet{op, "v-1", deepLink, T}, Flow::OpenWallet{deepLink}});
    // Both events end a verified operation, so it is no longer offered: once consumed the flow is
    // idle, and after a refused signature it is expired.
    changes.insert_or_assign({"verified", "consumed"}, Outcome{Flow::Idle{}, none});
    changes.insert_or_assign({"verified", "sign refused"}, Outcome{Flow::Expired{}, none});
    // Cancel leads to idle from each state, and it is the one event in this table that leaves
    // unavailable.
    for (const auto& [stateName, state] : states)
        changes.insert_or_assign({stateName, "cancel"}, Outcome{Flow::Idle{}, none});

    for (const auto& [stateName, state] : states)
        for (const auto& [eventName, event] : events) {
            SCOPED_TRACE(stateName + " + " + eventName);
            // A new flow for each pair, so that no event sees what an earlier one left behind.
            Flow flow = flowIn(state);
            const Flow::Effect effect = flow.handle(event);
            const auto change = changes.find({stateName, eventName});
            if (change == changes.end()) {
                EXPECT_EQ(flow.state(), state);
                EXPECT_EQ(effect, none);
            } else {
                EXPECT_EQ(flow.state(), change->second.state);
                EXPECT_EQ(effect, change->second.effect);
            }
        }
}

TEST(SwiyuIdentityFlow, OperationIsOfferedStrictlyBeforeItsEnd)
{
    // A flow that never began has nothing to offer, whatever the time.
    EXPECT_EQ(Flow().identityOperationId(T), std::nullopt);
    const Flow until = flowIn(Flow::Verified{op, T});
    // The end itself is excluded: one second before T the operation is offered, at T it is not.
    EXPECT_EQ(until.identityOperationId(T - seconds(1)), op);
    EXPECT_EQ(until.identityOperationId(T), std::nullopt);
    // Without an end the operation stays on offer, here still after ten years.
    const Flow always = flowIn(Flow::Verified{op, std::nullopt});
    EXPECT_EQ(always.identityOperationId(T + years(10)), op);
    // Asked an hour before T, so the time cannot be the reason that nothing is offered: only a
    // verified flow offers its operation.
    for (const Flow::State& state : {Flow::State(Flow::Starting{op}),
                                     Flow::State(Flow::AwaitingWallet{op, "v-1", deepLink, T}),
                                     Flow::State(Flow::Failed{"x"}), Flow::State(Flow::Expired{})})
        EXPECT_EQ(flowIn(state).identityOperationId(T - hours(1)), std::nullopt);
}

TEST(SwiyuIdentityFlow, Messages)
{
    using E = SwiyuIdentityError;
    // Only unavailable adds words to its detail; malformed passes its detail through, and the
    // others have a fixed text. The table test expects several of these same texts inside Failed.
    EXPECT_EQ(Flow::message(E::unavailable("HTTP 503")), "service unavailable: HTTP 503");
    EXPECT_EQ(Flow::message(E::malformed("odd reply")), "odd reply");
    EXPECT_EQ(Flow::message(E::notConfigured()), "swiyu is not available");
    EXPECT_EQ(Flow::message(E::unauthorized()), "sign in again");
    EXPECT_EQ(Flow::message(E::operationUsed()), "verification already started");
    EXPECT_EQ(Flow::message(E::notFound()), "verification not found");
}

// The host's loop against a proxy on the loopback interface: each effect is carried out with
// the client and its outcome handed back as an event.
TEST(SwiyuIdentityFlow, SessionAgainstALoopbackProxy)
{
    int polls = 0;
    LoopbackServer server(LoopbackServer::Security::plain, [&](const LoopbackServer::Received& r) {
        LoopbackServer::Reply reply;
        // The counter moves only on a GET, because the test for POST comes first and cuts the rest
        // short. The first poll counts 1 and is pending, the second counts 2 and is verified.
        const std::string state = r.method == "POST" || ++polls < 2 ? "pending" : "verified";
        const std::string view = R"({"verificationId":"v-7","state":")" + state +
                                 R"(","expiresAt":"2025-03-01T12:00:00Z"})";
        reply.body = r.method == "POST" ? R"({"verification":)" + view +
                                              R"(,"deeplink":"swiyu-verify://open?v=7"})"
                                        : R"({"verification":)" + view + "}";
        return reply;
    });
    const SwiyuIdentityClient client(server.baseURL(), "T",
                                     std::make_shared<URLSessionProxyTransport>(5));
    Flow flow;
    std::ostringstream log;
    // Carries out Start and Poll and ignores other effects. It does not call itself on the effect
    // that follows: a wallet to open is only written to the log, and the next step comes from the
    // calls below.
    const auto carryOut = [&](const Flow::Effect& effect) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, Flow::Start>) {
                    log << "start(" << e.operationId.text() << ") ";
                    const auto [view, deeplink] =
                        client.start(e.operationId, SwiyuIdentityClient::Mode::named);
                    log << "-> started ";
                    const auto next = flow.handle(Flow::Started{view, deeplink});
                    log << (std::holds_alternative<Flow::OpenWallet>(next)
                                ? "openWallet(" + std::get<Flow::OpenWallet>(next).deeplink + ") "
                                : "none ");
                } else if constexpr (std::is_same_v<E, Flow::Poll>) {
                    const auto view = client.poll(e.verificationId);
                    log << "poll(" << e.verificationId << ") -> polled " << rawValue(view.state)
                        << " ";
                    // A poll's outcome asks for nothing more, so the returned effect is dropped.
                    flow.handle(Flow::Polled{view});
                }
            },
            effect);
    };
    carryOut(flow.handle(Flow::Begin{op}));
    log << "resumed ";
    // Each Resumed yields one Poll as long as the flow is awaiting. The first finds the view
    // pending and leaves the flow there, which is what lets the second poll again.
    carryOut(flow.handle(Flow::Resumed{}));
    log << "resumed ";
    carryOut(flow.handle(Flow::Resumed{}));
    std::cout << "swiyu session: " << log.str() << "\n";
    EXPECT_EQ(log.str(),
              "start(" + op.text() +
                  ") -> started openWallet(swiyu-verify://open?v=7) resumed poll(v-7) -> "
                  "polled pending resumed poll(v-7) -> polled verified ");
    // The server's expiry, 12:00:00Z on that day, is T.
    EXPECT_EQ(flow.state(), Flow::State(Flow::Verified{op, T}));
    EXPECT_EQ(flow.identityOperationId(T - seconds(1)), op);
}
