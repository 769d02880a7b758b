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

        // Text values compare by kind and text alone, so that a string written with a long-form
        // length still equals its DER form; `other` values compare by their encoding.
        friend bool operator==(const Attribute& a, const Attribute& b)
        {
            return a.type == b.type && a.kind == b.kind && a.text == b.text &&
                   (a.kind != StringKind::other || a.valueDER == b.valueDER);
        }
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
