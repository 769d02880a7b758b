// The helper's reading of attribute values another program may have written: the shared tag list
// and the signer names. What decodes must encode and decode back to itself.
#include "Helper/Shared/HelperSpotlightMetadataDetail.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace detail = Helper::HelperSpotlightMetadata::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view value(reinterpret_cast<const char*>(data), size);

    if (const auto tags = detail::decodeTags(value)) {
        const auto encoded = detail::encodeTags(*tags);
        if (!encoded || detail::decodeTags(*encoded) != tags) std::abort();
    }

    const auto names = detail::previousSignerNames(std::string(value));
    if (const auto encoded = detail::encodeNames(names)) {
        if (detail::previousSignerNames(*encoded) != names) std::abort();
    } else if (!names.empty()) {
        std::abort(); // names read back are UTF-8, so they always encode
    }
    return 0;
}
