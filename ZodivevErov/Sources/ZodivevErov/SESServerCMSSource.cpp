#include "ZodivevErov/SESServerCMSSource.hpp"

#include "Platform/Crypto.hpp"
#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/CappedJSON.hpp"
#include "ZodivevErov/UUID.hpp"

namespace ZodivevErov {

namespace {

const char* const missingSignature = "SES sign response missing signature.base64";

// A host text goes into the request as JSON, which holds UTF-8 only.
void requireUTF8(const std::string& text, const char* member)
{
    if (!ASN1::isValidUTF8(ByteText::bytesOf(text)))
        throw ProxyError::malformed(std::string(member) + " is not valid UTF-8");
}

// "mock" counts as JSON true or the number 1.
bool isMock(const nlohmann::json& reply)
{
    const auto mock = reply.find("mock");
    if (mock == reply.end()) return false;
    if (mock->is_boolean()) return mock->get<bool>();
    return mock->is_number() && *mock == 1;
}

} // namespace

SESServerCMSSource::SESServerCMSSource(std::string baseURL, std::string bearer,
                                       std::string signerName, std::string fileName,
                                       std::string expectedCmsKind,
                                       std::shared_ptr<ProxyTransport> transport,
                                       bool allowTestPayloads)
    : baseURL_(std::move(baseURL)), bearer_(std::move(bearer)), signerName_(std::move(signerName)),
      fileName_(std::move(fileName)), transport_(std::move(transport)),
      expectedCmsKind_(std::move(expectedCmsKind)), allowTestPayloads_(allowTestPayloads)
{
    if (baseURL_.ends_with('/')) baseURL_.pop_back();
}

Bytes SESServerCMSSource::detachedCMS(ByteView signedBytes)
{
    requireUTF8(signerName_, "fullName");
    requireUTF8(fileName_, "fileName");
    const auto digest = Platform::digest(Platform::DigestAlgorithm::sha256, signedBytes);
    if (!digest) throw ProxyError::malformed("could not compute the document digest");
    const std::string documentHash = encodeBase64(*digest);
    std::string requestID;
    {
        const std::lock_guard guard(lock_);
        auto [entry, added] = requestIDs_.try_emplace(documentHash);
        if (added) entry->second = UUID::random().text();
        requestID = entry->second;
    }
    const std::string body =
        nlohmann::json{{"documentHash", documentHash}, {"requestId", requestID},
                       {"digestAlgorithm", "SHA-256"}, {"signatureLevel", "ses"},
                       {"fileName", fileName_},        {"signer", {{"fullName", signerName_}}}}
            .dump();
    const ProxyHTTPRequest request{"POST",
                                   baseURL_ + "/v1/sign",
                                   {{"Authorization", "Bearer " + bearer_},
                                    {"Content-Type", "application/json"},
                                    {"Accept", "application/json"}},
                                   Bytes(body.begin(), body.end())};
    const ProxyHTTPResponse response = sendSigningRequest(request, *transport_, 0.5, 1.2, 60);

    const nlohmann::json reply = parseJSONObject(
        {reinterpret_cast<const char*>(response.body.data()), response.body.size()});
    const auto status = reply.find("status");
    const bool statusError = status != reply.end() && *status == "error";
    if (response.status < 200 || response.status > 299 || statusError)
        throw ProxyError::from(response.status, reply, response.body);
    if (status == reply.end() || *status != "success")
        throw ProxyError::malformed(missingSignature);
    const auto signature = reply.find("signature");
    if (signature == reply.end() || !signature->is_object())
        throw ProxyError::malformed(missingSignature);
    const auto base64 = signature->find("base64");
    if (base64 == signature->end() || !base64->is_string())
        throw ProxyError::malformed(missingSignature);
    auto cms = decodeBase64(base64->get_ref<const std::string&>());
    if (!cms) throw ProxyError::malformed(missingSignature);

    const auto kindMember = reply.find("cmsKind");
    const std::string kind = kindMember != reply.end() && kindMember->is_string()
                                 ? kindMember->get<std::string>()
                                 : "signature";
    {
        const std::lock_guard guard(lock_);
        responseCmsKind_ = kind;
        wasMock_ = isMock(reply);
    }
    if (kind != expectedCmsKind_) {
        throw ProxyError::proxy("proxy returned cmsKind=" + kind + " but the app sealed for " +
                                expectedCmsKind_ +
                                " \xE2\x80\x94 set NORVEL_SES_SEAL_KIND to match the active SES "
                                "provider");
    }
    return std::move(*cms);
}

bool SESServerCMSSource::wasMock() const
{
    const std::lock_guard guard(lock_);
    return wasMock_;
}

bool SESServerCMSSource::returnedTestPayload() const
{
    const std::lock_guard guard(lock_);
    return allowTestPayloads_ && wasMock_;
}

std::optional<std::string> SESServerCMSSource::responseCmsKind() const
{
    const std::lock_guard guard(lock_);
    return responseCmsKind_;
}

} // namespace ZodivevErov
