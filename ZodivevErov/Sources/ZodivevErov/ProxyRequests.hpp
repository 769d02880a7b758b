#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ZodivevErov/Bytes.hpp"

// What the remote layer's callers of the proxy share in building requests and reading replies.
// Internal.
namespace ZodivevErov::ProxyRequests {

// The SHA-256 digest of the covered bytes as standard Base64: how the proxy names a document.
[[nodiscard]] std::string documentHash(ByteView signedBytes);

// Request identifiers by document, so that a document signed again keeps its identifier and the
// proxy recognises the repeat. Safe from any thread.
class RequestIdentifiers {
public:
    // The identifier of `documentHash`, a new random UUID (lower-case text) the first time.
    [[nodiscard]] std::string forDocument(const std::string& documentHash);

private:
    std::mutex lock_;
    std::map<std::string, std::string> identifiers_;
};

// A host text goes into a request as JSON, which holds UTF-8 only: anything else fails with
// ProxyError::malformed("<member> is not valid UTF-8") before anything is sent.
void requireUTF8(const std::string& text, const char* member);

// The reply marks its signature a test payload: "mock" is JSON true or the number 1.
[[nodiscard]] bool isMock(const nlohmann::json& reply);

// The member's text; empty when it is missing or not text.
[[nodiscard]] std::string textMember(const nlohmann::json& object, const char* name);

// The reply body as a JSON object; empty when it is not one.
[[nodiscard]] nlohmann::json parsedReply(ByteView body);

// The text at "error" → `member` ("major", the error code, or "message") of a reply; absent when
// either is missing or not of that type.
[[nodiscard]] std::optional<std::string> errorMember(const nlohmann::json& reply,
                                                     const char* member);

} // namespace ZodivevErov::ProxyRequests
