#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZodivevErov/Bytes.hpp"

// Our own ASN.1 reader (BER, as certificates, CMS, OCSP and CRLs arrive) and DER writer.
// Parsed nodes refer into one shared immutable buffer; nothing is copied per node.
namespace ZodivevErov::ASN1 {

enum class TagClass : std::uint8_t {
    universal = 0,
    application = 1,
    contextSpecific = 2,
    privateUse = 3
};

// Universal tag numbers the library reads or writes.
namespace UniversalTag {
inline constexpr std::uint32_t boolean = 1;
inline constexpr std::uint32_t integer = 2;
inline constexpr std::uint32_t bitString = 3;
inline constexpr std::uint32_t octetString = 4;
inline constexpr std::uint32_t null = 5;
inline constexpr std::uint32_t objectIdentifier = 6;
inline constexpr std::uint32_t enumerated = 10;
inline constexpr std::uint32_t utf8String = 12;
inline constexpr std::uint32_t sequence = 16;
inline constexpr std::uint32_t set = 17;
inline constexpr std::uint32_t printableString = 19;
inline constexpr std::uint32_t teletexString = 20;
inline constexpr std::uint32_t ia5String = 22;
inline constexpr std::uint32_t utcTime = 23;
inline constexpr std::uint32_t generalizedTime = 24;
inline constexpr std::uint32_t universalString = 28;
inline constexpr std::uint32_t bmpString = 30;
} // namespace UniversalTag

struct Identifier {
    TagClass tagClass = TagClass::universal;
    std::uint32_t tagNumber = 0;

    static constexpr Identifier universal(std::uint32_t number)
    {
        return {TagClass::universal, number};
    }
    static constexpr Identifier contextSpecific(std::uint32_t number)
    {
        return {TagClass::contextSpecific, number};
    }
    friend constexpr bool operator==(const Identifier&, const Identifier&) = default;
};

// An OBJECT IDENTIFIER held as its DER content octets, so identifiers read from data compare by
// their encoded form; two identifiers are equal exactly when their arcs are.
class ObjectIdentifier {
public:
    // Built from arcs written in code; the first arc is 0, 1 or 2 (and the second below 40
    // unless the first is 2). Throws std::invalid_argument otherwise: a programming error.
    ObjectIdentifier(std::initializer_list<std::uint64_t> arcs);

    // Decodes content octets under DER rules (minimal subidentifiers, arcs within 64 bits).
    [[nodiscard]] static std::optional<ObjectIdentifier> fromContent(ByteView content);

    [[nodiscard]] const Bytes& contentOctets() const noexcept { return content_; }
    [[nodiscard]] std::vector<std::uint64_t> arcs() const;
    // "1.2.840.113549.1.1.1"
    [[nodiscard]] std::string dotted() const;

    friend bool operator==(const ObjectIdentifier&, const ObjectIdentifier&) = default;
    friend std::strong_ordering operator<=>(const ObjectIdentifier& a, const ObjectIdentifier& b)
    {
        return compareBytes(a.content_, b.content_);
    }

private:
    ObjectIdentifier() = default;
    Bytes content_;
};

// Defines `const ObjectIdentifier& name()`, an identifier built once on first use (thread-safe
// lazy initialisation of a function-local static).
#define ZE_ASN1_OID_ACCESSOR(name, ...)                                                            \
    const ::ZodivevErov::ASN1::ObjectIdentifier& name()                                            \
    {                                                                                              \
        static const ::ZodivevErov::ASN1::ObjectIdentifier oid{__VA_ARGS__};                       \
        return oid;                                                                                \
    }

// One parsed element. It keeps the buffer it was read from alive, so a node (and every view it
// hands out) stays valid as long as any copy of it exists.
class Node {
public:
    [[nodiscard]] Identifier identifier() const noexcept { return identifier_; }
    [[nodiscard]] TagClass tagClass() const noexcept { return identifier_.tagClass; }
    [[nodiscard]] std::uint32_t tagNumber() const noexcept { return identifier_.tagNumber; }
    [[nodiscard]] bool is(Identifier identifier) const noexcept
    {
        return identifier_ == identifier;
    }
    [[nodiscard]] bool isConstructed() const noexcept { return constructed_; }
    [[nodiscard]] bool isPrimitive() const noexcept { return !constructed_; }

    // Content octets of a primitive node; for a constructed node the octets between its header
    // and its end (end-of-contents octets excluded).
    [[nodiscard]] ByteView content() const noexcept;
    // Children in order; empty for a primitive node.
    [[nodiscard]] const std::vector<Node>& children() const noexcept { return children_; }
    // Child at index, or nullptr when there are fewer children.
    [[nodiscard]] const Node* child(std::size_t index) const noexcept
    {
        return index < children_.size() ? &children_[index] : nullptr;
    }
    // The node's whole encoding as received: header, content and any end-of-contents octets.
    [[nodiscard]] ByteView encoded() const noexcept;
    [[nodiscard]] Bytes encodedBytes() const { return Bytes(encoded().begin(), encoded().end()); }

private:
    friend class Parser;
    friend std::optional<Node> parseContent(const Node& node);
    std::shared_ptr<const Bytes> buffer_;
    Identifier identifier_;
    bool constructed_ = false;
    std::size_t start_ = 0;        // header
    std::size_t contentStart_ = 0; // content
    std::size_t contentEnd_ = 0;   // end of content
    std::size_t end_ = 0;          // end of the encoding
    std::vector<Node> children_;
};

// Deepest nesting of constructed elements the reader follows; deeper input is refused.
inline constexpr int maximumDepth = 64;

// Most elements one parse builds. A node costs about 90 bytes against 2 octets of input, so
// hostile input could otherwise cost 45 times its size; the bound (about 180 MB of nodes) still
// holds CRLs of several hundred thousand entries.
inline constexpr std::size_t defaultMaximumNodes = std::size_t{1} << 21;

// Parses bytes that hold exactly one element (definite or indefinite lengths). Absent when the
// encoding is malformed, nests deeper than `maximumDepth`, holds more than `maximumNodes`
// elements, or is followed by further octets.
[[nodiscard]] std::optional<Node> parse(std::shared_ptr<const Bytes> buffer,
                                        std::size_t maximumNodes = defaultMaximumNodes);
[[nodiscard]] std::optional<Node> parse(ByteView bytes,
                                        std::size_t maximumNodes = defaultMaximumNodes);
// The content of a primitive node (an OCTET STRING holding DER, for example) parsed as exactly
// one element, sharing the node's buffer; absent for a constructed node or as `parse`.
[[nodiscard]] std::optional<Node> parseContent(const Node& node);

// DER decoders of primitive universal elements; absent when the node is not of the type or its
// content breaks DER.
[[nodiscard]] std::optional<ObjectIdentifier> decodeObjectIdentifier(const Node& node);
// INTEGER within a signed 64-bit range, minimally encoded.
[[nodiscard]] std::optional<std::int64_t> decodeInteger(const Node& node);

// True when the octets are well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF), the rule for UTF8String content.
[[nodiscard]] bool isValidUTF8(ByteView bytes) noexcept;

// Calendar fields of a time read from data. Strict reads only produce fields in range; the
// lenient path may hand over any values, which `toSysSeconds` carries over.
struct TimeFields {
    std::int64_t year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// UTCTime "YYMMDDHHMMSSZ" (years 00-49 are 2000-2049, 50-99 are 1950-1999).
[[nodiscard]] std::optional<TimeFields> decodeUTCTime(const Node& node);
// GeneralizedTime "YYYYMMDDHHMMSS[.fff]Z" under DER: no offsets, no trailing zero in a fraction;
// the fraction is read and dropped.
[[nodiscard]] std::optional<TimeFields> decodeGeneralizedTime(const Node& node);

// Proleptic Gregorian calendar in UTC. Fields out of range carry into the next larger unit as a
// lenient calendar does: month 13 is January of the next year, day 0 the last day of the month
// before, hour 25 01:00 of the next day. Absent when a field lies beyond +-10^9.
[[nodiscard]] std::optional<std::chrono::sys_seconds> toSysSeconds(const TimeFields& fields);
// The fields of a point in time (always in range).
[[nodiscard]] TimeFields toTimeFields(std::chrono::sys_seconds time);

// DER writer: each function returns one complete element.
namespace DER {
[[nodiscard]] Bytes lengthOctets(std::uint64_t length);
[[nodiscard]] Bytes element(Identifier identifier, bool constructed, ByteView content);
[[nodiscard]] Bytes constructed(Identifier identifier, const std::vector<Bytes>& elements);
[[nodiscard]] Bytes sequence(const std::vector<Bytes>& elements);
// SET OF: the elements in the ascending order of their encodings, as DER requires.
[[nodiscard]] Bytes setOf(std::vector<Bytes> elements);
[[nodiscard]] Bytes boolean(bool value);
[[nodiscard]] Bytes integer(std::int64_t value);
// A non-negative INTEGER from its big-endian magnitude (leading zero octets trimmed, one put
// back when the top bit is set).
[[nodiscard]] Bytes unsignedInteger(ByteView magnitude);
[[nodiscard]] Bytes null();
[[nodiscard]] Bytes objectIdentifier(const ObjectIdentifier& oid);
[[nodiscard]] Bytes octetString(ByteView content);
// BIT STRING of whole octets (no unused bits).
[[nodiscard]] Bytes bitString(ByteView octets);
[[nodiscard]] Bytes utf8String(std::string_view text);
[[nodiscard]] Bytes printableString(std::string_view text);
[[nodiscard]] Bytes ia5String(std::string_view text);
// UTCTime for years 1950-2049, GeneralizedTime otherwise, as certificates require.
[[nodiscard]] Bytes time(std::chrono::sys_seconds time);
[[nodiscard]] Bytes utcTime(std::chrono::sys_seconds time);
[[nodiscard]] Bytes generalizedTime(std::chrono::sys_seconds time);
// A parsed node written again in DER form: definite lengths, constructed nodes from their
// children, primitive content unchanged.
[[nodiscard]] Bytes encode(const Node& node);
} // namespace DER

} // namespace ZodivevErov::ASN1
