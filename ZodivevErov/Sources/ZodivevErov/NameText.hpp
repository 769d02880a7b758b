#pragma once

#include <map>
#include <optional>
#include <string>

#include "ZodivevErov/ASN1.hpp"

// The text of X.509 name values as the certificate model shows it. Internal to the CMS and
// certificate layer; nothing here throws.
namespace ZodivevErov::NameText {

// A value's text by tag number alone (the class is not examined): BMPString as UTF-16BE,
// UniversalString as UTF-32BE, each absent when it does not decode; every other string as UTF-8
// and, failing that, as ISO Latin-1. Absent for a constructed value.
[[nodiscard]] std::optional<std::string> decodeASN1String(const ASN1::Node& value);

// The first non-empty text of each attribute type of a Name, in name order; unreadable RDNs,
// attributes and values are skipped.
[[nodiscard]] std::map<ASN1::ObjectIdentifier, std::string> extractRDNMap(const ASN1::Node& name);

} // namespace ZodivevErov::NameText
