// The stored identity text on arbitrary bytes (other programs of the user can write the keyring
// and the file store): what reads must write back to the same text's meaning, and the key and
// certificate it carries go through the same assembly that loading an identity runs.
#include <cstdlib>
#include <string_view>

#include "Platform/SigningIdentity.hpp"
#include "ZodivevErov/SESIdentityDetail.hpp"

using namespace ZodivevErov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto stored = detail::decodeIdentitySecret(text);
    if (!stored || !stored->pkcs8DER) return 0;
    const auto again = detail::decodeIdentitySecret(
        detail::encodeIdentitySecret(stored->certificateDER, *stored->pkcs8DER));
    if (!again || again->certificateDER != stored->certificateDER ||
        again->pkcs8DER != stored->pkcs8DER) {
        std::abort();
    }
    (void)Platform::assembleIdentity(stored->certificateDER, *stored->pkcs8DER);
    return 0;
}
