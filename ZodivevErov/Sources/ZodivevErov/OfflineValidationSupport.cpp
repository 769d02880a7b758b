/*
 * Helpers that normalise encoded values, compare names and check signatures, reporting failure as
 * an absent value or false.
 */
#include "ZodivevErov/OfflineValidationSupport.hpp"

#include <algorithm>

namespace ZodivevErov::OfflineValidation::Support {

std::optional<Bytes> wholeOctetBits(const ASN1::Node& node)
{
    const ByteView content = node.content();
    // The emptiness test must precede the read of the first octet. Content 00 A1 B2 gives A1 B2,
    // while 04 F0 gives nothing.
    if (!node.isPrimitive() || content.empty() || content[0] != 0) return std::nullopt;
    return Bytes(content.begin() + 1, content.end());
}

Bytes withoutLeadingZeros(ByteView octets)
{
    // 00 00 7F becomes 7F; octets that are all zero become empty.
    const auto first = std::find_if(octets.begin(), octets.end(), [](auto b) { return b != 0; });
    return Bytes(first, octets.end());
}

bool sameName(const std::optional<DistinguishedName>& a, ByteView aDER,
              const std::optional<DistinguishedName>& b, ByteView bDER)
{
    if (a && b) return *a == *b;
    // Two empty encodings would compare equal, so emptiness is ruled out first.
    return !aDER.empty() && std::equal(aDER.begin(), aDER.end(), bDER.begin(), bDER.end());
}

bool verifies(const ASN1::Node& signatureAlgorithm, const SignerInfoVerifier::PublicKey& key,
              ByteView message, ByteView signature)
{
    const auto algorithm = SignerInfoVerifier::secAlgorithm(signatureAlgorithm, std::nullopt);
    const auto platformKey = SignerInfoVerifier::secKey(key);
    if (!algorithm || !platformKey || !platformKey->isAlgorithmSupported(*algorithm)) return false;
    if (platformKey->verify(*algorithm, message, signature)) return true;
    // Only an EC signature has two encodings to try; for other keys the first failure is final.
    if (key.algorithm != SignerInfoVerifier::oidECPublicKey()) return false;
    const auto der = SignerInfoVerifier::rawECDSAToDER(signature);
    return der && platformKey->verify(*algorithm, message, *der);
}

} // namespace ZodivevErov::OfflineValidation::Support
