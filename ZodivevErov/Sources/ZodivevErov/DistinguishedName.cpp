/*
 * Turns a parsed ASN.1 Name into a comparable value by walking its three levels: the sequence, its
 * sets, and the type and value pairs within them. Each value is classified on its own, then given
 * its attribute type by the caller. One malformed part makes the whole name absent, so no partial
 * name is returned.
 */
#include "ZodivevErov/DistinguishedName.hpp"

#include <algorithm>

namespace ZodivevErov {

namespace {

using ASN1::Identifier;
namespace Tag = ASN1::UniversalTag;

bool isASCII(ByteView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t octet) { return octet < 0x80; });
}

// Classifies a value; absent when a UTF8String is not valid UTF-8. PrintableString and
// IA5String values outside ASCII cannot be shown as text, so they count as `other`.
std::optional<DistinguishedName::Attribute> readValue(const ASN1::Node& value)
{
    using Kind = DistinguishedName::StringKind;
    DistinguishedName::Attribute attribute{
        ASN1::ObjectIdentifier{2, 5}, Kind::other, {}, value.encodedBytes()};
    // Constructed or non-universal values are not errors; they stay `other` with empty text.
    if (value.isConstructed() || value.tagClass() != ASN1::TagClass::universal) return attribute;
    const ByteView content = value.content();
    const auto text = [&] { return std::string(content.begin(), content.end()); };
    switch (value.tagNumber()) {
    case Tag::utf8String:
        if (!ASN1::isValidUTF8(content)) return std::nullopt;
        attribute.kind = Kind::utf8String;
        attribute.text = text();
        break;
    case Tag::printableString:
    case Tag::ia5String:
        // Leaving the switch here keeps `other` and empty text, whereas invalid UTF-8 above
        // rejects the whole name.
        if (!isASCII(content)) break;
        attribute.kind =
            value.tagNumber() == Tag::printableString ? Kind::printableString : Kind::ia5String;
        attribute.text = text();
        break;
    default: break;
    }
    return attribute;
}

} // namespace

std::optional<DistinguishedName> DistinguishedName::read(const ASN1::Node& name)
{
    // A sequence without children passes and gives a name with no RDNs; only an empty set inside
    // it is refused.
    if (!name.is(Identifier::universal(Tag::sequence)) || !name.isConstructed()) {
        return std::nullopt;
    }
    DistinguishedName result;
    result.rdns_.reserve(name.children().size());
    // RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
    for (const ASN1::Node& rdnNode : name.children()) {
        if (!rdnNode.is(Identifier::universal(Tag::set)) || !rdnNode.isConstructed() ||
            rdnNode.children().empty()) {
            return std::nullopt;
        }
        RelativeDistinguishedName rdn;
        // AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }
        for (const ASN1::Node& pair : rdnNode.children()) {
            if (!pair.is(Identifier::universal(Tag::sequence)) || !pair.isConstructed() ||
                pair.children().size() != 2) {
                return std::nullopt;
            }
            auto type = ASN1::decodeObjectIdentifier(pair.children()[0]);
            auto attribute = readValue(pair.children()[1]);
            if (!type || !attribute) return std::nullopt;
            attribute->type = std::move(*type);
            // Attributes keep their encoded order, and equality depends on it.
            rdn.push_back(std::move(*attribute));
        }
        result.rdns_.push_back(std::move(rdn));
    }
    return result;
}

} // namespace ZodivevErov
