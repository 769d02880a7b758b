#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ZodivevErov/Bytes.hpp"

// One blocking HTTP exchange over libcurl. Nothing outside Platform/ includes curl's headers.
namespace Platform {

// Whether an address may carry a bearer token: https anywhere, plain http only to the loopback
// host (127.0.0.0/8, [::1] or "localhost"), where it never leaves the machine.
enum class HttpURLVerdict { refused, remote, loopback };
[[nodiscard]] HttpURLVerdict checkHttpURL(std::string_view url);

struct HttpExchange {
    std::string_view method;
    std::string_view url;
    const std::map<std::string, std::string>* headers = nullptr; // sent as given
    const std::optional<ZodivevErov::Bytes>* body = nullptr;
    std::chrono::milliseconds timeout{60000}; // for the whole exchange
    const std::string* extraCAPEM = nullptr;  // trusted beside the system's authorities
    // Asked on the calling thread at least every 100 ms while the exchange runs; true ends it.
    bool (*cancelled)() = nullptr;
};

// Why an exchange gave no reply: something the same request may get past later (no connection,
// a time-out), something it never will (the address policy, a header that could split the
// request, a peer certificate not trusted), or the caller's cancellation.
enum class HttpFailure { transient, permanent, cancelled };

// The reply (status 0: the server answered nothing), or why there was none.
struct HttpOutcome {
    std::optional<std::int64_t> status;
    ZodivevErov::Bytes body;
    std::string error; // set when status is absent; never holds a header value
    HttpFailure failure = HttpFailure::transient; // when status is absent
};

// The longest reply body accepted; a longer one fails as "reply larger than 32 MiB".
inline constexpr std::size_t maxHttpReplyBytes = 32u << 20;

// Sends the request and waits for the whole reply. No redirect is followed (a 3xx is a reply),
// peers are verified, TLS 1.2 at least, and a loopback address never goes through a proxy. The
// address must have passed checkHttpURL; a header whose name or value could split the request
// is refused before anything is sent.
[[nodiscard]] HttpOutcome httpExchange(const HttpExchange& exchange);

} // namespace Platform
