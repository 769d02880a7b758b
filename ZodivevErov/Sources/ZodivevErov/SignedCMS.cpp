/*
 * Provides the low-level steps for reading signed structures: cutting padding, joining octet
 * strings, reading times, and hashing or naming by algorithm identifier. algorithmOID extracts the
 * identifier that digest and name then compare with the five constants defined here. Apart from
 * those constants there is no shared state, so the calls need no order. Input that cannot be used
 * gives an absent value, or for the trimming the input itself.
 */
#include "ZodivevErov/SignedCMS.hpp"

#include <stdexcept>

#include "Platform/Crypto.hpp"

namespace ZodivevErov::SignedCMS {

ZE_ASN1_OID_ACCESSOR(oidSHA1, 1, 3, 14, 3, 2, 26)
ZE_ASN1_OID_ACCESSOR(oidSHA224, 2, 16, 840, 1, 101, 3, 4, 2, 4)
ZE_ASN1_OID_ACCESSOR(oidSHA256, 2, 16, 840, 1, 101, 3, 4, 2, 1)
ZE_ASN1_OID_ACCESSOR(oidSHA384, 2, 16, 840, 1, 101, 3, 4, 2, 2)
ZE_ASN1_OID_ACCESSOR(oidSHA512, 2, 16, 840, 1, 101, 3, 4, 2, 3)

ByteView trimmedToOuterLength(ByteView bytes)
{
    if (bytes.size() < 2) return bytes;
    // tag (not examined), then the length octet L of the outer header
    const std::uint8_t lengthOctet = bytes[1];
    std::uint64_t total = 0;
    if (lengthOctet < 0x80) {
        total = lengthOctet + 2u;
    } else {
        // The low seven bits count the length octets that follow. For 30 82 01 F4 the count is 2,
        // the content length 0x01F4 = 500 and the total 500 + 2 + 2 = 504, so padding from offset
        // 504 on is cut off.
        const std::size_t count = lengthOctet - 0x80u; // 0 is the indefinite form
        if (count < 1 || count > 4 || bytes.size() < count + 2) return bytes;
        std::uint64_t contentLength = 0;
        for (const std::uint8_t octet : bytes.subspan(2, count)) {
            contentLength = (contentLength << 8) | octet;
        }
        total = contentLength + count + 2; // at most 2^32 + 5: no overflow
    }
    return total <= bytes.size() ? bytes.first(static_cast<std::size_t>(total)) : bytes;
}

// Recurses, so pieces nested at several levels come out flat and in order; a constructed node
// without children gives empty bytes.
Bytes octetStringBytes(const ASN1::Node& node)
{
    if (node.isPrimitive()) return Bytes(node.content().begin(), node.content().end());
    Bytes joined;
    for (const ASN1::Node& child : node.children()) {
        const Bytes part = octetStringBytes(child);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

std::optional<std::chrono::sys_seconds> parseASN1Time(const ASN1::Node& node)
{
    // Tag numbers repeat across classes, so a context-specific tag that shares a time type's
    // number must not be read as a time.
    if (node.tagClass() != ASN1::TagClass::universal) return std::nullopt;
    if (node.tagNumber() == ASN1::UniversalTag::utcTime) {
        const auto fields = ASN1::decodeUTCTime(node);
        return fields ? ASN1::toSysSeconds(*fields) : std::nullopt;
    }
    if (node.tagNumber() != ASN1::UniversalTag::generalizedTime) return std::nullopt;
    // The strict reading goes first; the lenient one below is reached only when it fails.
    if (const auto fields = ASN1::decodeGeneralizedTime(node)) return ASN1::toSysSeconds(*fields);
    if (node.isConstructed()) return std::nullopt;
    // The lenient reader accepts ASCII digits, one dot before an ignored fraction and the final Z
    // only, so the raw octets decide exactly as their UTF-8 decoding with replacement would.
    const ByteView content = node.content();
    return parseGeneralizedTimeString(
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::optional<std::chrono::sys_seconds> parseGeneralizedTimeString(std::string_view text)
{
    if (text.empty() || text.back() != 'Z') return std::nullopt;
    text.remove_suffix(1);
    // Split once at the first dot, dropping empty pieces: only the first piece counts.
    const std::size_t dot = text.find('.');
    std::string_view piece = text;
    // A leading dot makes the first piece empty, so the rest counts: ".20240131120000Z" reads like
    // the same text without the dot, while "20240131120000.5Z" loses its fraction.
    if (dot == 0) {
        piece = text.substr(1);
    } else if (dot != std::string_view::npos) {
        piece = text.substr(0, dot);
    }
    // The field widths add up to 14, so this test is also what keeps piece[position] within
    // bounds.
    if (piece.size() != 14) return std::nullopt;
    std::int64_t values[6] = {};
    const std::size_t widths[6] = {4, 2, 2, 2, 2, 2};
    std::size_t position = 0;
    for (int i = 0; i < 6; ++i) {
        // "20240131120000" is read as 2024, 1, 31, 12, 0, 0.
        for (std::size_t k = 0; k < widths[i]; ++k, ++position) {
            const char c = piece[position];
            if (c < '0' || c > '9') return std::nullopt;
            values[i] = values[i] * 10 + (c - '0');
        }
    }
    // Out-of-range fields carry as the lenient calendar does; see ASN1::toSysSeconds.
    return ASN1::toSysSeconds({values[0], values[1], values[2], values[3], values[4], values[5]});
}

std::optional<Bytes> digest(ByteView data, const ASN1::ObjectIdentifier& algorithm)
{
    // Wraps the data as a single part, which the other overload hashes in one shot.
    const ByteView parts[] = {data};
    return digest(parts, algorithm);
}

std::optional<Bytes> digest(std::span<const ByteView> parts,
                            const ASN1::ObjectIdentifier& algorithm)
{
    using Platform::DigestAlgorithm;
    std::optional<DigestAlgorithm> platformAlgorithm;
    if (algorithm == oidSHA1()) platformAlgorithm = DigestAlgorithm::sha1;
    if (algorithm == oidSHA224()) platformAlgorithm = DigestAlgorithm::sha224;
    if (algorithm == oidSHA256()) platformAlgorithm = DigestAlgorithm::sha256;
    if (algorithm == oidSHA384()) platformAlgorithm = DigestAlgorithm::sha384;
    if (algorithm == oidSHA512()) platformAlgorithm = DigestAlgorithm::sha512;
    if (!platformAlgorithm) return std::nullopt;
    // One part needs no incremental hasher. Any other number, including none, takes the route
    // below.
    if (parts.size() == 1) return Platform::digest(*platformAlgorithm, parts.front());
    try {
        Platform::Hasher hasher(*platformAlgorithm);
        for (const ByteView part : parts)
            hasher.update(part);
        return hasher.finish();
    } catch (const std::runtime_error&) {
        return std::nullopt; // as the one-shot digest reports a library failure
    }
}

std::string name(const std::optional<ASN1::ObjectIdentifier>& algorithm)
{
    if (!algorithm) return "none";
    if (*algorithm == oidSHA1()) return "SHA-1";
    if (*algorithm == oidSHA224()) return "SHA-224";
    if (*algorithm == oidSHA256()) return "SHA-256";
    if (*algorithm == oidSHA384()) return "SHA-384";
    if (*algorithm == oidSHA512()) return "SHA-512";
    return algorithm->dotted();
}

// Serves both the digest algorithm of a SignerInfo and the hash algorithm of a time-stamp imprint.
// Parameters after element 0 are ignored.
std::optional<ASN1::ObjectIdentifier> algorithmOID(const ASN1::Node& node)
{
    if (node.isPrimitive() || node.children().empty()) return std::nullopt;
    return ASN1::decodeObjectIdentifier(node.children()[0]);
}

} // namespace ZodivevErov::SignedCMS
