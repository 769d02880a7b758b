// OCSP responses from hostile documents: the reader and the look-ups over what it kept.

#include <cstddef>
#include <cstdint>

#include "Support/TestPKIRevocation.hpp"
#include "ZodivevErov/OfflineValidation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ZodivevErov;
    static const auto& pki = TestSupport::RevocationPKI::shared();
    static const auto leaf = TestSupport::light(pki.leaf);
    static const auto ca = TestSupport::light(pki.ca);

    const auto response = OfflineValidation::ParsedOCSP::parse(ByteView(data, size));
    if (!response) return 0;
    (void)response->matchingResponse(leaf, ca);
    (void)response->verifySignature(ca, response->certificates);
    for (const auto& certificate : response->certificates) {
        (void)response->matchingResponse(certificate, certificate);
    }
    return 0;
}
