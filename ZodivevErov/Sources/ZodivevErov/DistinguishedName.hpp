#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ZodivevErov/ASN1.hpp"

namespace ZodivevErov {

// An X.509 Name as a value: its RDNs in order, each RDN's attributes in order, every value
// classified by its string kind. Two names are equal exactly when their RDN sequences,
// attribute types, string kinds and texts agree.
class DistinguishedName {
public:
    enum class StringKind { printableString, utf8String, ia5String, other };

    struct Attribute {
        ASN1::ObjectIdentifier type;
        StringKind kind = StringKind::other;
        // The value's text for the three string kinds (always valid UTF-8); empty for `other`.
        std::string text;
        // The value's whole encoding, which tells `other` values apart.
        Bytes valueDER;

        friend bool operator==(const Attribute&, const Attribute&) = default;
    };
    using RelativeDistinguishedName = std::vector<Attribute>;

    // Name ::= SEQUENCE OF RelativeDistinguishedName. Absent when the node is not a constructed
    // SEQUENCE, an RDN is not a constructed non-empty SET, an attribute is not a constructed
    // SEQUENCE of two whose first element decodes as an OBJECT IDENTIFIER, or a UTF8String
    // value is not valid UTF-8.
    [[nodiscard]] static std::optional<DistinguishedName> read(const ASN1::Node& name);

    [[nodiscard]] const std::vector<RelativeDistinguishedName>& rdns() const noexcept
    {
        return rdns_;
    }

    friend bool operator==(const DistinguishedName&, const DistinguishedName&) = default;

private:
    std::vector<RelativeDistinguishedName> rdns_;
};

} // namespace ZodivevErov
