/*
 * Drives URLSessionProxyTransport against servers on the loopback interface and checks what
 * reaches the wire, what comes back and how failures surface. Small helpers build a request, turn
 * reply bytes into text and reduce a failed send to its error text, so that a test can compare
 * plain strings. LoopbackServer records parsed requests for later comparison, while a raw server
 * gives back the request text as it arrived. The last test puts the real transport behind a
 * counting one to see how often sendSigningRequest tries again.
 */
#include <chrono>
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Helper/HelperEnvironment.hpp"
#include "Platform/Http.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/ScriptedTransport.hpp"
#include "ZodivevErov/Cancellation.hpp"
#include "ZodivevErov/ProxyTransport.hpp"

using namespace ZodivevErov;
using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

ProxyHTTPRequest request(std::string method, std::string url, std::optional<std::string> body = {},
                         std::map<std::string, std::string> headers = {})
{
    // Only a request with a body gets the JSON content type, and emplace leaves a Content-Type
    // that the caller passed in untouched.
    if (body) headers.emplace("Content-Type", "application/json");
    std::optional<Bytes> bytes;
    // An empty string still makes an engaged optional holding zero bytes, so "" asks for an empty
    // body and an omitted argument for none. OnTheWire depends on this difference.
    if (body) bytes = Bytes(body->begin(), body->end());
    return {std::move(method), std::move(url), std::move(headers), std::move(bytes)};
}

std::string text(const Bytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

std::string header(const LoopbackServer::Received& received, const std::string& name)
{
    // The marker keeps a header that never arrived apart from one that arrived with an empty
    // value.
    const auto at = received.headers.find(name);
    return at == received.headers.end() ? "<absent>" : at->second;
}

// The transport's error text, or "" when it did not fail.
std::string transportError(URLSessionProxyTransport& transport, const ProxyHTTPRequest& request)
{
    try {
        (void)transport.send(request);
    } catch (const ProxyError& error) {
        // Another kind of ProxyError is recorded as a failure here, but its text is still returned
        // for the caller's own comparison. Exceptions of other types pass through.
        EXPECT_EQ(error.kind(), ProxyError::Kind::transport);
        return error.description();
    }
    return {};
}

} // namespace

TEST(ProxyTransport, ExchangesArriveUnchangedAndEveryStatusIsAReply)
{
    // Three targets get a fixed status and the rest are echoed with the default one, so a reply
    // body also proves what the server was sent.
    LoopbackServer server(LoopbackServer::Security::plain, [](const auto& received) {
        LoopbackServer::Reply reply;
        if (received.target == "/redirect") {
            reply.status = 302;
            reply.headers.emplace("Location", "/elsewhere");
        } else if (received.target == "/missing") {
            reply.status = 404;
            reply.body = R"({"error":{"major":"proxy/NotFound"}})";
        } else if (received.target == "/broken") {
            reply.status = 503;
            reply.body = "down";
        } else {
            reply.body = "echo:" + received.body;
        }
        return reply;
    });
    URLSessionProxyTransport transport(5);
    const std::string base = server.baseURL();

    // The double slash, the escaped slash and the query would change if the URL were normalised or
    // decoded on the way, so the target compared below has to match character for character.
    const auto posted = transport.send(request("POST", base + "//v1/sign%2Fx?a=b", R"({"a":1})",
                                               {{"Authorization", "Bearer token"}}));
    EXPECT_EQ(posted.status, 200);
    EXPECT_EQ(text(posted.body), R"(echo:{"a":1})");
    const auto received = server.received().back();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "//v1/sign%2Fx?a=b");
    EXPECT_EQ(received.body, R"({"a":1})");
    EXPECT_EQ(header(received, "Authorization"), "Bearer token");
    EXPECT_EQ(header(received, "Expect"), "<absent>");

    // An error status does not throw. The status and the body, which carries the proxy's error
    // JSON, come back for the caller to judge.
    EXPECT_EQ(transport.send(request("GET", base + "/missing")).status, 404);
    EXPECT_EQ(text(transport.send(request("GET", base + "/missing")).body),
              R"({"error":{"major":"proxy/NotFound"}})");
    EXPECT_EQ(transport.send(request("DELETE", base + "/broken")).status, 503);
    EXPECT_EQ(server.received().back().method, "DELETE");
    EXPECT_EQ(transport.send(request("GET", base + "/redirect")).status, 302);
    // A followed redirect would leave /elsewhere as the last target, and the echo branch would
    // have answered it with 200 instead of 302.
    EXPECT_EQ(server.received().back().target, "/redirect");
    EXPECT_EQ(transport.send(request("PUT", base + "/empty", "")).status, 200);
    EXPECT_EQ(server.received().back().body, "");

    // A body over 1 MiB goes without "Expect: 100-continue".
    const std::string large(1100000, 'x');
    // The 1,100,000 bytes lie just above 1 MiB, which is 1,048,576.
    EXPECT_EQ(transport.send(request("POST", base + "/large", large)).status, 200);
    EXPECT_EQ(server.received().back().body.size(), large.size());
    EXPECT_EQ(header(server.received().back(), "Expect"), "<absent>");
}

TEST(ProxyTransport, OnTheWire)
{
    // A POST without a body sends none, even with data waiting on standard input, which curl
    // reads for a POST given no fields.
    int pipeEnds[2];
    // The write end is closed after ten bytes, so anything that reads descriptor 0 gets the data
    // and then end of file instead of blocking.
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::write(pipeEnds[1], "stdin-data", 10), 10);
    ::close(pipeEnds[1]);
    // Descriptor 0 belongs to the whole process, so the original is kept and put back right after
    // the send, before the checks and the second exchange.
    const int savedInput = ::dup(0);
    ::dup2(pipeEnds[0], 0);
    ::close(pipeEnds[0]);
    URLSessionProxyTransport transport(5);
    RawLoopbackServer bodyless;
    const auto reply = transport.send(request("POST", bodyless.baseURL() + "/v1/poll"));
    ::dup2(savedInput, 0);
    ::close(savedInput);
    EXPECT_EQ(reply.status, 200);
    const std::string wire = bodyless.request();
    EXPECT_TRUE(wire.starts_with("POST /v1/poll HTTP/1.1\r\n")) << wire;
    // Ending on the blank line shows that nothing follows the headers.
    EXPECT_TRUE(wire.ends_with("\r\n\r\n")) << wire;
    EXPECT_EQ(wire.find("stdin-data"), std::string::npos) << wire;

    // An empty header value goes out as an empty header; an empty body as Content-Length 0.
    RawLoopbackServer headers;
    (void)transport.send(request("PUT", headers.baseURL() + "/v1/x", "", {{"X-Empty", ""}}));
    const std::string put = headers.request();
    EXPECT_TRUE(put.starts_with("PUT /v1/x HTTP/1.1\r\n")) << put;
    // In curl's header list a name with a bare colon means "leave this header out", so an empty
    // value is easily lost before it reaches the wire.
    EXPECT_NE(put.find("\r\nX-Empty:\r\n"), std::string::npos) << put;
    EXPECT_NE(put.find("\r\nContent-Length: 0\r\n"), std::string::npos) << put;
    EXPECT_EQ(put.find("Expect"), std::string::npos) << put;
}

TEST(ProxyTransport, FailuresAreTransportErrors)
{
    // Generous: 32 MiB through a sanitised build on a loaded machine takes its time.
    URLSessionProxyTransport transport(120);
    const SilentPort refusing(false);
    const std::string refusedURL =
        "http://127.0.0.1:" + std::to_string(refusing.port()) + "/v1/sign";
    // Only the prefix is compared because the reason after it depends on the system. A send that
    // did not fail gives "", which does not match the prefix either.
    EXPECT_TRUE(transportError(transport, request("POST", refusedURL, "{}"))
                    .starts_with("proxy transport error: POST " + refusedURL + ": "));

    const SilentPort silent(true);
    // A limit of 0.2 s ends the wait on the silent port quickly; the transport above would hold
    // the test for up to 120 s.
    URLSessionProxyTransport impatient(0.2);
    const std::string silentURL = "http://127.0.0.1:" + std::to_string(silent.port()) + "/v1/sign";
    EXPECT_TRUE(transportError(impatient, request("GET", silentURL))
                    .starts_with("proxy transport error: GET " + silentURL + ": "));

    LoopbackServer server(LoopbackServer::Security::plain, [](const auto& received) {
        LoopbackServer::Reply reply;
        // 32u << 20 is 33,554,432 bytes. Any target but /over gets exactly that many, and /over
        // gets 33,554,433.
        reply.body = std::string(received.target == "/over" ? (32u << 20) + 1 : 32u << 20, 'a');
        reply.contentType = "text/plain";
        return reply;
    });
    // The limit itself is allowed: a body of exactly 32 MiB must arrive whole, and one byte more
    // must fail.
    EXPECT_EQ(transport.send(request("GET", server.baseURL() + "/exact")).body.size(), 32u << 20);
    EXPECT_EQ(transportError(transport, request("GET", server.baseURL() + "/over")),
              "proxy transport error: GET " + server.baseURL() + "/over: reply larger than 32 MiB");

    // A header that could split the request is refused before anything is sent, and its value
    // (it may be the token) is never quoted.
    const auto before = server.received().size();
    // Each row breaks one rule: a line break in the value, a NUL in the value, a space in the
    // name, a colon in the name, and an empty name. The explicit length of 10 keeps the NUL and
    // the "b" after it, which a plain C string would cut off.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"Authorization", "Bearer a\r\nX-Injected: 1"},
             {"Authorization", std::string("Bearer a\0b", 10)},
             {"Bad Name", "v"},
             {"Bad:Name", "v"},
             {"", "v"}}) {
        const std::string error = transportError(
            transport, request("POST", server.baseURL() + "/v1/sign", "{}", {{name, value}}));
        EXPECT_EQ(error, "proxy transport error: POST " + server.baseURL() +
                             "/v1/sign: invalid header refused");
    }
    EXPECT_EQ(server.received().size(), before);
}

TEST(ProxyTransport, AddressPolicy)
{
    struct Row {
        const char* url;
        Platform::HttpURLVerdict verdict;
    };
    using enum Platform::HttpURLVerdict;
    // Over https both a remote and a loopback host pass, and the verdict tells them apart. Plain
    // http passes only for a loopback host, and the other schemes are refused even there. Scheme
    // and host ignore case, and a name must match as a whole: one that merely begins with
    // localhost is refused.
    const std::vector<Row> rows{
        {"https://proxy.example.com/v1/sign", remote},
        {"HTTPS://proxy.example.com/v1/sign", remote},
        {"https://127.0.0.1:8443/v1/sign", loopback},
        {"http://127.0.0.1:8080/v1/sign", loopback},
        {"http://127.1.2.3/v1/sign", loopback},
        {"http://localhost/v1/sign", loopback},
        {"HTTP://LOCALHOST:80/", loopback},
        {"http://[::1]:8080/v1/sign", loopback},
        {"http://example.com/v1/sign", refused},
        {"http://128.0.0.1/v1/sign", refused},
        {"http://localhost.example.com/", refused},
        {"ftp://127.0.0.1/file", refused},
        {"file:///etc/passwd", refused},
        {"not a url", refused},
        {"", refused},
        {"https://", refused},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Platform::checkHttpURL(row.url), row.verdict) << row.url;
    URLSessionProxyTransport transport(5);
    // A refused address surfaces as the same kind of error as a failed connection, but with a
    // fixed text that can be compared in full.
    EXPECT_EQ(transportError(transport, request("POST", "http://example.com/v1/sign", "{}")),
              "proxy transport error: invalid URL: http://example.com/v1/sign");
}

TEST(ProxyTransport, TLSTrustsTheGivenAuthorityBesideTheSystem)
{
    const auto ok = [](const auto&) { return LoopbackServer::Reply{200, "{}"}; };
    LoopbackServer server(LoopbackServer::Security::tls, ok);
    URLSessionProxyTransport trusting(5, server.authorityPEM());
    EXPECT_EQ(trusting.send(request("GET", server.baseURL() + "/v1/status")).status, 200);
    // The host is spelled out here, so the certificate has to be good for localhost as well as for
    // the host that baseURL gives.
    const std::string localhostURL =
        "https://localhost:" + std::to_string(server.port()) + "/v1/status";
    EXPECT_EQ(trusting.send(request("GET", localhostURL)).status, 200);

    // Same server, but without its authority the certificate leads to nothing the system trusts.
    // The wording is left open; only the failure counts.
    URLSessionProxyTransport systemOnly(5);
    EXPECT_FALSE(
        transportError(systemOnly, request("GET", server.baseURL() + "/v1/status")).empty());

    // A trusted authority is not enough: this certificate is issued for another name than the host
    // being called, so the exchange must fail although its authority was given.
    LoopbackServer otherName(LoopbackServer::Security::tls, ok, "other.example");
    URLSessionProxyTransport trustingOther(5, otherName.authorityPEM());
    EXPECT_FALSE(
        transportError(trustingOther, request("GET", otherName.baseURL() + "/v1/status")).empty());
}

TEST(ProxyTransport, CancellationEndsAnExchangeUnderWay)
{
    // The server takes the connection and never answers, and the transport would wait ten
    // minutes: only the caller's cancellation can end the call early.
    const SilentPort silent(true);
    URLSessionProxyTransport patient(600);
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/v1/sign";
    std::stop_source source;
    // No token is passed to send; the scope makes it the current one for this thread, and the
    // transport finds it there.
    const CancellationScope scope(source.get_token());
    // Declared after the source, so its joining destructor runs before the source it refers to is
    // destroyed.
    const std::jthread canceller([&] {
        std::this_thread::sleep_for(200ms);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW((void)patient.send(request("POST", url, "{}")), CancellationError);
    // 60 s is far above the 200 ms delay and far below the 600 s limit, so it tells a cancellation
    // from a timeout even on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST(ProxyTransport, ALoopbackExchangeNeverGoesThroughAnEnvironmentProxy)
{
    const auto answer = [](const auto&) { return LoopbackServer::Reply{200, "{}"}; };
    LoopbackServer proxy(LoopbackServer::Security::plain, answer);
    LoopbackServer server(LoopbackServer::Security::plain, answer);
    ScopedEnvironment environment;
    environment.set("http_proxy", proxy.baseURL());
    // An exclusion list inherited from the tester's environment could keep the request off the
    // proxy by itself, and the test would then prove nothing.
    environment.set("no_proxy", std::nullopt);
    environment.set("NO_PROXY", std::nullopt);
    URLSessionProxyTransport transport(5);
    EXPECT_EQ(transport.send(request("GET", server.baseURL() + "/v1/status")).status, 200);
    // Both servers answer 200 with the same body, so the status alone cannot tell which one
    // replied; their records can.
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_TRUE(proxy.received().empty());
}

TEST(ProxyTransport, ARefusalThatCannotChangeIsNotRetried)
{
    const VirtualTime clock;
    LoopbackServer untrusted(LoopbackServer::Security::tls, [](const auto&) {
        return LoopbackServer::Reply{200, "{}"};
    });
    const SilentPort closed(false);
    struct Row {
        const char* name;
        std::string url;
        // Exchanges expected in all, the first included: 1 means no retry, 3 means two retries.
        std::size_t sends;
        // What the final error must say of itself; in these rows it is true exactly where one send
        // is expected.
        bool permanent;
    };
    const std::vector<Row> rows{
        {"an address the policy refuses", "http://example.com/v1/sign", 1, true},
        {"a certificate the transport does not trust", untrusted.baseURL() + "/v1/sign", 1, true},
        {"a refused connection may be gone on the next try",
         "http://127.0.0.1:" + std::to_string(closed.port()) + "/v1/sign", 3, false},
    };
    URLSessionProxyTransport real(5);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedTransport counting;
        // Each try is passed on to the real transport, so the errors that decide about a retry are
        // genuine while the scripted transport keeps the count.
        counting.then("/v1/sign", [&](const ProxyHTTPRequest& sent) { return real.send(sent); });
        try {
            (void)sendSigningRequest(request("POST", row.url, "{}"), counting, 0.5, 1.2, 60);
            ADD_FAILURE() << "no error";
        } catch (const ProxyError& error) {
            EXPECT_EQ(error.kind(), ProxyError::Kind::transport);
            EXPECT_EQ(error.isPermanent(), row.permanent);
        }
        EXPECT_EQ(counting.sent().size(), row.sends);
    }
}
