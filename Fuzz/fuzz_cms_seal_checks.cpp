// The seal-time checks past the digest and signature they start with: the fuzzed signed
// attributes are signed with a fixed test key, next to a message digest (and, on request, a
// content type and signing-certificate attribute) that match the fuzzed content, so that the
// strict attribute checks behind them run on hostile attributes.
//
// Input: one control octet, two octets of content length (big-endian, cut to what follows), the
// content, then the signed attributes as a run of encoded Attribute elements.
// Control bits: 0 adds a messageDigest over the content, 1 a contentType, 2 a correct
// signingCertificateV2; bits 3-4 pick RSA PKCS#1, RSA-PSS, ECDSA or raw r||s ECDSA; bit 5 makes
// a time-stamp token whose imprint covers the content.

#include <cstddef>
#include <cstdint>

#include "Support/TestPKICMS.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SigningError.hpp"

namespace {

using namespace ZodivevErov;
using namespace TestSupport;
namespace DER = ASN1::DER;

// TSTInfo ::= SEQUENCE { version, policy, messageImprint, serialNumber, genTime }
Bytes tstInfoOver(ByteView content)
{
    return DER::sequence(
        {DER::integer(1), DER::objectIdentifier({1, 3, 6, 1, 4, 1, 99999, 1}),
         DER::sequence(
             {DER::sequence({DER::objectIdentifier(SignedCMS::oidSHA256())}),
              DER::octetString(digestOf(Bytes(content.begin(), content.end()), "SHA256"))}),
         DER::integer(42), DER::generalizedTime(utc(2024, 3, 1, 12))});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    const std::uint8_t control = data[0];
    const std::size_t contentLength = std::min<std::size_t>((data[1] << 8) | data[2], size - 3);
    const ByteView content(data + 3, contentLength);
    const Bytes fuzzedAttributes(data + 3 + contentLength, data + size);

    const auto& identities = cmsTestIdentities();
    static constexpr SignatureForm forms[] = {SignatureForm::standard, SignatureForm::rsaPSS,
                                              SignatureForm::standard, SignatureForm::rawECDSA};
    const unsigned pick = (control >> 3) & 3;
    const bool timeStamp = (control & 0x20) != 0;

    SignedDataSpec spec;
    spec.signer = pick < 2 ? identities.rsa : identities.ecP256;
    spec.signatureForm = forms[pick];
    spec.content = timeStamp ? tstInfoOver(content) : Bytes(content.begin(), content.end());
    if (timeStamp) {
        spec.detached = false;
        spec.contentType = SignedCMS::oidTSTInfo();
    }
    std::vector<Bytes> attributes;
    if (control & 0x01) {
        attributes.push_back(signedAttribute(SignedCMS::oidMessageDigest(),
                                             {DER::octetString(digestOf(spec.content, "SHA256"))}));
    }
    if (control & 0x02) {
        attributes.push_back(signedAttribute(SignedCMS::oidContentType(),
                                             {DER::objectIdentifier(spec.contentType)}));
    }
    if (control & 0x04) {
        const Bytes hash = DER::octetString(digestOf(spec.signer.der, "SHA256"));
        attributes.push_back(
            signedAttribute(SignedCMS::oidSigningCertificateV2(),
                            {DER::sequence({DER::sequence({DER::sequence({hash})})})}));
    }
    attributes.push_back(fuzzedAttributes);
    spec.signedAttributesOverride = std::move(attributes);

    const Bytes cms = makeSignedData(spec);
    try {
        (void)SignedCMS::requireCovers(
            cms, content, timeStamp ? SealKind::documentTimestamp : SealKind::signature);
    } catch (const SigningError&) {
    }
    return 0;
}
