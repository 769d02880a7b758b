/*
 * Turns identity calls into HTTP exchanges and their replies into typed views or errors. Both
 * start and poll go through send, which adds the bearer header and maps transport failures and
 * statuses to error kinds, then hand the reply's verification member to view for checking. The
 * name tables near the top tie enum values to text, and the two wire helpers guard what goes into
 * a path and which deep link is accepted. The client changes no member after construction, so
 * calls do not depend on each other.
 */
#include "ZodivevErov/SwiyuIdentityClient.hpp"

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/DateText.hpp"
#include "ZodivevErov/ProxyRequests.hpp"
#include "ZodivevErov/SwiyuIdentityClientDetail.hpp"

namespace ZodivevErov {

namespace {

// Indexed by the enum's numeric value, so the order must match SwiyuVerificationState; these are
// also the exact texts accepted from a reply.
constexpr std::string_view stateNames[] = {"pending", "verified", "rejected",
                                           "expired", "failed",   "bound"};
// Same order as SwiyuIdentityError::Kind, whose value is the index.
constexpr std::string_view errorNames[] = {"unavailable",  "malformed",     "notConfigured",
                                           "unauthorized", "operationUsed", "notFound"};

const char* const viewMissing = "verification view missing id or state";

std::string httpStatus(std::int64_t status)
{
    return "HTTP " + std::to_string(status);
}

// Digits, "+", "-" and "." are allowed from the second character on; the first must be a letter.
bool isSchemeCharacter(char c, bool first)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

} // namespace

std::string_view rawValue(SwiyuVerificationState state) noexcept
{
    return stateNames[static_cast<int>(state)];
}

std::optional<SwiyuVerificationState>
swiyuVerificationStateFromRawValue(std::string_view text) noexcept
{
    for (std::size_t i = 0; i < std::size(stateNames); ++i)
        if (stateNames[i] == text) return static_cast<SwiyuVerificationState>(i);
    return std::nullopt;
}

// text_ is built from the member detail_, because the parameter has already been moved from. This
// relies on detail_ being declared before text_. Kind unavailable with detail "HTTP 503" gives
// "unavailable: HTTP 503"; an empty detail leaves out the colon too.
SwiyuIdentityError::SwiyuIdentityError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)),
      text_(std::string(errorNames[static_cast<int>(kind)]) +
            (detail_.empty() ? std::string() : ": " + detail_))
{
}

SwiyuIdentityError SwiyuIdentityError::unavailable(std::string detail)
{
    return {Kind::unavailable, std::move(detail)};
}

SwiyuIdentityError SwiyuIdentityError::malformed(std::string detail)
{
    return {Kind::malformed, std::move(detail)};
}

SwiyuIdentityError SwiyuIdentityError::notConfigured()
{
    return {Kind::notConfigured, {}};
}

SwiyuIdentityError SwiyuIdentityError::unauthorized()
{
    return {Kind::unauthorized, {}};
}

SwiyuIdentityError SwiyuIdentityError::operationUsed()
{
    return {Kind::operationUsed, {}};
}

SwiyuIdentityError SwiyuIdentityError::notFound()
{
    return {Kind::notFound, {}};
}

std::optional<std::string> SwiyuIdentityClientDetail::encodedPathSegment(std::string_view text)
{
    // Checked before encoding, since percent-encoding would otherwise hide broken byte sequences.
    if (!ASN1::isValidUTF8(ByteText::bytesOf(text))) return std::nullopt;
    // "%" is not in this set, so text that is already encoded is encoded again: "%2F" becomes
    // "%252F".
    static constexpr std::string_view kept = "-._~!$&'()*+,=:@";
    std::string encoded;
    for (const char c : text) {
        const bool alphanumeric =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alphanumeric || kept.find(c) != std::string_view::npos) {
            encoded.push_back(c);
        } else {
            // Works byte by byte, so a two-byte character gives two escapes: bytes C3 A9 become
            // "%C3%A9".
            const auto byte = static_cast<std::uint8_t>(c);
            encoded.push_back('%');
            ByteText::appendUpperHex(encoded, ByteView(&byte, 1));
        }
    }
    return encoded;
}

bool SwiyuIdentityClientDetail::isSwiyuDeepLink(std::string_view link)
{
    const auto colon = link.find(':');
    // Without a colon, or with nothing before it, there is no scheme.
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (std::size_t i = 0; i < colon; ++i)
        if (!isSchemeCharacter(link[i], i == 0)) return false;
    for (std::size_t i = colon + 1; i < link.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(link[i]);
        if (byte <= 0x20 || byte >= 0x7F) return false;
        // Both digits must lie inside the text. In "swiyu-verify:%4" the "%" is at 13 and the size
        // is 15, so 13 + 2 >= 15 rejects it before link[i + 2] is read.
        if (byte == '%' && (i + 2 >= link.size() || !ByteText::hexDigitValue(link[i + 1]) ||
                            !ByteText::hexDigitValue(link[i + 2])))
            return false;
    }
    return ByteText::asciiLowercased(link.substr(0, colon)) == "swiyu-verify";
}

SwiyuIdentityClient::SwiyuIdentityClient(std::string baseURL, std::string bearer,
                                         std::shared_ptr<ProxyTransport> transport)
    : baseURL_(std::move(baseURL)), bearer_(std::move(bearer)), transport_(std::move(transport))
{
    // Paths given to send start with "/", so a kept slash would double it.
    if (baseURL_.ends_with('/')) baseURL_.pop_back();
}

// The caller supplies the error for 404, because its meaning depends on the call: start passes
// notConfigured, poll passes notFound.
nlohmann::json SwiyuIdentityClient::send(const std::string& method, const std::string& path,
                                         std::optional<Bytes> body,
                                         const SwiyuIdentityError& notFound) const
{
    ProxyHTTPRequest request{
        method,
        baseURL_ + path,
        {{"Authorization", "Bearer " + bearer_}, {"Accept", "application/json"}},
        std::move(body)};
    // Looks at request.body, as the parameter has been moved into it. A GET without a body gets no
    // content type.
    if (request.body) request.headers.emplace("Content-Type", "application/json");
    ProxyHTTPResponse response;
    try {
        // Whatever the transport throws becomes unavailable, which SwiyuIdentityFlow tolerates
        // while it waits for the wallet.
        response = transport_->send(request);
    } catch (const ProxyError& error) {
        throw SwiyuIdentityError::unavailable(error.description());
    } catch (const std::exception& error) {
        throw SwiyuIdentityError::unavailable(error.what());
    } catch (...) {
        throw SwiyuIdentityError::unavailable("unknown transport failure");
    }
    // Parsed before the status is looked at, since error replies also carry members that are read
    // below.
    const nlohmann::json reply = ProxyRequests::parsedReply(response.body);
    const std::int64_t status = response.status;
    if (status >= 200 && status <= 299) return reply;
    if (status == 401) throw SwiyuIdentityError::unauthorized();
    if (status == 404) throw notFound;
    // A 409 with another major code, or none, falls through to malformed at the end.
    if (status == 409) {
        const auto code = ProxyRequests::errorMember(reply, "major");
        if (code == "identity/OperationUsed") throw SwiyuIdentityError::operationUsed();
        if (code == "identity/NotConfigured") throw SwiyuIdentityError::notConfigured();
    }
    if (status >= 500 && status <= 599) throw SwiyuIdentityError::unavailable(httpStatus(status));
    // Takes the remaining statuses, such as 400 or an unfollowed 302. The reply's own message is
    // preferred; without one the detail is, for example, "HTTP 400".
    throw SwiyuIdentityError::malformed(
        ProxyRequests::errorMember(reply, "message").value_or(httpStatus(status)));
}

std::pair<SwiyuVerificationView, std::string> SwiyuIdentityClient::start(const UUID& operationId,
                                                                         Mode mode) const
{
    // Two ASCII members: serialising cannot fail.
    const std::string body = nlohmann::json{{"operationId", operationId.text()},
                                            {"mode", mode == Mode::age ? "age" : "named"}}
                                 .dump();
    const nlohmann::json reply = send("POST", "/v1/identity/swiyu", Bytes(body.begin(), body.end()),
                                      SwiyuIdentityError::notConfigured());
    // find gives end() on a reply that is not an object, so such a reply reaches view as null and
    // is reported as malformed.
    const auto verification = reply.find("verification");
    SwiyuVerificationView result =
        view(verification == reply.end() ? nlohmann::json() : *verification);
    const auto link = reply.find("deeplink");
    // The type test must come before get_ref, which throws a JSON error on a value that is not a
    // string. The link is checked here because the flow later passes it on to be opened as it is.
    if (link == reply.end() || !link->is_string() ||
        !SwiyuIdentityClientDetail::isSwiyuDeepLink(link->get_ref<const std::string&>()))
        throw SwiyuIdentityError::malformed("start response has no swiyu deeplink");
    return {std::move(result), link->get<std::string>()};
}

SwiyuVerificationView SwiyuIdentityClient::poll(std::string_view verificationId) const
{
    const auto encoded = SwiyuIdentityClientDetail::encodedPathSegment(verificationId);
    // An id that is not valid UTF-8 is answered as notFound without sending a request.
    if (!encoded) throw SwiyuIdentityError::notFound();
    const nlohmann::json reply =
        send("GET", "/v1/identity/swiyu/" + *encoded, std::nullopt, SwiyuIdentityError::notFound());
    const auto verification = reply.find("verification");
    return view(verification == reply.end() ? nlohmann::json() : *verification);
}

// Shared by start and poll, so both apply the same rules: an object with a non-empty string id and
// a known string state. Each breach gives the same malformed detail.
SwiyuVerificationView SwiyuIdentityClient::view(const nlohmann::json& value)
{
    if (!value.is_object()) throw SwiyuIdentityError::malformed(viewMissing);
    const auto id = value.find("verificationId");
    const auto state = value.find("state");
    if (id == value.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
        state == value.end() || !state->is_string())
        throw SwiyuIdentityError::malformed(viewMissing);
    const auto known = swiyuVerificationStateFromRawValue(state->get_ref<const std::string&>());
    // A state name outside the table is refused instead of being taken as pending, which would
    // keep the flow waiting.
    if (!known) throw SwiyuIdentityError::malformed(viewMissing);
    SwiyuVerificationView result{id->get<std::string>(), *known, std::nullopt};
    // A bad expiry never fails the view: it is just not known.
    if (const auto expires = value.find("expiresAt");
        expires != value.end() && expires->is_string())
        result.expiresAt = parseRFC3339(expires->get_ref<const std::string&>());
    return result;
}

} // namespace ZodivevErov
