/*
 * Checks SESServerCMSSource from the request it builds to the way it judges the reply, with a
 * scripted transport in place of the network. A Fixture joins one source to one transport; a test
 * scripts replies by path, calls detachedCMS and then reads either the recorded requests or the
 * source's state. That state (the reply's kind and the mock flag) belongs to the latest reply and
 * is set even when the call ends in an error. Failures are compared as whole ProxyError values, so
 * the kind of error and its details both count.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Support/ScriptedTransport.hpp"
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/SESServerCMSSource.hpp"
#include "ZodivevErov/UUID.hpp"

using namespace ZodivevErov;
using namespace TestSupport;

namespace {

const Bytes cms{0x30, 0x03, 0x02, 0x01, 0x07};

// Places extra at the top level of the reply, behind the signature object. It is pasted in as raw
// JSON text, so it has to begin with a comma, as in ,"mock":true.
std::string successBody(const std::string& extra = "")
{
    return R"({"status":"success","signature":{"base64":")" + encodeBase64(cms) + R"("})" + extra +
           "}";
}

struct Fixture {
    // Has to stay above source: members are initialised in the order of declaration, and the
    // constructor passes this pointer on to the source. Sharing it lets a test script replies and
    // read the requests afterwards.
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::unique_ptr<SESServerCMSSource> source;
    explicit Fixture(const std::string& base = "https://proxy.test/", bool allow = false)
        : source(std::make_unique<SESServerCMSSource>(base, "T", "Anna Muster", "Vertrag.pdf",
                                                      "signature", transport, allow))
    {
    }
};

// Gives nullopt when the call succeeds. An exception of another type is not caught, so it fails
// the test instead of passing for a missing error.
std::optional<ProxyError> errorOf(SESServerCMSSource& source, ByteView bytes)
{
    try {
        (void)source.detachedCMS(bytes);
    } catch (const ProxyError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

TEST(SESServerCMSSource, Request)
{
    // Just one trailing slash is taken off the base before /v1/sign is added. The base with two
    // slashes therefore keeps one and yields //v1/sign, which is also the path the replies are
    // scripted under.
    Fixture fixture("https://proxy.test//");
    fixture.transport->reply("//v1/sign", 503, "").reply("//v1/sign", 200, successBody());
    // The 503 makes the source wait before it sends again; the virtual clock keeps that wait out
    // of the test's running time.
    const VirtualTime clock;
    EXPECT_EQ(fixture.source->detachedCMS(Bytes{1, 2, 3}), cms);
    const auto sent = fixture.transport->sent();
    ASSERT_EQ(sent.size(), 2u);
    // Looks at the second send, so the checks below hold for a request that was repeated after a
    // failure.
    const auto& request = sent.back().request;
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://proxy.test//v1/sign");
    EXPECT_EQ(request.headers,
              (std::map<std::string, std::string>{{"Authorization", "Bearer T"},
                                                  {"Content-Type", "application/json"},
                                                  {"Accept", "application/json"}}));
    const auto& body = sent.back().body;
    // SHA-256 of 01 02 03.
    EXPECT_EQ(body["documentHash"], "A5BYxvLAy0ksUzsKTRTvd8wPeKvMztUofYShogEc+4E=");
    EXPECT_EQ(body["digestAlgorithm"], "SHA-256");
    EXPECT_EQ(body["signatureLevel"], "ses");
    EXPECT_EQ(body["fileName"], "Vertrag.pdf");
    EXPECT_EQ(body["signer"], (nlohmann::json{{"fullName", "Anna Muster"}}));
    // The five fields above and requestId make six, so any additional field in the body would fail
    // here.
    EXPECT_EQ(body.size(), 6u);
    const std::string id = body["requestId"];
    // Parsing and printing again has to give the same text, which shows that the identifier is a
    // UUID already in the form that text() writes.
    EXPECT_EQ(UUID::parse(id).value().text(), id);

    // The same bytes keep their identifier; other bytes get another.
    Fixture again;
    again.transport->reply("/v1/sign", 200, successBody());
    (void)again.source->detachedCMS(Bytes{1, 2, 3});
    (void)again.source->detachedCMS(Bytes{1, 2, 3});
    (void)again.source->detachedCMS(Bytes{4});
    const auto ids = again.transport->sent();
    EXPECT_EQ(ids[0].body["requestId"], ids[1].body["requestId"]);
    EXPECT_NE(ids[0].body["requestId"], ids[2].body["requestId"]);
    // Before the first reply there is no kind to report.
    EXPECT_EQ(Fixture("https://proxy.test").source->responseCmsKind(), std::nullopt);
}

TEST(SESServerCMSSource, Replies)
{
    // One error covers every incomplete success reply. The status has to be exactly "success" in
    // lower case, so even SUCCESS with a usable signature ends here, as do Base64 text with a line
    // break and empty Base64.
    const auto missing = ProxyError::malformed("SES sign response missing signature.base64");
    struct Row {
        const char* name;
        std::int64_t status;
        std::string body;
        // Holds nullopt where the call has to succeed.
        std::optional<ProxyError> expected;
    };
    // An error status in the body outweighs the HTTP status, so a 200 can still be a rejection and
    // carries 200 in the error. A code that starts with identity/ gives an identity error instead
    // of a rejection, and a failure without a code keeps the raw body text. A reply without
    // cmsKind passes as the expected kind.
    const std::vector<Row> rows{
        {"matching kind", 200, successBody(R"(,"cmsKind":"signature")"), std::nullopt},
        {"no kind means signature", 200, successBody(), std::nullopt},
        {"SUCCESS", 200, R"({"status":"SUCCESS","signature":{"base64":"MAMCAQc="}})", missing},
        {"no status", 200, R"({"signature":{"base64":"MAMCAQc="}})", missing},
        {"no signature", 200, R"({"status":"success"})", missing},
        {"signature not an object", 200, R"({"status":"success","signature":"MAMCAQc="})", missing},
        {"Base64 with a line break", 200,
         R"({"status":"success","signature":{"base64":"MAMC\nAQc="}})", missing},
        {"empty Base64", 200, R"({"status":"success","signature":{"base64":""}})", missing},
        {"status error in a 2xx", 200, R"({"status":"error","error":{"major":"subsign/Failed"}})",
         ProxyError::rejected(200, "subsign/Failed", "")},
        {"404", 404, R"({"error":{"major":"proxy/NotFound","message":"m"}})",
         ProxyError::rejected(404, "proxy/NotFound", "m")},
        {"identity", 409, R"({"error":{"major":"identity/OperationUsed"}})",
         ProxyError::identity("identity/OperationUsed")},
        {"400 without code", 400, "bad", ProxyError::http(400, "bad")},
        {"kind mismatch", 200, successBody(R"(,"cmsKind":"seal","mock":true)"),
         ProxyError::proxy(
             "proxy returned cmsKind=seal but the app sealed for signature \xE2\x80\x94 "
             "set NORVEL_SES_SEAL_KIND to match the active SES provider")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture fixture;
        fixture.transport->reply("/v1/sign", row.status, row.body);
        const auto error = errorOf(*fixture.source, Bytes{1});
        EXPECT_EQ(error, row.expected);
        if (row.expected) {
            EXPECT_EQ(error->description(), row.expected->description());
        }
    }
    // A refused kind is still recorded.
    Fixture mismatch;
    mismatch.transport->reply("/v1/sign", 200, successBody(R"(,"cmsKind":"seal","mock":true)"));
    (void)errorOf(*mismatch.source, Bytes{1});
    // The call above threw, yet both values are there, so they are stored before the kind is
    // compared. A caller can still find out which kind the proxy sent.
    EXPECT_EQ(mismatch.source->responseCmsKind(), "seal");
    EXPECT_TRUE(mismatch.source->wasMock());
}

TEST(SESServerCMSSource, MockRepliesCountOnlyWhenAllowed)
{
    struct Row {
        const char* mock;
        bool wasMock;
    };
    // The flag accepts true and the number 1, but not the string "true". Each text starts with a
    // comma because successBody pastes it behind the signature object.
    const std::vector<Row> rows{{R"(,"mock":true)", true},
                                {"", false},
                                {R"(,"mock":1)", true},
                                {R"(,"mock":"true")", false},
                                {R"(,"mock":false)", false}};
    for (const bool allow : {false, true})
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(allow ? "allowed" : "not allowed") + row.mock);
            Fixture fixture("https://proxy.test", allow);
            fixture.transport->reply("/v1/sign", 200, successBody(row.mock));
            // The signature comes back whether or not mocks are allowed. wasMock reports what the
            // reply said, while returnedTestPayload also needs the permission: a mock reply with
            // allow set to false gives true for the first and false for the second.
            EXPECT_EQ(fixture.source->detachedCMS(Bytes{1}), cms);
            EXPECT_EQ(fixture.source->wasMock(), row.wasMock);
            EXPECT_EQ(fixture.source->returnedTestPayload(), allow && row.wasMock);
        }
    // A later reply without "mock" sets the flag back.
    Fixture fixture("https://proxy.test", true);
    fixture.transport->reply("/v1/sign", 200, successBody(R"(,"mock":true)"))
        .reply("/v1/sign", 200, successBody());
    (void)fixture.source->detachedCMS(Bytes{1});
    EXPECT_TRUE(fixture.source->returnedTestPayload());
    (void)fixture.source->detachedCMS(Bytes{1});
    EXPECT_FALSE(fixture.source->returnedTestPayload());
}

TEST(SESServerCMSSource, HostTextsMustBeUTF8BeforeAnythingIsSent)
{
    // Both sources share this transport, so the single check at the end shows that neither of them
    // sent anything.
    auto transport = std::make_shared<ScriptedTransport>();
    SESServerCMSSource source("https://proxy.test", "T", "Anna \xFF", "a.pdf", "signature",
                              transport);
    EXPECT_EQ(errorOf(source, Bytes{1}), ProxyError::malformed("fullName is not valid UTF-8"));
    // A lone 0xC3 announces a second byte that never comes, so a sequence cut short is refused
    // just like 0xFF, which cannot occur in UTF-8 at all. The error names the field at fault.
    SESServerCMSSource file("https://proxy.test", "T", "Anna", "\xC3", "signature", transport);
    EXPECT_EQ(errorOf(file, Bytes{1}), ProxyError::malformed("fileName is not valid UTF-8"));
    EXPECT_TRUE(transport->sent().empty());
}
