/*
 * Sends one proxy request through the platform's HTTP exchange and turns the outcome into a
 * response or an exception. send() checks the URL before anything goes out, then passes on the
 * request with its time limit and cancellation callback. When no status comes back, the failure
 * kind selects the exception; a non-zero status, an HTTP error such as 500 included, is returned
 * for the caller to judge.
 */
#include <cmath>

#include "Platform/Http.hpp"
#include "ZodivevErov/Cancellation.hpp"
#include "ZodivevErov/ProxyTransport.hpp"

namespace ZodivevErov {

namespace {

// The whole exchange's limit: 0, negative, NaN or infinite mean the usual 60 s.
std::chrono::milliseconds exchangeLimit(double seconds)
{
    constexpr double thirtyDays = 30.0 * 24 * 3600;
    if (!std::isfinite(seconds) || seconds <= 0) return std::chrono::seconds(60);
    // Clamping before the multiplication keeps the value within the integer's range, and rounding
    // up keeps a tiny limit from becoming 0: 0.0004 s gives 1 ms.
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(std::ceil(std::min(seconds, thirtyDays) * 1000)));
}

} // namespace

ProxyHTTPResponse URLSessionProxyTransport::send(const ProxyHTTPRequest& request)
{
    // Plain http would carry the bearer token in clear: only the loopback host may have it.
    if (Platform::checkHttpURL(request.url) == Platform::HttpURLVerdict::refused)
        throw ProxyError::permanentTransport("invalid URL: " + request.url);
    const std::string exchangeName = request.method + " " + request.url;
    const Platform::HttpOutcome outcome = Platform::httpExchange(
        {request.method, request.url, &request.headers, &request.body, exchangeLimit(timeout_),
         extraCAPEM_ ? &*extraCAPEM_ : nullptr, &isCancelled});
    if (!outcome.status) {
        using Platform::HttpFailure;
        if (outcome.failure == HttpFailure::cancelled) throw CancellationError();
        std::string message = exchangeName + ": " + outcome.error;
        if (outcome.failure == HttpFailure::permanent)
            throw ProxyError::permanentTransport(std::move(message));
        throw ProxyError::transport(std::move(message));
    }
    if (*outcome.status == 0) throw ProxyError::transport("no response from " + exchangeName);
    return {*outcome.status, outcome.body};
}

} // namespace ZodivevErov
