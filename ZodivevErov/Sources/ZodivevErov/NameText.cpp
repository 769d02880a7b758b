/*
 * Turns the string values of certificate names into UTF-8 text. extractRDNMap walks the sets of a
 * Name and hands each attribute's value to decodeASN1String, which picks a decoder by tag number.
 * Failure travels up as an absent optional, so one bad value costs only its own attribute.
 */
#include "ZodivevErov/NameText.hpp"
#include "ZodivevErov/UTF8.hpp"

namespace ZodivevErov::NameText {

using ASN1::Node;
namespace Tag = ASN1::UniversalTag;

namespace {

bool isSurrogate(std::uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// BMPString content as UTF-16 big-endian; absent on an odd length or an unpaired surrogate.
std::optional<std::string> decodeUTF16BE(ByteView bytes)
{
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t unit = (bytes[i] << 8) | bytes[i + 1];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Needs two more octets: with 4 octets and i = 0 the test 3 >= 4 passes on, with 2
            // octets it stops here.
            if (i + 3 >= bytes.size()) return std::nullopt;
            const std::uint32_t low = (bytes[i + 2] << 8) | bytes[i + 3];
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            // Skips the low half; the loop's own step skips the high one.
            i += 2;
        } else if (isSurrogate(unit)) {
            return std::nullopt;
        }
        appendUTF8(text, unit);
    }
    return text;
}

// UniversalString content as UTF-32 big-endian; absent unless every unit is a scalar value.
std::optional<std::string> decodeUTF32BE(ByteView bytes)
{
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t unit = (std::uint32_t{bytes[i]} << 24) | (bytes[i + 1] << 16) |
                                   (bytes[i + 2] << 8) | bytes[i + 3];
        if (unit > 0x10FFFF || isSurrogate(unit)) return std::nullopt;
        appendUTF8(text, unit);
    }
    return text;
}

std::string latin1ToUTF8(ByteView bytes)
{
    std::string text;
    // Latin-1 octets equal their code points, so this cannot fail: 0xE9 becomes C3 A9.
    for (const std::uint8_t octet : bytes)
        appendUTF8(text, octet);
    return text;
}

} // namespace

std::optional<std::string> decodeASN1String(const Node& value)
{
    if (value.isConstructed()) return std::nullopt;
    const ByteView content = value.content();
    if (value.tagNumber() == Tag::bmpString) return decodeUTF16BE(content);
    if (value.tagNumber() == Tag::universalString) return decodeUTF32BE(content);
    // UTF-8 must be tried first, because Latin-1 accepts any octets.
    if (ASN1::isValidUTF8(content)) return std::string(content.begin(), content.end());
    return latin1ToUTF8(content);
}

std::map<ASN1::ObjectIdentifier, std::string> extractRDNMap(const Node& name)
{
    std::map<ASN1::ObjectIdentifier, std::string> map;
    for (const Node& rdn : name.children()) {
        if (rdn.isPrimitive()) continue;
        for (const Node& pair : rdn.children()) {
            if (pair.isPrimitive() || pair.children().size() < 2) continue;
            auto type = ASN1::decodeObjectIdentifier(pair.children()[0]);
            if (!type) continue;
            auto text = decodeASN1String(pair.children()[1]);
            // try_emplace keeps the earlier value of a repeated type. An empty text does not claim
            // the type, so a later non-empty one can.
            if (text && !text->empty()) map.try_emplace(std::move(*type), std::move(*text));
        }
    }
    return map;
}

} // namespace ZodivevErov::NameText
