/*
 * Helpers for both directions of a proxy exchange: outgoing documents are named by digest, given a
 * stable identifier and their texts checked, and incoming replies are read as JSON. The reply
 * readers look into the object that parsedReply yields and turn a missing or wrongly typed member
 * into false, empty text or absence, so callers can probe a reply without checking types first.
 */
#include "ZodivevErov/ProxyRequests.hpp"

#include "Platform/Crypto.hpp"
#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/CappedJSON.hpp"
#include "ZodivevErov/ProxyTransport.hpp"
#include "ZodivevErov/UUID.hpp"

namespace ZodivevErov::ProxyRequests {

std::string documentHash(ByteView signedBytes)
{
    const auto digest = Platform::digest(Platform::DigestAlgorithm::sha256, signedBytes);
    if (!digest) throw ProxyError::malformed("could not compute the document digest");
    return encodeBase64(*digest);
}

std::string RequestIdentifiers::forDocument(const std::string& documentHash)
{
    const std::lock_guard guard(lock_);
    // An existing entry is left untouched, so a UUID is drawn only for a new hash. The lock spans
    // both steps, so two threads bringing the same new hash get one identifier.
    auto [entry, added] = identifiers_.try_emplace(documentHash);
    if (added) entry->second = UUID::random().text();
    return entry->second;
}

void requireUTF8(const std::string& text, const char* member)
{
    if (!ASN1::isValidUTF8(ByteText::bytesOf(text)))
        throw ProxyError::malformed(std::string(member) + " is not valid UTF-8");
}

bool isMock(const nlohmann::json& reply)
{
    const auto mock = reply.find("mock");
    if (mock == reply.end()) return false;
    if (mock->is_boolean()) return mock->get<bool>();
    // The JSON library compares numbers across types, so 1 and 1.0 both count, while 2 or the text
    // "1" does not.
    return mock->is_number() && *mock == 1;
}

std::string textMember(const nlohmann::json& object, const char* name)
{
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string()) return {};
    return member->get<std::string>();
}

nlohmann::json parsedReply(ByteView body)
{
    return parseJSONObject({reinterpret_cast<const char*>(body.data()), body.size()});
}

std::optional<std::string> errorMember(const nlohmann::json& reply, const char* member)
{
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_object()) return std::nullopt;
    const auto value = error->find(member);
    if (value == error->end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

} // namespace ZodivevErov::ProxyRequests
