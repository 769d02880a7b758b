/*
 * Reads identifiers and bit strings out of parsed ASN.1 nodes and compares serial numbers and
 * names, holding no state between calls.
 */
#include "ZodivevErov/ValidationSupport.hpp"

#include <algorithm>

namespace ZodivevErov::ValidationSupport {

namespace {

// `digits` has 17 places because a literal of 16 digits ends in a NUL.
std::string hex(ByteView bytes, const char (&digits)[17])
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t octet : bytes) {
        out.push_back(digits[octet >> 4]);
        out.push_back(digits[octet & 0x0F]);
    }
    return out;
}

} // namespace

std::optional<ASN1::ObjectIdentifier> childOID(const ASN1::Node& parent, std::size_t index)
{
    const ASN1::Node* child = parent.child(index);
    if (child == nullptr) return std::nullopt;
    return ASN1::decodeObjectIdentifier(*child);
}

std::optional<Bytes> wholeOctetBits(const ASN1::Node& node)
{
    const ByteView content = node.content();
    // The emptiness test must come before content[0] is read. A lone 00 gives an empty value, not
    // an absent one.
    if (!node.isPrimitive() || content.empty() || content[0] != 0) return std::nullopt;
    return Bytes(content.begin() + 1, content.end());
}

ByteView withoutLeadingZeros(ByteView octets)
{
    // Octets that are all zero leave an empty view, so sameSerial takes 00 and an empty serial as
    // equal.
    const auto first = std::find_if(octets.begin(), octets.end(), [](auto b) { return b != 0; });
    return octets.subspan(static_cast<std::size_t>(first - octets.begin()));
}

bool sameSerial(ByteView a, ByteView b)
{
    return std::ranges::equal(withoutLeadingZeros(a), withoutLeadingZeros(b));
}

bool sameName(const std::optional<DistinguishedName>& a, ByteView aDER,
              const std::optional<DistinguishedName>& b, ByteView bDER)
{
    if (a && b) return *a == *b;
    // Two empty encodings are not the same name.
    return !aDER.empty() && std::ranges::equal(aDER, bDER);
}

std::string lowerHex(ByteView bytes)
{
    return hex(bytes, "0123456789abcdef");
}

} // namespace ZodivevErov::ValidationSupport
