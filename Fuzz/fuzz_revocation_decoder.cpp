// Validation material from a proxy reply through the bounded decoder: whatever it accepts is
// within the bounds and encodes back to the texts it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZodivevErov/CappedJSON.hpp"
#include "ZodivevErov/ProxyRevocationDecoder.hpp"

using namespace ZodivevErov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const nlohmann::json object =
        parseJSONObject(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const auto material = ProxyRevocationDecoder::decode(object);
        if (!material) return 0;
        if (material->certs.empty()) std::abort();
        std::size_t total = 0;
        for (const auto* list : {&material->certs, &material->ocsp, &material->crl}) {
            if (list->size() > ProxyRevocationDecoder::maxItemsPerMember) std::abort();
            for (const auto& item : *list)
                total += item.size();
        }
        if (total > ProxyRevocationDecoder::maxTotalBytes) std::abort();
        if (encodeBase64(material->certs.front()) != object["certs"][0]) std::abort();
    } catch (const ProxyRevocationDecoder::InvalidMaterial&) {
    }
    return 0;
}
