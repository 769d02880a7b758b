#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "ZodivevErov/SwiyuIdentityClient.hpp"
#include "ZodivevErov/UUID.hpp"

// The swiyu identity step of a signing application as a state machine: the host reports events,
// the flow moves and answers with one effect for the host to carry out. It performs no input or
// output, reads no clock and never fails; one owner drives it.
namespace ZodivevErov {

class SwiyuIdentityFlow {
public:
    // States. The flow's rejected, expired and failed are its own, apart from the view states of
    // the same names; its unavailable (the service is not configured) is apart from the client
    // error unavailable.
    struct Starting {
        UUID operationId;
        friend bool operator==(const Starting&, const Starting&) = default;
    };
    struct AwaitingWallet {
        UUID operationId;
        std::string verificationId;
        std::string deeplink;
        std::optional<std::chrono::sys_seconds> expiresAt;
        friend bool operator==(const AwaitingWallet&, const AwaitingWallet&) = default;
    };
    struct Verified {
        UUID operationId;
        std::optional<std::chrono::sys_seconds> usableUntil;
        friend bool operator==(const Verified&, const Verified&) = default;
    };
    struct Failed {
        std::string message; // for the user
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Rejected {
        friend bool operator==(const Rejected&, const Rejected&) = default;
    };
    struct Expired {
        friend bool operator==(const Expired&, const Expired&) = default;
    };
    struct Unavailable {
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    using State = std::variant<Starting, AwaitingWallet, Verified, Failed, Idle, Rejected, Expired,
                               Unavailable>;

    // Events.
    struct Begin {
        UUID operationId;
        friend bool operator==(const Begin&, const Begin&) = default;
    };
    struct Started {
        SwiyuVerificationView view;
        std::string deeplink;
        friend bool operator==(const Started&, const Started&) = default;
    };
    struct Polled {
        SwiyuVerificationView view;
        friend bool operator==(const Polled&, const Polled&) = default;
    };
    struct Error {
        SwiyuIdentityError error;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Resumed {
        friend bool operator==(const Resumed&, const Resumed&) = default;
    };
    struct ReopenWallet {
        friend bool operator==(const ReopenWallet&, const ReopenWallet&) = default;
    };
    struct Consumed {
        friend bool operator==(const Consumed&, const Consumed&) = default;
    };
    struct SignRefused {
        friend bool operator==(const SignRefused&, const SignRefused&) = default;
    };
    struct Cancel {
        friend bool operator==(const Cancel&, const Cancel&) = default;
    };
    using Event = std::variant<Begin, Started, Polled, Error, Resumed, ReopenWallet, Consumed,
                               SignRefused, Cancel>;

    // Effects.
    struct Start {
        UUID operationId;
        friend bool operator==(const Start&, const Start&) = default;
    };
    struct OpenWallet {
        std::string deeplink;
        friend bool operator==(const OpenWallet&, const OpenWallet&) = default;
    };
    struct Poll {
        std::string verificationId;
        friend bool operator==(const Poll&, const Poll&) = default;
    };
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    using Effect = std::variant<Start, OpenWallet, Poll, None>;

    SwiyuIdentityFlow() = default;

    [[nodiscard]] const State& state() const noexcept { return state_; }

    // Moves the flow; an event that does not fit the state changes nothing and gives None.
    Effect handle(const Event& event) noexcept;

    // The verified operation, while `now` lies strictly before its usableUntil (always without
    // one); absent in every other state.
    [[nodiscard]] std::optional<UUID>
    identityOperationId(std::chrono::sys_seconds now) const noexcept;

    // The user's text for a client error.
    [[nodiscard]] static std::string message(const SwiyuIdentityError& error);

    friend bool operator==(const SwiyuIdentityFlow&, const SwiyuIdentityFlow&) = default;

private:
    // After the verification left pending.
    Effect settle(const UUID& operationId, const SwiyuVerificationView& view);

    State state_ = Idle{};
};

} // namespace ZodivevErov
