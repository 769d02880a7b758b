// CRLs from hostile documents: the reader, the signature check and the status answer.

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

    const auto crl = OfflineValidation::ParsedCRL::parse(ByteView(data, size));
    // Past this point the status queries run whatever the signature check answers, as mutated
    // input will rarely verify. They use the CRL's own thisUpdate, so no clock is read and a given
    // input repeats its run.
    if (!crl) return 0;
    (void)crl->verifySignature(ca);
    (void)crl->status(leaf, crl->thisUpdate);
    (void)crl->status(ca, crl->thisUpdate);
    return 0;
}
