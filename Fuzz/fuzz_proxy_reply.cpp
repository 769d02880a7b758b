// A proxy reply (status from the first two bytes, the rest as body) through the JSON reading,
// the error mapping and the retry policy's reading of the error code. The policy runs on a
// virtual clock and must end within its send limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Support/ScriptedTransport.hpp"
#include "ZodivevErov/CappedJSON.hpp"
#include "ZodivevErov/ProxyTransport.hpp"
#include "ZodivevErov/SubsignCMSSourceDetail.hpp"

using namespace ZodivevErov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const std::int64_t status = 100 + (data[0] << 8 | data[1]) % 500;
    const ByteView body(data + 2, size - 2);
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    const nlohmann::json json = parseJSONObject(text);
    if (!json.is_object()) std::abort();
    const ProxyError error = ProxyError::from(status, json, body);
    if (error.description().empty()) std::abort();
    if (const auto major = error.major();
        major && major->empty() && error.kind() != ProxyError::Kind::rejected)
        std::abort();

    const VirtualTime clock;
    TestSupport::ScriptedTransport transport;
    transport.reply("/v1/sign", status, std::string(text));
    const auto reply = sendSigningRequest({"POST", "https://proxy.test/v1/sign", {}, Bytes{}},
                                          transport, 0.5, 1.2, 60);
    if (reply.status != status || transport.sent().size() > 20) std::abort();
    return 0;
}
