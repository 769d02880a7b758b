/*
 * Builds the errors of the remote layer and runs the retry loop around a signing request. The
 * named factories pass through one private constructor, which composes the description once;
 * ProxyError::from chooses among them by what a reply contains. The loop in sendSigningRequest
 * sends, sorts the outcome into failure, in-progress reply, server error or final reply, and then
 * either waits and sends again or hands the outcome to the caller.
 */
#include "ZodivevErov/ProxyTransport.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Cancellation.hpp"
#include "ZodivevErov/ProxyRequests.hpp"
#include "ZodivevErov/SubsignCMSSourceDetail.hpp"

namespace ZodivevErov {

namespace {

std::string describe(ProxyError::Kind kind, std::int64_t status, const std::string& major,
                     const std::string& message)
{
    using Kind = ProxyError::Kind;
    switch (kind) {
    case Kind::transport: return "proxy transport error: " + message;
    case Kind::http: return "proxy HTTP " + std::to_string(status) + ": " + message;
    case Kind::proxy: return "proxy error: " + message;
    case Kind::malformed: return "malformed proxy response: " + message;
    case Kind::identity: return "swiyu identity refused: " + message;
    case Kind::rejected: {
        std::string text = major;
        if (!message.empty()) text.append(": ").append(message);
        // An error can arrive in a reply with a success status; naming that status would mislead,
        // so it is mentioned only outside 200 to 299.
        if (status >= 200 && status <= 299) return "proxy error: " + text;
        return "proxy HTTP " + std::to_string(status) + ": " + text;
    }
    case Kind::timedOut: return "timed out waiting for the signature (no step-up approval)";
    case Kind::declined: return "the signer declined the request";
    }
    return {};
}

// A 30 MB error page must not become a 30 MB exception text. The text is valid UTF-8, so a
// cut moved back off continuation bytes leaves whole characters.
std::string clipped(std::string text)
{
    if (text.size() <= ProxyError::maxReplyTextBytes) return text;
    std::size_t end = ProxyError::maxReplyTextBytes;
    // The byte at `end` is the first one dropped, so the cut is good once that byte starts a
    // character. With a three-byte character starting at 1022, `end` goes from 1024 over 1023 to
    // 1022 and the whole character is left out.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

} // namespace

// The description is composed from the members, not from the parameters, which have been moved
// from by then. This relies on description_ being declared after the four members it reads.
ProxyError::ProxyError(Kind kind, std::int64_t status, std::string major, std::string message)
    : kind_(kind), status_(status), major_(std::move(major)), message_(std::move(message)),
      description_(describe(kind_, status_, major_, message_))
{
}

ProxyError ProxyError::transport(std::string message)
{
    return {Kind::transport, 0, {}, std::move(message)};
}

ProxyError ProxyError::permanentTransport(std::string message)
{
    ProxyError error = transport(std::move(message));
    // sendSigningRequest looks at this flag and rethrows such an error after the first attempt.
    error.permanent_ = true;
    return error;
}

const Bytes& ProxyError::replyBody() const noexcept
{
    // A shared empty value gives errors without a body something to refer to. Otherwise the
    // reference is good only as long as some copy of the error keeps the body alive.
    static const Bytes none;
    return replyBody_ ? *replyBody_ : none;
}

ProxyError ProxyError::http(std::int64_t status, std::string message)
{
    return {Kind::http, status, {}, std::move(message)};
}

ProxyError ProxyError::proxy(std::string message)
{
    return {Kind::proxy, 0, {}, std::move(message)};
}

ProxyError ProxyError::malformed(std::string message)
{
    return {Kind::malformed, 0, {}, std::move(message)};
}

ProxyError ProxyError::identity(std::string message)
{
    return {Kind::identity, 0, {}, std::move(message)};
}

ProxyError ProxyError::rejected(std::int64_t status, std::string major, std::string message)
{
    return {Kind::rejected, status, std::move(major), std::move(message)};
}

ProxyError ProxyError::timedOut()
{
    return {Kind::timedOut, 0, {}, {}};
}

ProxyError ProxyError::declined()
{
    return {Kind::declined, 0, {}, {}};
}

std::optional<std::string> ProxyError::major() const
{
    if (kind_ == Kind::rejected) return major_;
    if (kind_ != Kind::identity) return std::nullopt;
    // "identity/Expired: card expired" yields "identity/Expired"; without a ": " the whole message
    // is taken as the head.
    std::string head = message_.substr(0, message_.find(": "));
    if (head.starts_with("identity/")) return head;
    return "identity/Refused";
}

// The code decides first: an "identity/" prefix gives an identity error, any other non-empty code
// a rejection. Only a reply without a code is judged by its status, as a proxy error within 200 to
// 299 and an HTTP error elsewhere.
ProxyError ProxyError::from(std::int64_t status, const nlohmann::json& json, ByteView body)
{
    ProxyError error = [&] {
        const std::string code = ProxyRequests::errorMember(json, "major").value_or("");
        const std::string message =
            clipped(ProxyRequests::errorMember(json, "message").value_or(""));
        if (code.starts_with("identity/"))
            return identity(message.empty() ? code : code + ": " + message);
        if (!code.empty()) return rejected(status, code, message);
        std::string text = message;
        // The raw body stands in for a missing message only when it is valid UTF-8, which clipped
        // needs to find character boundaries.
        if (text.empty() && ASN1::isValidUTF8(body)) text = clipped({body.begin(), body.end()});
        if (status >= 200 && status <= 299) return proxy(text.empty() ? "request failed" : text);
        return http(status, text);
    }();
    error.replyBody_ = std::make_shared<const Bytes>(body.begin(), body.end());
    return error;
}

ProxyHTTPResponse sendSigningRequest(const ProxyHTTPRequest& request, ProxyTransport& transport,
                                     double retryDelay, double inProgressDelay,
                                     double backgroundWindow)
{
    using Detail = SubsignCMSSourceDetail;
    const double r = retryDelay;
    const auto start = Detail::now();
    throwIfCancelled();
    // Background waits have their own bounds: r = 0.5 gives 1 s after a transport failure and 1 s
    // after a server error, r = 3 gives 2 s for both. An r of zero turns both waits off.
    const double transportBackgroundDelay = std::min(std::max(r, 1.0), 2.0);
    const double serverBackgroundDelay = r > 0 ? std::min(2 * r, 2.0) : 0.0;
    const auto window = Detail::sanitized(backgroundWindow);
    const auto withinWindow = [&] { return Detail::now() - start < window; };
    const auto wait = [](double seconds) {
        Detail::waitForWake(Detail::now() + Detail::sanitized(seconds));
    };
    int inProgress = 0;
    int retries = 0;
    // A counted retry: at most two, after r and then 2r.
    const auto mayRetry = [&] {
        // With r = 1 this waits 1 s, then 2 s, and refuses the third time. Transport failures and
        // server errors draw on the same count.
        if (retries >= 2) return false;
        ++retries;
        if (r > 0) wait(retries * r);
        return true;
    };

    for (;;) {
        // Sampled before and after the send, because the host may change state while the call
        // blocks; either one being true excuses a transport failure.
        const bool backgroundedBefore = Detail::appIsBackgrounded();
        std::optional<ProxyHTTPResponse> reply;
        std::exception_ptr failure;
        try {
            reply = transport.send(request);
        } catch (const CancellationError&) {
            // Caught ahead of the general handler, which would otherwise treat a cancellation as a
            // failure worth retrying.
            throw;
        } catch (const ProxyError& error) {
            if (error.isPermanent()) throw;
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }

        if (failure) {
            // Once the caller is cancelled no retry follows, and the failure itself is passed on
            // rather than a CancellationError.
            if (isCancelled()) std::rethrow_exception(failure);
            const bool backgroundedNow = Detail::appIsBackgrounded();
            if ((backgroundedBefore || backgroundedNow) && withinWindow()) {
                if (r > 0) wait(transportBackgroundDelay);
            } else if (!mayRetry()) {
                std::rethrow_exception(failure);
            }
        } else {
            const nlohmann::json json = ProxyRequests::parsedReply(reply->body);
            const std::string code = ProxyRequests::errorMember(json, "major").value_or("");
            if (reply->status == 409 && code == "proxy/RequestInProgress") {
                // Counted apart from the retries. The twentieth such reply is returned as it came,
                // so at most 19 of them lead to another send.
                if (++inProgress >= 20) return std::move(*reply);
                if (inProgressDelay > 0) wait(inProgressDelay);
            } else if (reply->status < 500 || Detail::isProviderCode(code)) {
                // Anything below 500, and a provider's verdict, is the caller's to judge.
                return std::move(*reply);
            } else if (Detail::appIsBackgrounded() && withinWindow()) {
                if (serverBackgroundDelay > 0) wait(serverBackgroundDelay);
            } else if (!mayRetry()) {
                return std::move(*reply);
            }
        }
        // Reached only when another attempt is due, so a cancellation during the wait stops the
        // request from being sent again.
        throwIfCancelled();
    }
}

} // namespace ZodivevErov
