/*
 * Asks the signing proxy for a detached CMS over a document of which only the SHA-256 digest is
 * sent. detachedCMS builds one JSON request, sends it through the shared transport, and checks the
 * reply step by step: error status first, then success, signature and base64, then the CMS kind.
 * The kind and the mock mark of a reply with a decodable signature are recorded under the lock,
 * where the getters read them.
 */
#include "ZodivevErov/SESServerCMSSource.hpp"

#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/ProxyRequests.hpp"

namespace ZodivevErov {

namespace {

const char* const missingSignature = "SES sign response missing signature.base64";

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
    // The request path starts with its own "/", so one left here would double it.
    if (baseURL_.ends_with('/')) baseURL_.pop_back();
}

Bytes SESServerCMSSource::detachedCMS(ByteView signedBytes)
{
    // Checked before the JSON is built, because nlohmann's dump throws its own exception on text
    // that is not UTF-8.
    ProxyRequests::requireUTF8(signerName_, "fullName");
    ProxyRequests::requireUTF8(fileName_, "fileName");
    const std::string documentHash = ProxyRequests::documentHash(signedBytes);
    const std::string requestID = requestIDs_.forDocument(documentHash);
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
    // The request, with its requestId, is complete before the sending starts, so the retries work
    // from one and the same request.
    const ProxyHTTPResponse response = sendSigningRequest(request, *transport_, 0.5, 1.2, 60);

    // Parsed before the HTTP status is looked at, since the error built below also takes the
    // parsed reply.
    const nlohmann::json reply = ProxyRequests::parsedReply(response.body);
    const auto status = reply.find("status");
    // The proxy can report an error in the body of a 2xx answer too. The end check comes first
    // because the iterator may not be dereferenced without a member.
    const bool statusError = status != reply.end() && *status == "error";
    if (response.status < 200 || response.status > 299 || statusError)
        throw ProxyError::from(response.status, reply, response.body);
    // A 200 with the status "pending", or with none, is neither error nor success and ends here.
    if (status == reply.end() || *status != "success")
        throw ProxyError::malformed(missingSignature);
    const auto signature = reply.find("signature");
    if (signature == reply.end() || !signature->is_object())
        throw ProxyError::malformed(missingSignature);
    const auto base64 = signature->find("base64");
    if (base64 == signature->end() || !base64->is_string())
        throw ProxyError::malformed(missingSignature);
    // An empty text decodes to no bytes at all: that is a missing signature too.
    auto cms = decodeBase64(base64->get_ref<const std::string&>());
    if (!cms || cms->empty()) throw ProxyError::malformed(missingSignature);

    const auto kindMember = reply.find("cmsKind");
    // A reply that names no kind, or one that is not a string, counts as "signature".
    const std::string kind = kindMember != reply.end() && kindMember->is_string()
                                 ? kindMember->get<std::string>()
                                 : "signature";
    {
        // Recorded before the kind is compared, so after a mismatch the getters describe the
        // refused reply. A reply that failed an earlier check leaves the previous values in place.
        // The block releases the lock before the throw below.
        const std::lock_guard guard(lock_);
        responseCmsKind_ = kind;
        wasMock_ = ProxyRequests::isMock(reply);
    }
    // A well-formed CMS of another kind is still refused. The escaped bytes in the message are an
    // em dash in UTF-8.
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
    // Both are needed: a mock reply without the permission is not reported as a test payload.
    return allowTestPayloads_ && wasMock_;
}

std::optional<std::string> SESServerCMSSource::responseCmsKind() const
{
    const std::lock_guard guard(lock_);
    return responseCmsKind_;
}

} // namespace ZodivevErov
