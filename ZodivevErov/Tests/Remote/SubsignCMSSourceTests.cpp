/*
 * Follows SubsignCMSSource through a whole signing: checking the arguments, sending to /v1/sign,
 * polling /v1/pending while the reply is pending, and ending with a signature, an error, a
 * time-out or a cancellation. After a time-out or a cancellation a follow-up goes on polling on
 * another thread and may outlive the source. Activity counts, the activity hook and the
 * diagnostics sink are process-wide, so tests compare against a snapshot or put the hook back, and
 * wait for follow-ups to end. Virtual time carries the polling waits.
 */
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ScriptedTransport.hpp"
#include "Support/TestPKI.hpp"
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/Cancellation.hpp"
#include "ZodivevErov/CappedJSON.hpp"
#include "ZodivevErov/SigningDiagnostics.hpp"
#include "ZodivevErov/SubsignCMSSource.hpp"
#include "ZodivevErov/SubsignCMSSourceDetail.hpp"
#include "ZodivevErov/SwiyuIdentityFlow.hpp"

using namespace ZodivevErov;
using namespace TestSupport;
using Detail = SubsignCMSSourceDetail;
using namespace std::chrono_literals;

namespace {

const Bytes cms{0x30, 0x03, 0x02, 0x01, 0x07};
const UUID challenge = *UUID::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
const UUID operation = *UUID::parse("11111111-2222-4333-8444-555555555555");

Bytes bytesOfText(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Unlike in pending, extra lands inside the signature object, right behind base64. It has to begin
// with a comma.
std::string success(const std::string& extra = "")
{
    return R"({"status":"success","signature":{"base64":")" + encodeBase64(cms) + "\"" + extra +
           "}}";
}

// Puts extra at the top level. The fixed responseId r-1 is what later polls have to send back.
std::string pending(const std::string& extra = "")
{
    return R"({"status":"pending","responseId":"r-1")" + extra + "}";
}

// A source over a scripted transport, recording its progress and correlation codes.
struct Fixture {
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::vector<SigningProgress> progress;
    std::vector<std::string> codes;

    // The follow-up window is 0 unless a test asks for more, so a follow-up that starts by default
    // ends without polling.
    SubsignCMSSource::Parameters parameters(double timeout = 10, double pollInterval = 2,
                                            double followWindow = 0)
    {
        return {.baseURL = "https://proxy.test/",
                .bearer = "T",
                .signer = {"Anna Muster", "Anna", "Muster", "anna@example.ch", "CH", "+41790000000",
                           "de"},
                .jurisdiction = "CH",
                .fileName = "Vertrag.pdf",
                .transport = transport,
                .pollInterval = SubsignCMSSource::HostSeconds(pollInterval),
                .timeout = SubsignCMSSource::HostSeconds(timeout),
                .followInterval = SubsignCMSSource::HostSeconds(1),
                .followWindow = SubsignCMSSource::HostSeconds(followWindow),
                .progress = [this](const SigningProgress& p) { progress.push_back(p); },
                .onCorrelationCode = [this](const std::string& c) { codes.push_back(c); }};
    }
};

// Gives nullopt on success and lets exceptions other than ProxyError through, CancellationError
// among them, so that a cancellation cannot pass for a proxy error.
template <class Call> std::optional<ProxyError> proxyErrorOf(Call call)
{
    try {
        (void)call();
    } catch (const ProxyError& error) {
        return error;
    }
    return std::nullopt;
}

// Waits (10 s at most) until `count` more process activities than in `before` have ended: a
// follow-up must not outlive the test that started it.
void awaitEndedActivities(const Detail::ProcessActivity::Counts& before, std::int64_t count)
{
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (Detail::ProcessActivity::counts().ended - before.ended < count &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
}

// Notes the reason of every background activity while it lives, and removes the hook at its end
// because the hook points into this object. The mutex is there because a follow-up calls the hook
// from its own thread. The hook answers with an empty handle.
struct RecordingActivities {
    std::mutex lock;
    std::vector<std::string> reasons;
    RecordingActivities()
    {
        SubsignCMSSource::setBeginBackgroundActivity([this](const std::string& reason) {
            const std::lock_guard guard(lock);
            reasons.push_back(reason);
            return std::shared_ptr<SubsignCMSSource::BackgroundActivityHandle>();
        });
    }
    ~RecordingActivities() { SubsignCMSSource::setBeginBackgroundActivity(nullptr); }
};

} // namespace

TEST(SubsignCMSSource, InconsistentIdentityArgumentsSendNothing)
{
    // Lives through all cases below, so one check at the end proves that no refused call began a
    // background activity.
    const RecordingActivities activities;
    struct Row {
        std::optional<QualifiedIdentityMethod> method;
        bool verification;
        std::optional<UUID> challenge;
        std::string message;
    };
    // Verification needs both a method and a challenge, and a challenge needs verification. Each
    // row breaks one of these rules and leaves the rest consistent.
    const std::vector<Row> rows{
        {std::nullopt, true, challenge,
         "identity verification requires a method and server challenge"},
        {QualifiedIdentityMethod::deepid, true, std::nullopt,
         "identity verification requires a method and server challenge"},
        {QualifiedIdentityMethod::deepid, false, challenge,
         "a verification challenge requires identity verification"},
    };
    for (const auto& row : rows) {
        Fixture fixture;
        auto parameters = fixture.parameters();
        parameters.identityMethod = row.method;
        parameters.identityVerification = row.verification;
        parameters.verificationChallengeId = row.challenge;
        SubsignCMSSource source(parameters);
        EXPECT_EQ(proxyErrorOf([&] { return source.detachedSignature(Bytes{1}); }),
                  ProxyError::malformed(row.message));
        EXPECT_TRUE(fixture.transport->sent().empty());
        // Not even requested() is reported, so the arguments are checked before the first progress
        // step and not just before the send.
        EXPECT_TRUE(fixture.progress.empty());
    }
    Fixture fixture;
    auto parameters = fixture.parameters();
    // Text that is not valid UTF-8 is refused at the same early point, with the field named in the
    // error.
    parameters.signer.lastName = "M\xFF";
    EXPECT_EQ(
        proxyErrorOf([&] { return SubsignCMSSource(parameters).detachedSignature(Bytes{1}); }),
        ProxyError::malformed("lastName is not valid UTF-8"));
    EXPECT_TRUE(activities.reasons.empty());
}

TEST(SubsignCMSSource, RequestBodies)
{
    struct Row {
        const char* name;
        std::optional<QualifiedIdentityMethod> method;
        bool verification;
        bool withOperation;
        bool withConsent;
        // Fields that do not apply have to be missing altogether; a null value would count as
        // present, since contains() looks at the key alone.
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // A method on its own already brings identityVerification into the body, with the value false.
    // The challenge follows only when verification is on.
    const std::vector<Row> rows{
        {"plain",
         std::nullopt,
         false,
         false,
         false,
         {},
         {"identityMethod", "identityVerification", "verificationChallengeId",
          "identityOperationId", "consent"}},
        {"method without verification",
         QualifiedIdentityMethod::mobileid,
         false,
         false,
         false,
         {"identityMethod", "identityVerification"},
         {"verificationChallengeId"}},
        {"verified with operation and consent",
         QualifiedIdentityMethod::deepid,
         true,
         true,
         true,
         {"identityMethod", "identityVerification", "verificationChallengeId",
          "identityOperationId", "consent"},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture fixture;
        fixture.transport->reply("/v1/sign", 200, success());
        auto parameters = fixture.parameters();
        parameters.identityMethod = row.method;
        parameters.identityVerification = row.verification;
        if (row.verification) parameters.verificationChallengeId = challenge;
        if (row.withOperation) parameters.identityOperationId = operation;
        if (row.withConsent) parameters.consent = SignConsent{"v3", utc(2025, 3, 1, 12)};
        SubsignCMSSource source(parameters);
        EXPECT_EQ(source.detachedSignature(Bytes{1, 2, 3}).cms, cms);
        const auto sent = fixture.transport->sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].request.url, "https://proxy.test/v1/sign");
        const auto& body = sent[0].body;
        EXPECT_EQ(body["provider"], "subsign");
        EXPECT_EQ(body["documentHash"], "A5BYxvLAy0ksUzsKTRTvd8wPeKvMztUofYShogEc+4E=");
        EXPECT_EQ(body["digestAlgorithm"], "SHA-256");
        EXPECT_EQ(body["signatureLevel"], "qes");
        EXPECT_EQ(body["jurisdiction"], "CH");
        EXPECT_EQ(body["fileName"], "Vertrag.pdf");
        EXPECT_EQ(body["signer"],
                  (nlohmann::json{{"fullName", "Anna Muster"},
                                  {"firstName", "Anna"},
                                  {"lastName", "Muster"},
                                  {"email", "anna@example.ch"},
                                  {"natCode", "CH"},
                                  {"stepUp", {{"msisdn", "+41790000000"}, {"language", "de"}}}}));
        for (const auto& key : row.present)
            EXPECT_TRUE(body.contains(key)) << key;
        for (const auto& key : row.absent)
            EXPECT_FALSE(body.contains(key)) << key;
        // identityVerification is compared with the row's flag, so for mobileid an explicit false
        // is required.
        if (row.method) {
            EXPECT_EQ(body["identityMethod"], std::string(rawValue(*row.method)));
            EXPECT_EQ(body["identityVerification"], row.verification);
        }
        // The one row with verification also sets the operation and the consent, so those two can
        // be checked in the same branch. The consent time, noon on 1 March 2025, has to appear in
        // UTC with a trailing Z and no fraction.
        if (row.verification) {
            EXPECT_EQ(body["verificationChallengeId"], "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
            EXPECT_EQ(body["identityOperationId"], "11111111-2222-4333-8444-555555555555");
            EXPECT_EQ(body["consent"],
                      (nlohmann::json{{"version", "v3"}, {"acceptedAt", "2025-03-01T12:00:00Z"}}));
        }
    }
    EXPECT_EQ(nlohmann::json(QualifiedIdentityMethod::mobileid), "mobileid");
    EXPECT_EQ(nlohmann::json("deepid").get<QualifiedIdentityMethod>(),
              QualifiedIdentityMethod::deepid);
    // Names of methods are matched with their case: reading an unknown one from JSON throws,
    // whereas the lookup by raw value answers with nullopt.
    EXPECT_THROW((void)nlohmann::json("DEEPID").get<QualifiedIdentityMethod>(),
                 nlohmann::json::exception);
    EXPECT_EQ(qualifiedIdentityMethodFromRawValue("x"), std::nullopt);
}

TEST(SubsignCMSSource, ProgressAndFirstReplies)
{
    const VirtualTime clock;
    using P = SigningProgress;
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> replies; // path, body
        std::vector<P> progress;
        std::optional<ProxyError> error;
    };
    // The two endpoints read the status differently. In the first reply only lower-case "success"
    // means success, so "Success" is taken for an unfinished operation and fails for want of a
    // responseId. In a poll reply case does not matter. polling() is reported only when there is
    // no consent page, and received() only once a valid signature has arrived.
    const std::vector<Row> rows{
        {"success at once",
         {{"/v1/sign", success()}},
         {P::requested(), P::received()},
         std::nullopt},
        {"pending without consent page",
         {{"/v1/sign", pending()},
          {"/v1/pending", R"({"status":"success","signature":{"base64":"MAMCAQc="}})"}},
         {P::requested(), P::awaitingStepUp(std::nullopt), P::polling(), P::received()},
         std::nullopt},
        {"pending with consent page",
         {{"/v1/sign", pending(R"(,"consentUrl":"https://consent.example/x")")},
          {"/v1/pending", R"({"status":"Success","signature":{"base64":"MAMCAQc="}})"}},
         {P::requested(), P::awaitingStepUp("https://consent.example/x"), P::received()},
         std::nullopt},
        {"first reply in other case",
         {{"/v1/sign", R"({"status":"Success","signature":{"base64":"MAMCAQc="}})"}},
         {P::requested()},
         ProxyError::malformed("sign status=\"Success\" without a responseId")},
        {"success without signature",
         {{"/v1/sign", R"({"status":"success"})"}},
         {P::requested()},
         ProxyError::malformed("sign status=\"success\" but signature is missing/invalid")},
        {"signature not Base64",
         {{"/v1/sign", R"({"status":"success","signature":{"base64":"MA M"}})"}},
         {P::requested()},
         ProxyError::malformed("signature.base64 is not valid base64")},
        {"pending without response id",
         {{"/v1/sign", R"({"status":"pending"})"}},
         {P::requested()},
         ProxyError::malformed("sign status=\"pending\" without a responseId")},
        {"status error",
         {{"/v1/sign", R"({"status":"error","error":{"major":"subsign/Refused"}})"}},
         {P::requested()},
         ProxyError::rejected(200, "subsign/Refused", "")},
        {"poll success without signature",
         {{"/v1/sign", pending()}, {"/v1/pending", R"({"status":"SUCCESS"})"}},
         {P::requested(), P::awaitingStepUp(std::nullopt), P::polling()},
         ProxyError::malformed("pending success without signature.base64")},
        {"provider cancelled",
         {{"/v1/sign", pending()}, {"/v1/pending", R"({"status":"CANCELED"})"}},
         {P::requested(), P::awaitingStepUp(std::nullopt), P::polling()},
         ProxyError::declined()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture fixture;
        for (const auto& [path, body] : row.replies)
            fixture.transport->reply(path, 200, body);
        SubsignCMSSource source(fixture.parameters());
        EXPECT_EQ(proxyErrorOf([&] { return source.detachedSignature(Bytes{1}); }), row.error);
        // Compares the whole list, so a step that is missing, repeated or out of order fails, also
        // in the rows that end in an error.
        EXPECT_EQ(fixture.progress, row.progress);
    }
}

TEST(SubsignCMSSource, PollJudgement)
{
    struct Row {
        const char* name;
        std::int64_t status;
        std::string body;
        bool final;
    };
    // A final verdict ends the operation, anything else lets polling go on. With a 5xx, a provider
    // code alone is not final; it needs "status":"error" beside it, and even then
    // subsign/PollFailed does not count. An identity code is final even with a 503. A 409 is
    // passed over only for the in-progress code, and a 429 always.
    const std::vector<Row> rows{
        {"409 in progress", 409, R"({"error":{"major":"proxy/RequestInProgress"}})", false},
        {"429", 429, "", false},
        {"502 error with a poll failure", 502,
         R"({"status":"error","error":{"major":"subsign/PollFailed"}})", false},
        {"503 with a provider code", 503, R"({"error":{"major":"subsign/Refused"}})", false},
        {"500 without code", 500, "", false},
        {"409 with another code", 409, R"({"error":{"major":"proxy/Other"}})", true},
        {"404", 404, "", true},
        {"502 error with a provider verdict", 502,
         R"({"status":"error","error":{"major":"subsign/Refused"}})", true},
        {"identity code", 503, R"({"error":{"major":"identity/X"}})", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes body(row.body.begin(), row.body.end());
        // The same verdict is asked for three times: from the parsed body, from the raw bytes and
        // from a complete run of the source. The three have to agree, or a call and its follow-up
        // could judge one reply differently.
        EXPECT_EQ(Detail::isFinalPollFailure(row.status, parseJSONObject(row.body)), row.final);
        EXPECT_EQ(Detail::operationEnded(row.status, body), row.final);

        const VirtualTime clock;
        Fixture fixture;
        // The poll after the judged reply succeeds. A reply that is not final therefore leads to a
        // signature, and one that is final shows up as an error because that success is never
        // fetched.
        fixture.transport->reply("/v1/sign", 200, pending())
            .reply("/v1/pending", row.status, row.body)
            .reply("/v1/pending", 200, R"({"status":"success","signature":{"base64":"MAMCAQc="}})");
        SubsignCMSSource source(fixture.parameters());
        const auto error = proxyErrorOf([&] { return source.detachedSignature(Bytes{1}); });
        EXPECT_EQ(error.has_value(), row.final);
        if (error && std::string(row.name) == "identity code") {
            EXPECT_EQ(error->kind(), ProxyError::Kind::identity);
        }
    }
    // Success, error and both spellings of cancelled end an operation whatever their case. A
    // success counts even without a signature, since only the end of the operation is asked about.
    for (const char* status : {"SUCCESS", "error", "Cancelled", "canceled"})
        EXPECT_TRUE(Detail::operationEnded(
            200, bytesOfText(std::string(R"({"status":")") + status + "\"}")));
    EXPECT_FALSE(Detail::operationEnded(200, bytesOfText(R"({"status":"PENDING"})")));
}

TEST(SubsignCMSSource, PollingUntilTheTimeOut)
{
    const VirtualTime clock;
    // Taken before the first call so that activities of earlier tests drop out of the difference.
    const auto before = Detail::ProcessActivity::counts();
    Fixture fixture;
    fixture.transport->reply("/v1/sign", 200, pending())
        .reply("/v1/pending", 200, R"({"status":"PENDING"})");
    SubsignCMSSource source(fixture.parameters(10, 2));
    EXPECT_EQ(proxyErrorOf([&] { return source.detachedSignature(Bytes{1}); }),
              ProxyError::timedOut());
    // Five polls each after a wait of 2 s, then the last one at the deadline.
    EXPECT_EQ(fixture.transport->sent().size(), 1u + 6u);
    // With a time-out of 10 s and 2 s between polls the waits end at 2, 4, 6, 8 and 10 s. The
    // sixth poll follows the fifth without a wait, so no sixth duration is recorded.
    EXPECT_EQ(clock.durations(), std::vector<double>(5, 2.0));

    Fixture once;
    once.transport->reply("/v1/sign", 200, pending())
        .reply("/v1/pending", 200, R"({"status":"PENDING"})");
    // With a time-out of 0 the source still polls once before it gives up, and it does not wait
    // first. The clock is shared with the case above, so its list of waits stays at five.
    SubsignCMSSource immediate(once.parameters(0, 2));
    EXPECT_EQ(proxyErrorOf([&] { return immediate.detachedSignature(Bytes{1}); }),
              ProxyError::timedOut());
    EXPECT_EQ(once.transport->sent().size(), 2u);
    EXPECT_EQ(clock.durations().size(), 5u);

    // A lost poll exchange is no verdict.
    Fixture lost;
    lost.transport->reply("/v1/sign", 200, pending())
        .fail("/v1/pending", ProxyError::transport("cut"))
        .reply("/v1/pending", 200, R"({"status":"success","signature":{"base64":"MAMCAQc="}})");
    EXPECT_EQ(SubsignCMSSource(lost.parameters()).detachedSignature(Bytes{1}).cms, cms);
    // Three calls and two follow-ups, all ended.
    awaitEndedActivities(before, 5);
    // The two calls that timed out each left a follow-up; the one that recovered from the lost
    // poll did not. That makes 3 + 2 = 5.
    EXPECT_EQ(Detail::ProcessActivity::counts().begun - before.begun, 5);
}

TEST(SubsignCMSSource, CancelledWhilePollingStartsOneFollowUp)
{
    const VirtualTime clock;
    const auto before = Detail::ProcessActivity::counts();
    Fixture fixture;
    std::stop_source stop;
    int polls = 0;
    fixture.transport->reply("/v1/sign", 200, pending())
        .then("/v1/pending", [&](const ProxyHTTPRequest&) {
            // The stop is requested while the second poll is under way. Its reply still says
            // PENDING, so without the check for cancellation the source would wait and poll a
            // third time.
            if (++polls == 2) stop.request_stop();
            return ProxyHTTPResponse{200, bytesOfText(R"({"status":"PENDING"})")};
        });
    SubsignCMSSource source(fixture.parameters(10, 2, 0));
    {
        // The scope covers the call alone, so the stop token is no longer in force when the
        // follow-up is awaited below.
        const CancellationScope scope(stop.get_token());
        EXPECT_THROW((void)source.detachedSignature(Bytes{1}), CancellationError);
    }
    EXPECT_EQ(polls, 2);
    // The follow-up (window 0) sends nothing; its activity and the call's are both ended.
    awaitEndedActivities(before, 2);
    const auto after = Detail::ProcessActivity::counts();
    EXPECT_EQ(after.begun - before.begun, 2);
    EXPECT_EQ(after.ended - before.ended, 2);
    EXPECT_EQ(polls, 2);
}

TEST(SubsignCMSSource, CorrelationCodesMockFlagAndMaterial)
{
    const VirtualTime clock;
    Fixture fixture;
    // Code A arrives twice and is reported once, as the callback runs only when the code changes.
    // The last reply carries no code and leaves B in place. Likewise the mock flag from the first
    // reply survives the poll replies that do not mention it.
    fixture.transport->reply("/v1/sign", 200, pending(R"(,"correlationCode":"A","mock":true)"))
        .reply("/v1/pending", 200, R"({"status":"PENDING","correlationCode":"A"})")
        .reply("/v1/pending", 200, R"({"status":"PENDING","correlationCode":"B"})")
        .reply("/v1/pending", 200, R"({"status":"CANCELLED"})");
    SubsignCMSSource source(fixture.parameters());
    EXPECT_EQ(proxyErrorOf([&] { return source.detachedSignature(Bytes{1}); }),
              ProxyError::declined());
    EXPECT_EQ(fixture.codes, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(source.correlationCode(), "B");
    EXPECT_TRUE(source.wasMock());
    // The reply was marked as a mock, but no signature came back and test payloads were not
    // allowed.
    EXPECT_FALSE(source.returnedTestPayload());

    // Material beyond the decoder's bounds is dropped and logged; the signature stays.
    std::vector<std::string> lines;
    // The sink is process-wide and refers to the local list, so it is removed again as soon as the
    // call has returned.
    SigningDiagnostics::setSink(std::make_shared<const SigningDiagnostics::Sink>(
        [&](std::string_view line) { lines.emplace_back(line); }));
    nlohmann::json certs = nlohmann::json::array();
    // 33 entries are more than the decoder takes. The material is then dropped as a whole instead
    // of being cut down to the bound.
    for (int i = 0; i < 33; ++i)
        certs.push_back("MAA=");
    Fixture many;
    many.transport->reply(
        "/v1/sign", 200,
        nlohmann::json{{"status", "success"},
                       {"signature", {{"base64", encodeBase64(cms)}, {"certs", certs}}}}
            .dump());
    SubsignCMSSource manySource(many.parameters());
    const auto signature = manySource.detachedSignature(Bytes{1});
    SigningDiagnostics::setSink(nullptr);
    EXPECT_EQ(signature.cms, cms);
    EXPECT_EQ(signature.revocationMaterial, std::nullopt);
    EXPECT_EQ(manySource.revocationMaterial(), std::nullopt);
    // Exactly one line is expected, so the loss is logged once and nothing else is.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "seal: proxy revocation material rejected by decoder bounds"}));

    Fixture withMaterial;
    withMaterial.transport->reply(
        "/v1/sign", 200,
        R"({"status":"success","mock":1,"signature":{"base64":"MAMCAQc=","certs":["MAA="],"ocsp":["MQ=="]}})");
    auto parameters = withMaterial.parameters();
    // This permission together with "mock":1 in the reply makes the result a test payload; the
    // result and the source have to say the same.
    parameters.allowTestPayloads = true;
    SubsignCMSSource allowed(parameters);
    const auto result = allowed.detachedSignature(Bytes{1});
    EXPECT_TRUE(result.isTestPayload);
    EXPECT_TRUE(allowed.returnedTestPayload());
    // Each certs and ocsp entry is decoded from Base64 into bytes. The reply has no key for the
    // third list, which comes out empty instead of spoiling the other two.
    EXPECT_EQ(result.revocationMaterial, (RevocationMaterial{{{0x30, 0x00}}, {{0x31}}, {}}));
    EXPECT_EQ(allowed.revocationMaterial(), result.revocationMaterial);
}

TEST(SubsignCMSSource, FollowUpOutlivesTheSource)
{
    const VirtualTime clock;
    std::mutex lock;
    std::vector<std::string> reasons;
    std::promise<void> finished;
    auto done = finished.get_future();
    // The hook runs on the calling thread for the first activity and may run on another for the
    // follow-up, hence the lock around the list. It is released before the handle is made.
    SubsignCMSSource::setBeginBackgroundActivity([&](const std::string& reason) {
        {
            const std::lock_guard guard(lock);
            reasons.push_back(reason);
        }
        // The follow-up is told apart by its reason text alone. If that text changed, the promise
        // would never be fulfilled and the wait below would run into its limit.
        if (reason != "Finish a Qualified signature request")
            return std::shared_ptr<SubsignCMSSource::BackgroundActivityHandle>();
        // The function passed in runs when the activity ends, which is how the test learns that
        // the follow-up is over. It may run only once, because a second set_value would throw.
        return std::make_shared<SubsignCMSSource::BackgroundActivityHandle>(
            [&] { finished.set_value(); });
    });
    Fixture fixture;
    // The call itself uses up the first pending reply. The follow-up gets the other three and then
    // the success, which ends it although it has no signature.
    fixture.transport->reply("/v1/sign", 200, pending())
        .reply("/v1/pending", 200, R"({"status":"PENDING"})")
        .reply("/v1/pending", 200, R"({"status":"PENDING"})")
        .reply("/v1/pending", 200, R"({"status":"PENDING"})")
        .reply("/v1/pending", 200, R"({"status":"PENDING"})")
        .reply("/v1/pending", 200, R"({"status":"success"})");
    {
        // Time-out 0: one poll, then the follow-up with a window of 60 s.
        SubsignCMSSource source(fixture.parameters(0, 2, 60));
        EXPECT_EQ(proxyErrorOf([&] { return source.detachedSignature(Bytes{1}); }),
                  ProxyError::timedOut());
    }
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    SubsignCMSSource::setBeginBackgroundActivity(nullptr);
    const auto sent = fixture.transport->sent();
    // One signing request, one poll by the call and four by the follow-up.
    ASSERT_EQ(sent.size(), 1u + 1u + 4u);
    // The first two requests belong to the call, so the loop starts at 2. The follow-up has to
    // poll from another thread, with nothing in the body but the provider and the response id
    // taken from the first reply.
    for (std::size_t i = 2; i < sent.size(); ++i) {
        EXPECT_NE(sent[i].thread, std::this_thread::get_id());
        EXPECT_EQ(sent[i].body, (nlohmann::json{{"provider", "subsign"}, {"responseId", "r-1"}}));
    }
    EXPECT_EQ(reasons, (std::vector<std::string>{"Complete a Qualified signature",
                                                 "Finish a Qualified signature request"}));
}

// The identity step's verified operation travels with the signing request.
TEST(SubsignCMSSource, VerifiedIdentityOperationGoesWithTheRequest)
{
    SwiyuIdentityFlow flow;
    // The flow needs its events in this order: Begin supplies the operation id, and Started then
    // reports it as verified.
    flow.handle(SwiyuIdentityFlow::Begin{operation});
    flow.handle(SwiyuIdentityFlow::Started{
        {"v-1", SwiyuVerificationState::verified, utc(2025, 3, 1, 12)}, "swiyu-verify://v"});
    Fixture fixture;
    fixture.transport->reply("/v1/sign", 200, success());
    auto parameters = fixture.parameters();
    // The id is asked for at 11:00, an hour before the time given in the Started event, and the
    // flow still has to hand it out.
    parameters.identityOperationId = flow.identityOperationId(utc(2025, 3, 1, 11));
    ASSERT_TRUE(parameters.identityOperationId);
    (void)SubsignCMSSource(parameters).detachedSignature(Bytes{1});
    EXPECT_EQ(fixture.transport->sent().at(0).body["identityOperationId"],
              "11111111-2222-4333-8444-555555555555");
}
