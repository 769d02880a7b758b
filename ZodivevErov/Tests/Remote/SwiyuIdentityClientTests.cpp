/*
 * Checks how the client turns replies, transport failures and bad input into a result or a
 * SwiyuIdentityError, and what it puts on the wire. The scripted cases prime a ScriptedTransport
 * with a reply per path, hand it to clientOver, run one call inside errorOf and compare the error,
 * where an absent one means that the call returned. A new transport is built for each of them, so
 * the requests it records belong to that case alone. The last test uses URLSessionProxyTransport
 * against a loopback server instead, and reads the server's record after both calls have returned.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "Support/TestPKI.hpp"

#include "Support/LoopbackServer.hpp"
#include "Support/ScriptedTransport.hpp"
#include "ZodivevErov/SwiyuIdentityClient.hpp"
#include "ZodivevErov/SwiyuIdentityClientDetail.hpp"

using namespace ZodivevErov;
using namespace TestSupport;
using namespace std::chrono;

namespace {

// A JSON fragment that is spliced into larger bodies under "verification", so it must stay a
// complete object. Its id is the one StatusTable polls for.
const std::string pendingView =
    R"({"verificationId":"v-1","state":"pending","expiresAt":"2025-03-01T12:00:00Z"})";
// The capitals matter: OnTheWire expects the request body to carry this same UUID in lower case.
const auto operation = *UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

// The error a call throws, or absent.
template <class Call> std::optional<SwiyuIdentityError> errorOf(Call call)
{
    // Only SwiyuIdentityError is caught. An exception of another type leaves errorOf and fails the
    // test, so each use also checks that the client lets no foreign exception through. The result
    // is discarded, which lets start and poll share this helper although they return different
    // types.
    try {
        (void)call();
    } catch (const SwiyuIdentityError& error) {
        return error;
    }
    return std::nullopt;
}

SwiyuIdentityClient clientOver(std::shared_ptr<ProxyTransport> transport)
{
    return SwiyuIdentityClient("https://proxy.test/", "T", std::move(transport));
}

} // namespace

TEST(SwiyuIdentityClient, StatusTable)
{
    using E = SwiyuIdentityError;
    // One reply and the call that receives it. onStart picks start or poll, because the same
    // status can mean different things to the two: 404 is notConfigured for start and notFound for
    // poll.
    struct Row {
        const char* name;
        std::int64_t status;
        std::string body;
        bool onStart;
        std::optional<E> expected; // absent: a view comes back
    };
    // A start reply needs the deeplink beside the view, while a poll reply does without it.
    const std::string startOK =
        R"({"verification":)" + pendingView + R"(,"deeplink":"swiyu-verify://v"})";
    // For 409 the error's major decides first, and only an unknown major falls back to the
    // message, then to the status: identity/X with "busy" gives malformed("busy"), without a
    // message malformed("HTTP 409"). A major outside the error object does not count. For 503 the
    // message is passed over, so "down" is lost and the detail is "HTTP 503".
    const std::vector<Row> rows{
        {"200 start", 200, startOK, true, std::nullopt},
        {"200 poll", 200, R"({"verification":)" + pendingView + "}", false, std::nullopt},
        {"401", 401, "", false, E::unauthorized()},
        {"404 on start", 404, "", true, E::notConfigured()},
        {"404 on poll", 404, "", false, E::notFound()},
        {"409 operation used", 409, R"({"error":{"major":"identity/OperationUsed"}})", true,
         E::operationUsed()},
        {"409 not configured", 409, R"({"error":{"major":"identity/NotConfigured","message":"m"}})",
         true, E::notConfigured()},
        {"409 another major with message", 409,
         R"({"error":{"major":"identity/X","message":"busy"}})", false, E::malformed("busy")},
        {"409 another major without message", 409, R"({"error":{"major":"identity/X"}})", false,
         E::malformed("HTTP 409")},
        {"409 without error object", 409, R"({"major":"identity/OperationUsed"})", false,
         E::malformed("HTTP 409")},
        {"503 with message", 503, R"({"error":{"message":"down"}})", false,
         E::unavailable("HTTP 503")},
        {"400 with text message", 400, R"({"error":{"message":"bad id"}})", false,
         E::malformed("bad id")},
        {"400 with message that is not text", 400, R"({"error":{"message":5}})", false,
         E::malformed("HTTP 400")},
        {"302 without body", 302, "", false, E::malformed("HTTP 302")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto transport = std::make_shared<ScriptedTransport>();
        // Both paths get the same reply, so the row's onStart alone decides which one is used.
        transport->reply("/v1/identity/swiyu", row.status, row.body);
        transport->reply("/v1/identity/swiyu/v-1", row.status, row.body);
        const auto client = clientOver(transport);
        const auto error =
            row.onStart
                ? errorOf([&] { return client.start(operation, SwiyuIdentityClient::Mode::named); })
                : errorOf([&] { return client.poll("v-1"); });
        EXPECT_EQ(error, row.expected);
        // One request per call, whatever the status: a 503 or a 409 must not lead to a second
        // attempt.
        EXPECT_EQ(transport->sent().size(), 1u);
    }

    // Three ways for the transport to throw, all of which must end as unavailable. A ProxyError
    // keeps its own wording behind a fixed prefix, so only the prefix is compared here.
    auto failing = std::make_shared<ScriptedTransport>();
    failing->fail("/v1/identity/swiyu/v-1", ProxyError::transport("POST x: refused"));
    const auto transportError = errorOf([&] { return clientOver(failing).poll("v-1"); });
    ASSERT_TRUE(transportError);
    EXPECT_EQ(transportError->kind(), SwiyuIdentityError::Kind::unavailable);
    EXPECT_TRUE(transportError->detail().starts_with("proxy transport error: "))
        << transportError->detail();

    // An int is no std::exception and has no text to pass on, so the client needs a catch-all and
    // a fixed detail.
    auto odd = std::make_shared<ScriptedTransport>();
    odd->then("/v1/identity/swiyu/v-1",
              [](const ProxyHTTPRequest&) -> ProxyHTTPResponse { throw 42; });
    EXPECT_EQ(errorOf([&] { return clientOver(odd).poll("v-1"); }),
              SwiyuIdentityError::unavailable("unknown transport failure"));
    // Another std::exception gives its what() as the detail, without the prefix a ProxyError has.
    auto plain = std::make_shared<ScriptedTransport>();
    plain->then("/v1/identity/swiyu/v-1", [](const ProxyHTTPRequest&) -> ProxyHTTPResponse {
        throw std::runtime_error("gone");
    });
    EXPECT_EQ(errorOf([&] { return clientOver(plain).poll("v-1"); }),
              SwiyuIdentityError::unavailable("gone"));
}

TEST(SwiyuIdentityClient, Views)
{
    const auto missing = SwiyuIdentityError::malformed("verification view missing id or state");
    // Each text parses as JSON but makes no view: an empty id, no state, a state in the wrong
    // case, an id that is a number, and two values that are not objects. All share one error, and
    // a type error of the JSON library must not come out instead.
    for (const std::string text :
         {R"({"verificationId":"","state":"pending"})", R"({"verificationId":"v"})",
          R"({"verificationId":"v","state":"VERIFIED"})",
          R"({"verificationId":7,"state":"pending"})", R"("v")", "null"}) {
        EXPECT_EQ(errorOf([&] { return SwiyuIdentityClient::view(nlohmann::json::parse(text)); }),
                  missing)
            << text;
    }
    // A 200 whose body is not JSON ends in the same error as a view without its fields.
    auto notJSON = std::make_shared<ScriptedTransport>();
    notJSON->reply("/v1/identity/swiyu/v", 200, "<html>");
    EXPECT_EQ(errorOf([&] { return clientOver(notJSON).poll("v"); }), missing);

    struct Row {
        const char* expiresAt;
        std::optional<sys_seconds> expected;
    };
    // Times are brought to UTC and fractions dropped: 12:00+01:00 is 11:00, and 20:00-05:30 is
    // 01:30 on the next day. A date without a time, 30 February and hour 24 give no expiry, yet
    // the view itself still comes back.
    const std::vector<Row> rows{
        {"2025-03-01T12:00:00.750Z", TestSupport::utc(2025, 3, 1, 12, 0, 0)},
        {"2025-03-01T12:00:00+01:00", TestSupport::utc(2025, 3, 1, 11, 0, 0)},
        {"2025-03-01T20:00:00-05:30", TestSupport::utc(2025, 3, 2, 1, 30, 0)},
        {"2025-03-01", std::nullopt},
        {"2025-02-30T00:00:00Z", std::nullopt},
        {"2025-03-01T24:00:00Z", std::nullopt},
    };
    for (const auto& row : rows) {
        const nlohmann::json value{
            {"verificationId", "v"}, {"state", "verified"}, {"expiresAt", row.expiresAt}};
        const auto view = SwiyuIdentityClient::view(value);
        EXPECT_EQ(view,
                  (SwiyuVerificationView{"v", SwiyuVerificationState::verified, row.expected}))
            << row.expiresAt;
    }
}

TEST(SwiyuIdentityClient, DeepLinks)
{
    const auto noLink = SwiyuIdentityError::malformed("start response has no swiyu deeplink");
    // Runs start against a reply made of the two parts and gives back its error. The link is a
    // JSON value, so that a number can stand in its place.
    const auto startWith = [](const std::string& view, const nlohmann::json& link) {
        auto transport = std::make_shared<ScriptedTransport>();
        nlohmann::json body = nlohmann::json::object();
        if (!view.empty()) body["verification"] = nlohmann::json::parse(view);
        // A null link leaves the key out altogether, so the nullptr case below is a reply without
        // a deeplink.
        if (!link.is_null()) body["deeplink"] = link;
        transport->reply("/v1/identity/swiyu", 200, body.dump());
        return errorOf([&] {
            return clientOver(transport).start(operation, SwiyuIdentityClient::Mode::named);
        });
    };
    // The scheme is matched without regard to case and needs no "//" after it. Refused are another
    // scheme, a space, a cut-off escape such as %2, raw bytes outside ASCII, and a value that is
    // not text.
    EXPECT_EQ(startWith(pendingView, "SWIYU-VERIFY://v?x=1"), std::nullopt);
    EXPECT_EQ(startWith(pendingView, "swiyu-verify:v%2Fa"), std::nullopt);
    EXPECT_EQ(startWith(pendingView, "https://wallet.example/v"), noLink);
    EXPECT_EQ(startWith(pendingView, "swiyu-verify://v w"), noLink);
    EXPECT_EQ(startWith(pendingView, "swiyu-verify://v%2"), noLink);
    EXPECT_EQ(startWith(pendingView, "swiyu-verify://v\xC3\xA9"), noLink);
    EXPECT_EQ(startWith(pendingView, 5), noLink);
    EXPECT_EQ(startWith(pendingView, nullptr), noLink);
    // Both parts are bad here, and the error names the view: it is checked before the link.
    EXPECT_EQ(startWith(R"({"state":"pending"})", "https://x"),
              SwiyuIdentityError::malformed("verification view missing id or state"));

    using Detail = SwiyuIdentityClientDetail;
    // The slash, space and semicolon are escaped, and é byte by byte as %C3%A9, while the other
    // punctuation here stays as it is. An unescaped slash would split the id into two path
    // segments.
    EXPECT_EQ(Detail::encodedPathSegment("a/b c;\xC3\xA9~!$&'()*+,=:@-._"),
              "a%2Fb%20c%3B%C3%A9~!$&'()*+,=:@-._");
    // A UTF-8 lead byte without its continuation has no encoding. poll turns that into notFound
    // before anything is sent, as the empty record shows.
    EXPECT_EQ(Detail::encodedPathSegment("\xC3"), std::nullopt);
    auto unsent = std::make_shared<ScriptedTransport>();
    EXPECT_EQ(errorOf([&] { return clientOver(unsent).poll("\xFF"); }),
              SwiyuIdentityError::notFound());
    EXPECT_TRUE(unsent->sent().empty());
}

TEST(SwiyuIdentityClient, OnTheWire)
{
    for (const auto security : {LoopbackServer::Security::plain, LoopbackServer::Security::tls}) {
        SCOPED_TRACE(security == LoopbackServer::Security::tls ? "tls" : "plain");
        // The method tells the two calls apart: a POST is answered as a start, with the deeplink,
        // and the GET as a poll.
        LoopbackServer server(security, [](const LoopbackServer::Received& received) {
            LoopbackServer::Reply reply;
            reply.body = received.method == "POST" ? R"({"verification":)" + pendingView +
                                                         R"(,"deeplink":"swiyu-verify://v"})"
                                                   : R"({"verification":)" + pendingView + "}";
            return reply;
        });
        // Over TLS the transport is given the server's authority certificate; over plain HTTP
        // there is none to give.
        auto transport = std::make_shared<URLSessionProxyTransport>(
            5, security == LoopbackServer::Security::tls
                   ? std::optional<std::string>(server.authorityPEM())
                   : std::nullopt);
        // Of the two slashes added to the base URL one is dropped, so the targets below begin with
        // "//v1".
        const SwiyuIdentityClient client(server.baseURL() + "//", "T", transport);
        const auto [view, link] = client.start(operation, SwiyuIdentityClient::Mode::age);
        EXPECT_EQ(view.verificationId, "v-1");
        EXPECT_EQ(link, "swiyu-verify://v");
        (void)client.poll("a/b c;\xC3\xA9");

        const auto received = server.received();
        // An assertion that stops the test, since the lines below index both requests.
        ASSERT_EQ(received.size(), 2u);
        // A missing header reads as "<absent>", which keeps it apart from one sent with an empty
        // value.
        const auto header = [](const LoopbackServer::Received& r, const std::string& name) {
            const auto found = r.headers.find(name);
            return found == r.headers.end() ? std::string("<absent>") : found->second;
        };
        EXPECT_EQ(received[0].method, "POST");
        EXPECT_EQ(received[0].target, "//v1/identity/swiyu");
        // Compared as parsed JSON, so the order of the keys and the spacing do not matter.
        EXPECT_EQ(nlohmann::json::parse(received[0].body),
                  (nlohmann::json{{"operationId", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                                  {"mode", "age"}}));
        EXPECT_EQ(header(received[0], "Content-Type"), "application/json");
        EXPECT_EQ(received[1].method, "GET");
        EXPECT_EQ(received[1].target, "//v1/identity/swiyu/a%2Fb%20c%3B%C3%A9");
        EXPECT_EQ(received[1].body, "");
        EXPECT_EQ(header(received[1], "Content-Type"), "<absent>");
        for (const auto& r : received) {
            EXPECT_EQ(header(r, "Authorization"), "Bearer T");
            EXPECT_EQ(header(r, "Accept"), "application/json");
        }
    }
    // A connection that brings no reply must also end as unavailable. The kind alone is compared,
    // since the detail carries the transport's own wording.
    const SilentPort refusing(false);
    const SwiyuIdentityClient client("http://127.0.0.1:" + std::to_string(refusing.port()), "T",
                                     std::make_shared<URLSessionProxyTransport>(5));
    const auto error = errorOf([&] { return client.poll("v"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SwiyuIdentityError::Kind::unavailable);
}
