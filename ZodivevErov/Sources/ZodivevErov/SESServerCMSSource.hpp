#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ZodivevErov/CMSSource.hpp"
#include "ZodivevErov/ProxyRequests.hpp"
#include "ZodivevErov/ProxyTransport.hpp"

// A simple electronic signature from the remote signing proxy: the source sends the SHA-256
// digest of the covered bytes and gets a finished CMS back in one request (with the proxy's
// retries). Its properties describe the last reply recorded, whichever call it belonged to: use
// one instance per concurrent signing.
namespace ZodivevErov {

class SESServerCMSSource final : public TestPayloadReporting, public CAdESSignatureSource {
public:
    // One trailing "/" of `baseURL` is dropped. A reply the proxy marks as a test ("mock")
    // payload is taken for one only with `allowTestPayloads`; otherwise it is checked like any
    // other signature, so a remote peer cannot switch the check off by itself.
    SESServerCMSSource(std::string baseURL, std::string bearer, std::string signerName,
                       std::string fileName, std::string expectedCmsKind,
                       std::shared_ptr<ProxyTransport> transport, bool allowTestPayloads = false);

    // Throws ProxyError, the transport's own error after the retries, or CancellationError.
    Bytes detachedCMS(ByteView signedBytes) override;

    // Whether the last recorded reply was marked "mock", and so a test payload when allowed.
    [[nodiscard]] bool wasMock() const;
    [[nodiscard]] bool returnedTestPayload() const override;
    // The CMS kind the last recorded reply named; absent before any.
    [[nodiscard]] std::optional<std::string> responseCmsKind() const;

private:
    std::string baseURL_;
    std::string bearer_;
    std::string signerName_;
    std::string fileName_;
    std::shared_ptr<ProxyTransport> transport_;
    std::string expectedCmsKind_;
    bool allowTestPayloads_;

    ProxyRequests::RequestIdentifiers requestIDs_;
    mutable std::mutex lock_; // guards the last recorded reply
    std::optional<std::string> responseCmsKind_;
    bool wasMock_ = false;
};

} // namespace ZodivevErov
