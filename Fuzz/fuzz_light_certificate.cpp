// Certificate construction on arbitrary bytes: whatever parses is read field by field, and every
// getter and key import runs on it.
#include "ZodivevErov/LightCertificate.hpp"
#include "ZodivevErov/SignerInfoVerifier.hpp"

using namespace ZodivevErov;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto node = ASN1::parse(ByteView(data, size));
    if (!node) return 0;
    const auto certificate = CMS::LightCertificate::make(*node);
    if (!certificate) return 0;
    (void)certificate->commonName();
    (void)certificate->issuerCommonName();
    (void)certificate->organizationalUnitNames();
    (void)certificate->stateOrProvinceName();
    (void)certificate->localityName();
    (void)certificate->organizationIdentifier();
    (void)certificate->isRegulatedSwissSeal();
    if (certificate->certSignatureAlgorithm && certificate->certSignatureBits &&
        certificate->publicKey) {
        (void)SignerInfoVerifier::verifies(*certificate->certSignatureAlgorithm, std::nullopt,
                                           *certificate->publicKey, certificate->tbsBytes,
                                           *certificate->certSignatureBits);
    }
    return 0;
}
