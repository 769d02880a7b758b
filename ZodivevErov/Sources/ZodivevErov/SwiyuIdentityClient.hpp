#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "ZodivevErov/ProxyTransport.hpp"
#include "ZodivevErov/UUID.hpp"

// Starting an identity verification with the swiyu wallet through the remote signing proxy, and
// reading how it stands. One call is one exchange: no retries, and every failure is a
// SwiyuIdentityError.
namespace ZodivevErov {

enum class SwiyuVerificationState { pending, verified, rejected, expired, failed, bound };

[[nodiscard]] std::string_view rawValue(SwiyuVerificationState state) noexcept;
// Exact, case-sensitive match; absent for any other text.
[[nodiscard]] std::optional<SwiyuVerificationState>
swiyuVerificationStateFromRawValue(std::string_view text) noexcept;

struct SwiyuVerificationView {
    std::string verificationId; // never empty when read from a reply
    SwiyuVerificationState state = SwiyuVerificationState::pending;
    std::optional<std::chrono::sys_seconds> expiresAt;
    friend bool operator==(const SwiyuVerificationView&, const SwiyuVerificationView&) = default;
};

// What the identity calls throw. The user's text for each case is SwiyuIdentityFlow::message.
class SwiyuIdentityError : public std::exception {
public:
    enum class Kind {
        unavailable,
        malformed,
        notConfigured,
        unauthorized,
        operationUsed,
        notFound
    };

    [[nodiscard]] static SwiyuIdentityError unavailable(std::string detail);
    [[nodiscard]] static SwiyuIdentityError malformed(std::string detail);
    [[nodiscard]] static SwiyuIdentityError notConfigured();
    [[nodiscard]] static SwiyuIdentityError unauthorized();
    [[nodiscard]] static SwiyuIdentityError operationUsed();
    [[nodiscard]] static SwiyuIdentityError notFound();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The detail of unavailable and malformed; empty for the other cases.
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    // For logs: the case's name, then the detail when there is one.
    [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const SwiyuIdentityError& a, const SwiyuIdentityError& b)
    {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    SwiyuIdentityError(Kind kind, std::string detail);
    Kind kind_;
    std::string detail_;
    std::string text_;
};

class SwiyuIdentityClient {
public:
    enum class Mode { named, age };

    // One trailing "/" of `baseURL` is dropped.
    SwiyuIdentityClient(std::string baseURL, std::string bearer,
                        std::shared_ptr<ProxyTransport> transport);

    // Starts a verification for the operation: its view, and the deep link that opens the
    // wallet (a text whose scheme is "swiyu-verify").
    [[nodiscard]] std::pair<SwiyuVerificationView, std::string> start(const UUID& operationId,
                                                                      Mode mode) const;
    // How the verification stands now.
    [[nodiscard]] SwiyuVerificationView poll(std::string_view verificationId) const;

    // A verification object of a reply (null when the member was missing).
    [[nodiscard]] static SwiyuVerificationView view(const nlohmann::json& value);

    [[nodiscard]] const std::string& baseURL() const noexcept { return baseURL_; }

private:
    [[nodiscard]] nlohmann::json send(const std::string& method, const std::string& path,
                                      std::optional<Bytes> body,
                                      const SwiyuIdentityError& notFound) const;

    std::string baseURL_;
    std::string bearer_;
    std::shared_ptr<ProxyTransport> transport_;
};

} // namespace ZodivevErov
