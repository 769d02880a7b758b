/*
 * Turns base64 DER texts into certificates in three steps, decoding, ASN.1 parsing and certificate
 * reading, where a failed step skips only that text.
 */
#include "ZodivevErov/BundledSwissCerts.hpp"

#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/Base64.hpp"

namespace ZodivevErov {

std::vector<CMS::LightCertificate>
BundledSwissCerts::parse(std::span<const std::string_view> derBase64Texts)
{
    std::vector<CMS::LightCertificate> certificates;
    certificates.reserve(derBase64Texts.size());
    for (auto text : derBase64Texts) {
        auto der = decodeBase64(text);
        if (!der) continue;
        auto node = ASN1::parse(*der);
        if (!node) continue;
        if (auto certificate = CMS::LightCertificate::make(*node)) {
            certificates.push_back(std::move(*certificate));
        }
    }
    return certificates;
}

const std::vector<CMS::LightCertificate>& BundledSwissCerts::certificates()
{
    // Callers may keep the returned reference: the vector is const and lives until static
    // destruction at program exit.
    static const std::vector<CMS::LightCertificate> builtIn = parse(derBase64());
    return builtIn;
}

} // namespace ZodivevErov
