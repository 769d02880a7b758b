/*
 * Signs through the proxy in one blocking call. detachedSignature runs performSign, which checks
 * the input and opens a background activity around signingSteps; that sends the document's hash
 * and either gets the signature at once or hands over to pollUntilDecided. A per-call Invocation
 * travels down by reference, collects what the replies reveal and is published as the snapshot the
 * accessors read. When polling ends through cancellation or time-out, follow keeps asking from a
 * detached thread that owns copies of what it uses. The helpers near the top decide which failed
 * replies are final, for polls and follow-up alike.
 */
#include <cctype>
#include <system_error>
#include <thread>

#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/Cancellation.hpp"
#include "ZodivevErov/DateText.hpp"
#include "ZodivevErov/ProxyRequests.hpp"
#include "ZodivevErov/ProxyRevocationDecoder.hpp"
#include "ZodivevErov/SigningDiagnostics.hpp"
#include "ZodivevErov/SubsignCMSSource.hpp"
#include "ZodivevErov/SubsignCMSSourceDetail.hpp"

namespace ZodivevErov {

namespace {

using Detail = SubsignCMSSourceDetail;
using ProxyRequests::parsedReply;
using ProxyRequests::textMember;

// Indexed by the enumerator's value in both directions, so the order must match
// QualifiedIdentityMethod.
constexpr std::string_view methodNames[] = {"deepid", "mobileid"};

nlohmann::json signerJSON(const SubsignSigner& signer)
{
    return {{"fullName", signer.fullName},
            {"firstName", signer.firstName},
            {"lastName", signer.lastName},
            {"email", signer.email},
            {"natCode", signer.natCode},
            {"stepUp", {{"msisdn", signer.msisdn}, {"language", signer.language}}}};
}

// These three endings are treated as a failure to ask the provider, not as its answer:
// `subsign/PollFailed` keeps the polling going, while another ending counts as a verdict.
bool isPollFinalCode(std::string_view code)
{
    return !code.ends_with("/StatusFailed") && !code.ends_with("/PollFailed") &&
           !code.ends_with("/MalformedResponse");
}

} // namespace

std::string_view rawValue(QualifiedIdentityMethod method) noexcept
{
    return methodNames[static_cast<int>(method)];
}

std::optional<QualifiedIdentityMethod>
qualifiedIdentityMethodFromRawValue(std::string_view text) noexcept
{
    for (std::size_t i = 0; i < std::size(methodNames); ++i)
        if (methodNames[i] == text) return static_cast<QualifiedIdentityMethod>(i);
    return std::nullopt;
}

void to_json(nlohmann::json& json, QualifiedIdentityMethod method)
{
    json = std::string(rawValue(method));
}

void from_json(const nlohmann::json& json, QualifiedIdentityMethod& method)
{
    const auto decoded =
        json.is_string() ? qualifiedIdentityMethodFromRawValue(json.get_ref<const std::string&>())
                         : std::nullopt;
    if (!decoded) throw nlohmann::json::type_error::create(302, "unknown identity method", &json);
    method = *decoded;
}

bool Detail::isFinalPollFailure(std::int64_t status, const nlohmann::json& json)
{
    const std::string code = ProxyRequests::errorMember(json, "major").value_or("");
    // The whole 4xx range is settled here, before the prefix test: an identity code at 429 still
    // lets the polling go on, while the same code at 500 ends it.
    if (status >= 400 && status <= 499) {
        if (status == 409) return code != "proxy/RequestInProgress";
        return status != 429;
    }
    if (code.starts_with("identity/")) return true;
    return status == 502 && textMember(json, "status") == "error" && isProviderCode(code) &&
           isPollFinalCode(code);
}

bool Detail::operationEnded(std::int64_t status, ByteView body)
{
    const nlohmann::json json = parsedReply(body);
    // Outside 2xx the poll's own rule applies, so the follow-up stops on the same failures. Inside
    // 2xx a status other than the four below counts as still open.
    if (status < 200 || status > 299) return isFinalPollFailure(status, json);
    const std::string state = ByteText::asciiLowercased(textMember(json, "status"));
    return state == "success" || state == "error" || state == "cancelled" || state == "canceled";
}

// p_ is declared before the durations, so it is already filled when their initialisers read it;
// the raw values in p_ are not used for timing afterwards.
SubsignCMSSource::SubsignCMSSource(Parameters parameters)
    : p_(std::move(parameters)), pollInterval_(Detail::sanitized(p_.pollInterval.value)),
      timeout_(Detail::sanitized(p_.timeout.value)),
      followInterval_(Detail::sanitized(p_.followInterval.value)),
      followWindow_(Detail::sanitized(p_.followWindow.value))
{
    if (p_.baseURL.ends_with('/')) p_.baseURL.pop_back();
}

DetachedSignature SubsignCMSSource::detachedSignature(ByteView signedBytes)
{
    // Becomes the snapshot at the end and is not written after that; readers on other threads see
    // the previous call's record until then.
    auto state = std::make_shared<Invocation>();
    // Published whether the call returns or throws, so the properties describe the last call.
    struct Publish {
        SubsignCMSSource& source;
        std::shared_ptr<Invocation>& state;
        ~Publish()
        {
            const std::lock_guard guard(source.snapshotLock_);
            source.snapshot_ = state;
        }
    } publish{*this, state};
    // Runs first, because the result below reads the state that this call fills in.
    Bytes cms = performSign(signedBytes, *state);
    return {std::move(cms), state->revocationMaterial, p_.allowTestPayloads && state->wasMock};
}

bool SubsignCMSSource::wasMock() const
{
    const std::lock_guard guard(snapshotLock_);
    return snapshot_->wasMock;
}

bool SubsignCMSSource::returnedTestPayload() const
{
    return p_.allowTestPayloads && wasMock();
}

std::optional<std::string> SubsignCMSSource::correlationCode() const
{
    const std::lock_guard guard(snapshotLock_);
    return snapshot_->correlationCode;
}

std::optional<RevocationMaterial> SubsignCMSSource::revocationMaterial() const
{
    const std::lock_guard guard(snapshotLock_);
    return snapshot_->revocationMaterial;
}

Bytes SubsignCMSSource::performSign(ByteView signedBytes, Invocation& state)
{
    // Contradictory parameters fail here, before a background activity begins or a request leaves.
    // signingSteps relies on this when it dereferences the challenge without a test.
    if (p_.identityVerification && (!p_.identityMethod || !p_.verificationChallengeId))
        throw ProxyError::malformed("identity verification requires a method and server challenge");
    if (!p_.identityVerification && p_.verificationChallengeId)
        throw ProxyError::malformed("a verification challenge requires identity verification");
    // The JSON library's dump() throws on text that is not UTF-8, so these host strings are
    // checked first, each together with its member's name.
    for (const auto& [text, member] : {std::pair{&p_.signer.fullName, "fullName"},
                                       {&p_.signer.firstName, "firstName"},
                                       {&p_.signer.lastName, "lastName"},
                                       {&p_.signer.email, "email"},
                                       {&p_.signer.natCode, "natCode"},
                                       {&p_.signer.msisdn, "msisdn"},
                                       {&p_.signer.language, "language"},
                                       {&p_.jurisdiction, "jurisdiction"},
                                       {&p_.fileName, "fileName"}})
        ProxyRequests::requireUTF8(*text, member);
    if (p_.consent) ProxyRequests::requireUTF8(p_.consent->version, "version");
    // The activity spans the polling too, since pollUntilDecided runs inside signingSteps.
    return Detail::withBackgroundActivity("Complete a Qualified signature",
                                          [&] { return signingSteps(signedBytes, state); });
}

Bytes SubsignCMSSource::signingSteps(ByteView signedBytes, Invocation& state)
{
    const std::string documentHash = ProxyRequests::documentHash(signedBytes);
    const std::string requestID = requestIDs_.forDocument(documentHash);
    report(SigningProgress::requested());

    nlohmann::json body{{"provider", "subsign"},   {"documentHash", documentHash},
                        {"requestId", requestID},  {"digestAlgorithm", "SHA-256"},
                        {"signatureLevel", "qes"}, {"jurisdiction", p_.jurisdiction},
                        {"fileName", p_.fileName}, {"signer", signerJSON(p_.signer)}};
    if (p_.identityMethod) {
        body["identityMethod"] = *p_.identityMethod;
        body["identityVerification"] = p_.identityVerification;
    }
    if (p_.identityVerification)
        body["verificationChallengeId"] = p_.verificationChallengeId->text();
    if (p_.identityOperationId) body["identityOperationId"] = p_.identityOperationId->text();
    if (p_.consent)
        body["consent"] = {{"version", p_.consent->version},
                           {"acceptedAt", formatRFC3339(p_.consent->acceptedAt)}};

    const Reply reply = send("/v1/sign", body);
    if (reply.status < 200 || reply.status > 299)
        throw ProxyError::from(reply.status, reply.json, reply.body);
    // Noted before the status is looked at, so a 2xx reply that goes on to fail still leaves its
    // mock mark and code in the record.
    noteMock(reply.json, state);
    noteCorrelationCode(reply.json, state);
    const std::string status = textMember(reply.json, "status");
    if (status == "success") {
        auto cms = extractCMS(reply.json, state);
        if (!cms)
            throw ProxyError::malformed("sign status=\"success\" but signature is missing/invalid");
        report(SigningProgress::received());
        return std::move(*cms);
    }
    if (status == "error") throw ProxyError::from(reply.status, reply.json, reply.body);
    const std::string responseId = textMember(reply.json, "responseId");
    if (status != "pending" || responseId.empty())
        throw ProxyError::malformed("sign status=\"" + status + "\" without a responseId");
    return pollUntilDecided(responseId, reply.json, state);
}

Bytes SubsignCMSSource::pollUntilDecided(const std::string& responseId, const nlohmann::json& first,
                                         Invocation& state)
{
    const auto consent = first.find("consentUrl");
    // With a consent URL the host hears only awaitingStepUp; without one, polling is reported
    // right after it.
    if (consent != first.end() && consent->is_string()) {
        report(SigningProgress::awaitingStepUp(consent->get<std::string>()));
    } else {
        report(SigningProgress::awaitingStepUp(std::nullopt));
        report(SigningProgress::polling());
    }
    // With a time-out of 10 s, an interval of 4 s and instant replies, polls happen at 4, 8 and 12
    // s: the deadline is tested only before a wait, so the last wait may overrun it. The extra
    // poll after the loop then comes at 12 s as well. A time-out of 0 skips the loop and leaves
    // just that one poll.
    const auto deadline = Detail::now() + timeout_;
    while (Detail::now() < deadline) {
        if (isCancelled()) break;
        // A foreground resume cuts this short and the poll follows at once. With a zero interval
        // the polls run back to back.
        if (pollInterval_ > Detail::Clock::duration::zero())
            Detail::waitForWake(Detail::now() + pollInterval_);
        // Cancellation may have come during the wait; looking again saves a request.
        if (isCancelled()) break;
        if (auto cms = poll(responseId, state)) return std::move(*cms);
    }
    if (isCancelled()) {
        follow(responseId);
        throw CancellationError();
    }
    // One last question, for an approval that arrived since the previous poll or for a time-out of
    // 0.
    if (auto cms = poll(responseId, state)) return std::move(*cms);
    follow(responseId);
    throw ProxyError::timedOut();
}

std::map<std::string, std::string> SubsignCMSSource::headers() const
{
    return {{"Authorization", "Bearer " + p_.bearer},
            {"Content-Type", "application/json"},
            {"Accept", "application/json"}};
}

SubsignCMSSource::Reply SubsignCMSSource::send(const std::string& path,
                                               const nlohmann::json& body) const
{
    const std::string text = body.dump();
    const ProxyHTTPRequest request{"POST", p_.baseURL + path, headers(),
                                   Bytes(text.begin(), text.end())};
    // Only the signing request goes through sendSigningRequest. A poll goes straight to the
    // transport, because a failed one is made up for by the next round of the loop.
    ProxyHTTPResponse response = path == "/v1/sign"
                                     ? sendSigningRequest(request, *p_.transport, 0.5, 1.2, 60)
                                     : p_.transport->send(request);
    nlohmann::json json = parsedReply(response.body);
    return {response.status, std::move(json), std::move(response.body)};
}

std::optional<Bytes> SubsignCMSSource::poll(const std::string& responseId, Invocation& state) const
{
    Reply reply;
    // Only the send is guarded; the verdicts thrown further down must reach the caller. A
    // cancellation swallowed here is found by the isCancelled() tests in pollUntilDecided.
    try {
        reply = send("/v1/pending", {{"provider", "subsign"}, {"responseId", responseId}});
    } catch (...) {
        // A lost poll is no verdict: the next one asks again.
        return std::nullopt;
    }
    if (reply.status < 200 || reply.status > 299) {
        if (Detail::isFinalPollFailure(reply.status, reply.json))
            throw ProxyError::from(reply.status, reply.json, reply.body);
        return std::nullopt;
    }
    noteMock(reply.json, state);
    noteCorrelationCode(reply.json, state);
    const std::string status = ByteText::asciiLowercased(textMember(reply.json, "status"));
    if (status == "success") {
        auto cms = extractCMS(reply.json, state);
        // An empty result would read as still pending, so a success without a signature has to
        // throw.
        if (!cms) throw ProxyError::malformed("pending success without signature.base64");
        report(SigningProgress::received());
        return cms;
    }
    if (status == "error") throw ProxyError::from(reply.status, reply.json, reply.body);
    if (status == "cancelled" || status == "canceled") throw ProxyError::declined();
    // Nothing decided, which includes a status not known here: the caller polls on.
    return std::nullopt;
}

void SubsignCMSSource::noteMock(const nlohmann::json& reply, Invocation& state) const
{
    // Never set back within a call.
    if (ProxyRequests::isMock(reply)) state.wasMock = true;
}

void SubsignCMSSource::noteCorrelationCode(const nlohmann::json& reply, Invocation& state) const
{
    const std::string code = textMember(reply, "correlationCode");
    // Replies may repeat the code; the host hears of it only when it differs from the last one, so
    // replies with A, A, B make two calls.
    if (code.empty() || state.correlationCode == code) return;
    state.correlationCode = code;
    if (p_.onCorrelationCode) p_.onCorrelationCode(code);
}

std::optional<Bytes> SubsignCMSSource::extractCMS(const nlohmann::json& reply,
                                                  Invocation& state) const
{
    const auto signature = reply.find("signature");
    // Absent and broken differ: a missing signature returns nothing and lets the caller word the
    // error, while undecodable text throws here.
    if (signature == reply.end() || !signature->is_object()) return std::nullopt;
    const std::string base64 = textMember(*signature, "base64");
    if (base64.empty()) return std::nullopt;
    auto cms = decodeBase64(base64);
    if (!cms) throw ProxyError::malformed("signature.base64 is not valid base64");
    try {
        state.revocationMaterial = ProxyRevocationDecoder::decode(*signature);
    } catch (const ProxyRevocationDecoder::InvalidMaterial&) {
        // The signature is still returned, without its revocation material; only this one
        // exception type is tolerated, others pass on.
        state.revocationMaterial.reset();
        SigningDiagnostics::log("seal: proxy revocation material rejected by decoder bounds");
    }
    return cms;
}

void SubsignCMSSource::follow(const std::string& responseId) const
{
    const std::string body =
        nlohmann::json{{"provider", "subsign"}, {"responseId", responseId}}.dump();
    ProxyHTTPRequest request{"POST", p_.baseURL + "/v1/pending", headers(),
                             Bytes(body.begin(), body.end())};
    // Copies only: the source may be gone before the follow-up ends.
    try {
        std::thread([request = std::move(request), transport = p_.transport,
                     interval = followInterval_, window = followWindow_] {
            // An exception that left the thread's function would end the process through
            // std::terminate.
            try {
                Detail::withBackgroundActivity("Finish a Qualified signature request", [&] {
                    const auto deadline = Detail::now() + window;
                    // The loop ends at a final reply or once the window has passed; a window of 0
                    // sends nothing.
                    while (Detail::now() < deadline) {
                        if (interval > Detail::Clock::duration::zero())
                            Detail::sleepFor(std::chrono::duration_cast<Detail::Seconds>(interval));
                        try {
                            const auto reply = transport->send(request);
                            if (Detail::operationEnded(reply.status, reply.body)) return;
                        } catch (...) {
                            // The next request asks again.
                        }
                    }
                });
            } catch (...) {
                // Nobody is left to tell.
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the operation is left to the proxy; the caller still learns its
        // own outcome.
    }
}

void SubsignCMSSource::report(const SigningProgress& progress) const
{
    // Calling an empty std::function would throw, and the host may leave `progress` unset.
    if (p_.progress) p_.progress(progress);
}

} // namespace ZodivevErov
