// A signing reply (status from the first two bytes, the rest as body) through both sources' reply
// handling, on a virtual clock: the simple source's, and the qualified source's with the same
// reply to its polls. Every failure is the remote layer's own error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Support/ScriptedTransport.hpp"
#include "ZodivevErov/SESServerCMSSource.hpp"
#include "ZodivevErov/SubsignCMSSource.hpp"
#include "ZodivevErov/SubsignCMSSourceDetail.hpp"

using namespace ZodivevErov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const std::int64_t status = 100 + (data[0] << 8 | data[1]) % 500;
    const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    const VirtualTime clock;
    auto transport = std::make_shared<TestSupport::ScriptedTransport>();
    transport->reply("/v1/sign", status, body);
    SESServerCMSSource source("https://proxy.test", "T", "Anna", "a.pdf", "signature", transport);
    try {
        const Bytes cms = source.detachedCMS(Bytes{1, 2, 3});
        if (cms.empty() || source.responseCmsKind() != "signature") std::abort();
    } catch (const ProxyError&) {
    }

    transport->reply("/v1/pending", status, body);
    SubsignCMSSource qualified({.baseURL = "https://proxy.test",
                                .bearer = "T",
                                .signer = {},
                                .jurisdiction = "CH",
                                .fileName = "a.pdf",
                                .transport = transport,
                                .pollInterval = SubsignCMSSource::HostSeconds(1),
                                .timeout = SubsignCMSSource::HostSeconds(3),
                                .followInterval = SubsignCMSSource::HostSeconds(0),
                                .followWindow = SubsignCMSSource::HostSeconds(0)});
    try {
        const auto signature = qualified.detachedSignature(Bytes{1, 2, 3});
        if (signature.cms.empty() || signature.isTestPayload) std::abort();
    } catch (const ProxyError&) {
    }
    return 0;
}
