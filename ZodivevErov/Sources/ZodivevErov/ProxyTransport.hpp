#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ZodivevErov/Bytes.hpp"

// The layer under every remote call: one HTTPS exchange with the remote signing proxy, the error
// in which the remote layer reports failures, and the retry policy around the signing endpoint.
namespace ZodivevErov {

struct ProxyHTTPRequest {
    std::string method;                         // "POST", "GET", ...
    std::string url;                            // the proxy's base address and the path
    std::map<std::string, std::string> headers; // sent unchanged
    std::optional<Bytes> body;
};

struct ProxyHTTPResponse {
    std::int64_t status = 0; // the HTTP status
    Bytes body;              // empty when none came
};

// One blocking exchange. Any HTTP status, 4xx and 5xx included, is a successful send; a failure
// means no exchange took place. Implementations are called from any thread.
class ProxyTransport {
public:
    virtual ~ProxyTransport() = default;
    [[nodiscard]] virtual ProxyHTTPResponse send(const ProxyHTTPRequest& request) = 0;
};

// How the remote layer reports failures.
class ProxyError : public std::exception {
public:
    enum class Kind { transport, http, proxy, malformed, identity, rejected, timedOut, declined };

    [[nodiscard]] static ProxyError transport(std::string message);
    // A transport failure that the same request meets on every try (an address the policy
    // refuses, a peer certificate not trusted): the retry policy passes it on at once.
    [[nodiscard]] static ProxyError permanentTransport(std::string message);
    [[nodiscard]] static ProxyError http(std::int64_t status, std::string message);
    [[nodiscard]] static ProxyError proxy(std::string message);
    [[nodiscard]] static ProxyError malformed(std::string message);
    [[nodiscard]] static ProxyError identity(std::string message);
    [[nodiscard]] static ProxyError rejected(std::int64_t status, std::string major,
                                             std::string message);
    [[nodiscard]] static ProxyError timedOut();
    [[nodiscard]] static ProxyError declined();

    // The error a reply stands for. `json` is the body decoded as an object (empty when it was
    // not one), `body` the raw bytes. The text taken from the reply is cut to its first
    // maxReplyTextBytes (at a UTF-8 boundary); the whole body stays in replyBody(). Never fails.
    [[nodiscard]] static ProxyError from(std::int64_t status, const nlohmann::json& json,
                                         ByteView body);

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] std::int64_t status() const noexcept { return status_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] bool isPermanent() const noexcept { return permanent_; }
    // The body of the reply the error was made from; empty for an error not made by from().
    [[nodiscard]] const Bytes& replyBody() const noexcept;

    // The most of a reply's text an error's description carries.
    static constexpr std::size_t maxReplyTextBytes = 1024;

    // The error's text; errorDescription() and what() give the same.
    [[nodiscard]] const std::string& description() const noexcept { return description_; }
    [[nodiscard]] const std::string& errorDescription() const noexcept { return description_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

    // The error code: of an identity refusal (its "identity/..." prefix, else
    // "identity/Refused") or of a rejection; absent for the other cases.
    [[nodiscard]] std::optional<std::string> major() const;

    friend bool operator==(const ProxyError& a, const ProxyError& b)
    {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.major_ == b.major_ &&
               a.message_ == b.message_ && a.permanent_ == b.permanent_;
    }

private:
    ProxyError(Kind kind, std::int64_t status, std::string major, std::string message);

    Kind kind_;
    std::int64_t status_ = 0;
    std::string major_;   // rejected only
    std::string message_; // the text payload; rejected's message
    std::string description_;
    bool permanent_ = false;
    // Shared, so that copies of a thrown error never copy a large page again.
    std::shared_ptr<const Bytes> replyBody_;
};

// The real transport: one blocking HTTPS exchange over libcurl, at most `timeout` seconds in
// all (0, negative, NaN or infinite: 60 s; capped at 30 days). Plain http is allowed only to
// the loopback host. Fails only with ProxyError::transport.
class URLSessionProxyTransport final : public ProxyTransport {
public:
    explicit URLSessionProxyTransport(double timeout, std::optional<std::string> extraCAPEM = {})
        : timeout_(timeout), extraCAPEM_(std::move(extraCAPEM))
    {
    }
    [[nodiscard]] ProxyHTTPResponse send(const ProxyHTTPRequest& request) override;
    [[nodiscard]] double timeout() const noexcept { return timeout_; }

private:
    double timeout_;
    std::optional<std::string> extraCAPEM_; // an authority trusted beside the system's
};

// Sends a signing request under the retry policy: in-progress replies are sent again every
// `inProgressDelay` seconds up to 20 times; server errors and transport failures are retried
// twice (after r, then 2r seconds), and without counting while the host is in the background
// during the first `backgroundWindow` seconds. Returns the reply that ended the policy, whatever
// its status; throws the last transport error, or CancellationError once the caller is
// cancelled. Every wait ends early on a foreground resume.
[[nodiscard]] ProxyHTTPResponse sendSigningRequest(const ProxyHTTPRequest& request,
                                                   ProxyTransport& transport, double retryDelay,
                                                   double inProgressDelay, double backgroundWindow);

} // namespace ZodivevErov
