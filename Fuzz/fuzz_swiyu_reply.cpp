// An identity reply (status from the first two bytes, the rest as body) through the client's
// status mapping, its view reading and its deep-link check, for both the start and the poll.
// Every failure must be the client's own error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Support/ScriptedTransport.hpp"
#include "ZodivevErov/SwiyuIdentityClient.hpp"

using namespace ZodivevErov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const std::int64_t status = 100 + (data[0] << 8 | data[1]) % 500;
    const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    auto transport = std::make_shared<TestSupport::ScriptedTransport>();
    transport->reply("/v1/identity/swiyu", status, body);
    transport->reply("/v1/identity/swiyu/v", status, body);
    const SwiyuIdentityClient client("https://proxy.test", "T", transport);
    try {
        const auto view = client.poll("v");
        if (view.verificationId.empty()) std::abort();
    } catch (const SwiyuIdentityError&) {
    }
    try {
        const auto [view, link] = client.start(*UUID::parse("11111111-2222-4333-8444-555555555555"),
                                               SwiyuIdentityClient::Mode::age);
        if (view.verificationId.empty() || link.empty()) std::abort();
    } catch (const SwiyuIdentityError&) {
    }
    return 0;
}
