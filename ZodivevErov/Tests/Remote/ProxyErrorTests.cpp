/*
 * Checks how a reply from the proxy becomes a ProxyError, and how the JSON helper that feeds it
 * treats bad input. A reply goes in twice, as the parsed object in which the error code and
 * message are looked up, and as raw bytes that serve as text when there is no code and are kept
 * with the error. The tables build each expected error through the named factories and compare it
 * with the outcome of ProxyError::from.
 */
#include <gtest/gtest.h>

#include "ZodivevErov/CappedJSON.hpp"
#include "ZodivevErov/ProxyTransport.hpp"

using namespace ZodivevErov;

TEST(ProxyError, FromReplies)
{
    struct Row {
        const char* name;
        std::int64_t status;
        std::string body;
        ProxyError expected;
        std::string description;
        std::optional<std::string> major;
    };
    // A code starting with identity/ gives an identity error, and another code a rejection, even
    // at status 200. Without a usable code the status decides: 2xx gives a proxy error with the
    // message or "request failed", and the other statuses an HTTP error with the body as text. A
    // code that is not a string counts as none, and a body that is not UTF-8 yields empty text.
    // The description leaves out the status of a rejection at 200 and the colon before an empty
    // message.
    const std::vector<Row> rows{
        {"identity code with message", 409,
         R"({"error":{"major":"identity/OperationUsed","message":"used"}})",
         ProxyError::identity("identity/OperationUsed: used"),
         "swiyu identity refused: identity/OperationUsed: used", "identity/OperationUsed"},
        {"identity code without message", 409, R"({"error":{"major":"identity/NotConfigured"}})",
         ProxyError::identity("identity/NotConfigured"),
         "swiyu identity refused: identity/NotConfigured", "identity/NotConfigured"},
        {"other code, empty message", 400, R"({"error":{"major":"proxy/BadRequest","message":""}})",
         ProxyError::rejected(400, "proxy/BadRequest", ""), "proxy HTTP 400: proxy/BadRequest",
         "proxy/BadRequest"},
        {"rejected at 200", 200, R"({"error":{"major":"subsign/Failed"}})",
         ProxyError::rejected(200, "subsign/Failed", ""), "proxy error: subsign/Failed",
         "subsign/Failed"},
        {"rejected at 409 with message", 409, R"({"error":{"major":"proxy/X","message":"m"}})",
         ProxyError::rejected(409, "proxy/X", "m"), "proxy HTTP 409: proxy/X: m", "proxy/X"},
        {"2xx, no code, empty body", 200, "", ProxyError::proxy("request failed"),
         "proxy error: request failed", std::nullopt},
        {"2xx, message only", 201, R"({"error":{"message":"half done"}})",
         ProxyError::proxy("half done"), "proxy error: half done", std::nullopt},
        {"502 without code", 502, "Bad Gateway", ProxyError::http(502, "Bad Gateway"),
         "proxy HTTP 502: Bad Gateway", std::nullopt},
        {"invalid UTF-8 body", 500, "\xFF\xFE", ProxyError::http(500, ""),
         "proxy HTTP 500: ", std::nullopt},
        {"code that is not text", 400, R"({"error":{"major":7}})",
         ProxyError::http(400, R"({"error":{"major":7}})"),
         R"(proxy HTTP 400: {"error":{"major":7}})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes body(row.body.begin(), row.body.end());
        // A body that is not a JSON object, such as "Bad Gateway", parses to an empty object, so
        // the raw bytes are passed along to supply the text.
        const ProxyError error = ProxyError::from(row.status, parseJSONObject(row.body), body);
        EXPECT_EQ(error, row.expected);
        EXPECT_EQ(error.description(), row.description);
        EXPECT_EQ(error.errorDescription(), row.description);
        // EXPECT_STREQ compares the characters; what() returns a C string, whose address says
        // nothing.
        EXPECT_STREQ(error.what(), row.description.c_str());
        EXPECT_EQ(error.major(), row.major);
    }
}

TEST(ProxyError, AReplysTextIsCutToOneKiBAndItsBodyKept)
{
    // 1,023 ASCII bytes, then "é" (2 bytes) across the limit: the cut falls before it.
    const std::string head(1023, 'a');
    // The accented letter takes bytes 1,024 and 1,025, so a cut at exactly 1,024 bytes would leave
    // half a character. The expected text is therefore head, 1,023 bytes long. The 3 MiB behind it
    // make the page far longer than the limit.
    const std::string page = head + "\xC3\xA9" + std::string(3u << 20, 'b');
    const std::string exact(ProxyError::maxReplyTextBytes, 'c');
    const std::string jsonMessage = R"({"error":{"major":"proxy/X","message":")" + page + R"("}})";
    const std::string identityMessage =
        R"({"error":{"major":"identity/X","message":")" + page + R"("}})";
    struct Row {
        const char* name;
        std::int64_t status;
        std::string body;
        ProxyError expected;
    };
    // The limit applies to the reply's message, not to the finished text: the identity row expects
    // the prefix "identity/X: " and then all 1,023 bytes of head.
    const std::vector<Row> rows{
        {"a 502 page", 502, page, ProxyError::http(502, head)},
        {"a 2xx page", 200, R"({"error":{"message":")" + page + R"("}})", ProxyError::proxy(head)},
        {"a rejection's message", 500, jsonMessage, ProxyError::rejected(500, "proxy/X", head)},
        {"an identity refusal's message", 409, identityMessage,
         ProxyError::identity("identity/X: " + head)},
        {"exactly 1 KiB stays whole", 502, exact, ProxyError::http(502, exact)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes body(row.body.begin(), row.body.end());
        const ProxyError error = ProxyError::from(row.status, parseJSONObject(row.body), body);
        // The expected errors were built from the short text alone and still compare equal, so
        // equality leaves the kept body out. That is why the body needs the check that follows.
        EXPECT_EQ(error, row.expected);
        EXPECT_EQ(error.replyBody(), body);
    }
    // An error that does not come from a reply has no body to keep.
    EXPECT_TRUE(ProxyError::transport("x").replyBody().empty());
}

TEST(ProxyError, DescriptionsAndMajorsOfTheOtherCases)
{
    EXPECT_EQ(ProxyError::transport("x").description(), "proxy transport error: x");
    EXPECT_EQ(ProxyError::malformed("y").description(), "malformed proxy response: y");
    EXPECT_EQ(ProxyError::timedOut().description(),
              "timed out waiting for the signature (no step-up approval)");
    EXPECT_EQ(ProxyError::declined().description(), "the signer declined the request");
    // Text that does not begin with an identity code gets the general code identity/Refused.
    // Otherwise the code ends at the first colon, so "identity/X: a: b" gives identity/X.
    EXPECT_EQ(ProxyError::identity("foo").major(), "identity/Refused");
    EXPECT_EQ(ProxyError::identity("identity/X: a: b").major(), "identity/X");
    EXPECT_EQ(ProxyError::transport("x").major(), std::nullopt);
    // The same text in errors of different kinds must not compare equal.
    EXPECT_NE(ProxyError::transport("x"), ProxyError::proxy("x"));
}

TEST(ProxyError, ParseJSONObjectGivesAnObjectOrNothing)
{
    EXPECT_EQ(parseJSONObject(R"({"a":1})"), nlohmann::json({{"a", 1}}));
    // Arrays, bare strings, cut-off input, trailing text and invalid UTF-8 all give an empty
    // object rather than an exception. A caller thus cannot tell them from a body of {}.
    for (const std::string text : {"", "[1]", "\"a\"", "{", "{\"a\":1} x", "\xFF"})
        EXPECT_EQ(parseJSONObject(text), nlohmann::json::object()) << text;
    // This is valid JSON, but 40 nested arrays are deeper than the parser accepts, so the result
    // is again the empty object.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    EXPECT_EQ(parseJSONObject("{\"a\":" + deep + "}"), nlohmann::json::object());
}
