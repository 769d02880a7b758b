/*
 * Builds a self-signed X.509 version 3 certificate in DER for a signing key and a common name. The
 * random serial and the public key are fetched first, then the to-be-signed part is nested
 * together from DER pieces, signed by the key, and wrapped with the algorithm and the signature. A
 * failure reported by the random source or the key ends in one and the same internal-failure
 * error, so the result is a complete certificate or an exception.
 */
#include <algorithm>

#include "Platform/Crypto.hpp"
#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/SESIdentity.hpp"
#include "ZodivevErov/SESIdentityDetail.hpp"
#include "ZodivevErov/SigningClock.hpp"
#include "ZodivevErov/SigningError.hpp"

namespace ZodivevErov {

namespace {

namespace DER = ASN1::DER;
using ASN1::Identifier;

ZE_ASN1_OID_ACCESSOR(oidECDSAWithSHA256, 1, 2, 840, 10045, 4, 3, 2)
ZE_ASN1_OID_ACCESSOR(oidCommonName, 2, 5, 4, 3)
ZE_ASN1_OID_ACCESSOR(oidBasicConstraints, 2, 5, 29, 19)
ZE_ASN1_OID_ACCESSOR(oidKeyUsage, 2, 5, 29, 15)

constexpr std::int64_t versionThree = 2;
constexpr std::size_t serialLength = 20;
// The validity starts five minutes before now, so a verifier whose clock runs a little behind does
// not find the certificate not yet valid.
constexpr std::chrono::seconds backdating{300};
constexpr std::chrono::seconds lifetime{157'680'000}; // 1825 days

[[noreturn]] void failInternally()
{
    throw SigningError::keychain(Platform::statusNumber(Platform::KeychainStatus::internalFailure));
}

// Extension ::= SEQUENCE { extnID, extnValue OCTET STRING } (critical left at its default)
Bytes extension(const ASN1::ObjectIdentifier& oid, const Bytes& value)
{
    // DER forbids writing out a default value, so the FALSE of critical has to be left out.
    return DER::sequence({DER::objectIdentifier(oid), DER::octetString(value)});
}

} // namespace

Bytes detail::certificateSerial(Bytes random)
{
    if (!random.empty()) random.front() &= 0x7F;
    // Tested after the top bit is cleared, since clearing can itself make the value zero: the
    // single byte 0x80 becomes 0x00 and then gets a 1 appended. Empty input passes the test too
    // and also gives one.
    if (std::all_of(random.begin(), random.end(), [](std::uint8_t b) { return b == 0; }))
        random.push_back(1);
    return DER::unsignedInteger(random);
}

Bytes SESIdentity::makeSelfSignedCertificate(const Platform::SigningKey& privateKey,
                                             std::string_view commonName)
{
    Bytes serial(serialLength);
    if (!Platform::randomBytes(serial)) failInternally();
    const auto publicKey = privateKey.subjectPublicKeyInfoDER();
    if (!publicKey) failInternally();
    const auto now = SigningClock::now();

    // Used twice, inside the signed part and next to the signature; X.509 requires the two to be
    // equal.
    const Bytes algorithm = DER::sequence({DER::objectIdentifier(oidECDSAWithSHA256())});
    // Name ::= SEQUENCE OF RelativeDistinguishedName (one, holding the common name)
    const Bytes name = DER::sequence({DER::setOf(
        {DER::sequence({DER::objectIdentifier(oidCommonName()), DER::utf8String(commonName)})})});
    // keyUsage: digitalSignature, the first bit; 7 unused bits, which DER::bitString cannot write.
    const Bytes digitalSignature = DER::element(
        Identifier::universal(ASN1::UniversalTag::bitString), false, Bytes{0x07, 0x80});
    // The empty basicConstraints leaves cA at its default FALSE, so the certificate is not one of
    // an authority.
    const Bytes extensions =
        DER::constructed(Identifier::contextSpecific(3),
                         {DER::sequence({extension(oidBasicConstraints(), DER::sequence({})),
                                         extension(oidKeyUsage(), digitalSignature)})});
    // TBSCertificate ::= SEQUENCE { [0] version, serialNumber, signature, issuer, validity,
    //     subject, subjectPublicKeyInfo, [3] extensions }
    const Bytes toBeSigned = DER::sequence(
        {DER::constructed(Identifier::contextSpecific(0), {DER::integer(versionThree)}),
         detail::certificateSerial(std::move(serial)), algorithm, name,
         DER::sequence({DER::time(now - backdating), DER::time(now + lifetime)}), name, *publicKey,
         extensions});
    // The signature covers exactly these bytes, so toBeSigned must go into the result unchanged.
    const auto signature = privateKey.signSHA256(toBeSigned);
    if (!signature) failInternally();
    return DER::sequence({toBeSigned, algorithm, DER::bitString(*signature)});
}

} // namespace ZodivevErov
