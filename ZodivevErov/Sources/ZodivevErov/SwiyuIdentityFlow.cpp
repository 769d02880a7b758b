/*
 * Drives the identity step by matching each event against the current state. The usual path is
 * Begin, Started, Polled: the flow asks for a start, then for the wallet to be opened, and settle
 * turns the view that is no longer pending into a final state. Resumed asks for a poll, whose
 * result comes back as Polled or Error. Once verified, identityOperationId gives out the operation
 * until it expires, is consumed or is refused.
 */
#include "ZodivevErov/SwiyuIdentityFlow.hpp"

namespace ZodivevErov {

namespace {

// Joins the lambdas into one visitor, so std::visit picks the handler by event type and an event
// without a matching handler does not compile.
template <class... Cases> struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases> Overloaded(Cases...) -> Overloaded<Cases...>;

} // namespace

SwiyuIdentityFlow::Effect SwiyuIdentityFlow::handle(const Event& event) noexcept
{
    using Kind = SwiyuIdentityError::Kind;
    // These pointers look into state_ and are invalid once it is assigned, so handlers read what
    // they need first.
    auto* const starting = std::get_if<Starting>(&state_);
    auto* const awaiting = std::get_if<AwaitingWallet>(&state_);
    const bool verified = std::holds_alternative<Verified>(state_);

    return std::visit(
        Overloaded{
            [&](const Begin& begin) -> Effect {
                // A running attempt is not restarted. Unavailable also ignores Begin, and only
                // Cancel leaves it. From Verified, Begin drops the earlier verification.
                if (starting || awaiting || std::holds_alternative<Unavailable>(state_))
                    return None{};
                state_ = Starting{begin.operationId};
                return Start{begin.operationId};
            },
            [&](const Started& started) -> Effect {
                if (!starting) return None{};
                // An already decided verification skips the wallet and settles at once.
                if (started.view.state != SwiyuVerificationState::pending)
                    return settle(starting->operationId, started.view);
                const UUID operation = starting->operationId;
                state_ = AwaitingWallet{operation, started.view.verificationId, started.deeplink,
                                        started.view.expiresAt};
                return OpenWallet{started.deeplink};
            },
            [&](const Polled& polled) -> Effect {
                // A reply for another verification id, for instance from a cancelled attempt, must
                // not settle this one. A pending reply leaves the stored state as it is, expiry
                // included.
                if (!awaiting || polled.view.verificationId != awaiting->verificationId ||
                    polled.view.state == SwiyuVerificationState::pending)
                    return None{};
                SwiyuVerificationView merged = polled.view;
                // A poll reply may lack the expiry; the one from the start then still limits how
                // long the result is usable.
                if (!merged.expiresAt) merged.expiresAt = awaiting->expiresAt;
                return settle(awaiting->operationId, merged);
            },
            [&](const Error& failure) -> Effect {
                if (!starting && !awaiting) return None{};
                const Kind kind = failure.error.kind();
                // The proxy may be back by the next resume: the wallet step goes on.
                if (kind == Kind::unavailable && awaiting) return None{};
                // Reached from either waiting state. An unavailable error during Starting ends in
                // Failed, as there is no verification to poll yet.
                if (kind == Kind::notConfigured)
                    state_ = Unavailable{};
                else
                    state_ = Failed{message(failure.error)};
                return None{};
            },
            [&](const Resumed&) -> Effect {
                if (!awaiting) return None{};
                return Poll{awaiting->verificationId};
            },
            [&](const ReopenWallet&) -> Effect {
                if (!awaiting) return None{};
                return OpenWallet{awaiting->deeplink};
            },
            [&](const Consumed&) -> Effect {
                // After this identityOperationId gives nothing, so the same verification is not
                // offered for a second signature.
                if (verified) state_ = Idle{};
                return None{};
            },
            [&](const SignRefused&) -> Effect {
                if (verified) state_ = Expired{};
                return None{};
            },
            [&](const Cancel&) -> Effect {
                // Accepted in every state. A Started that arrives afterwards finds no Starting
                // state and is ignored, unless a new Begin came first.
                state_ = Idle{};
                return None{};
            },
        },
        event);
}

// operationId may refer into state_. The new Verified value is built completely before the
// assignment replaces the old state, so the reference is still valid when it is read.
SwiyuIdentityFlow::Effect SwiyuIdentityFlow::settle(const UUID& operationId,
                                                    const SwiyuVerificationView& view)
{
    switch (view.state) {
    case SwiyuVerificationState::verified: state_ = Verified{operationId, view.expiresAt}; break;
    case SwiyuVerificationState::rejected: state_ = Rejected{}; break;
    case SwiyuVerificationState::expired: state_ = Expired{}; break;
    case SwiyuVerificationState::failed: state_ = Failed{"verification failed"}; break;
    case SwiyuVerificationState::bound: state_ = Failed{"verification already used"}; break;
    case SwiyuVerificationState::pending: break;
    }
    return None{};
}

std::optional<UUID>
SwiyuIdentityFlow::identityOperationId(std::chrono::sys_seconds now) const noexcept
{
    const auto* verified = std::get_if<Verified>(&state_);
    // The limit itself is too late: with usableUntil at 1000, a now of 999 gives the operation and
    // 1000 gives nothing.
    if (!verified || (verified->usableUntil && now >= *verified->usableUntil)) return std::nullopt;
    return verified->operationId;
}

std::string SwiyuIdentityFlow::message(const SwiyuIdentityError& error)
{
    using Kind = SwiyuIdentityError::Kind;
    switch (error.kind()) {
    case Kind::unavailable: return "service unavailable: " + error.detail();
    // Shows the detail alone, which can be the message text of the proxy's reply.
    case Kind::malformed: return error.detail();
    case Kind::notConfigured: return "swiyu is not available";
    case Kind::unauthorized: return "sign in again";
    case Kind::operationUsed: return "verification already started";
    case Kind::notFound: return "verification not found";
    }
    return {};
}

} // namespace ZodivevErov
