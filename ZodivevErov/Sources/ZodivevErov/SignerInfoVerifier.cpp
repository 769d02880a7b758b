#include "ZodivevErov/SignerInfoVerifier.hpp"

namespace ZodivevErov::SignerInfoVerifier {

Bytes derLength(std::uint64_t length)
{
    return ASN1::DER::lengthOctets(length);
}

} // namespace ZodivevErov::SignerInfoVerifier
