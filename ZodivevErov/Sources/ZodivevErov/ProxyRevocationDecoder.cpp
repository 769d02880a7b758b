/*
 * Decodes the revocation arrays of a reply in two passes. The first checks shape and size from the
 * text lengths alone and collects pointers to the texts; the second decodes those texts and
 * compares each with its own re-encoding. The pointers lead into the caller's JSON object, which
 * therefore has to stay unchanged until the decoding is done.
 */
#include "ZodivevErov/ProxyRevocationDecoder.hpp"

#include <array>
#include <string>
#include <vector>

namespace ZodivevErov::ProxyRevocationDecoder {

namespace {

using Kind = InvalidMaterial::Kind;

// A name's position here is also its index into the kept and decoded arrays, and so decides which
// field of RevocationMaterial its items fill.
constexpr std::array<const char*, 3> members{"certs", "ocsp", "crl"};

// The size a Base64 text of `n` characters (a multiple of 4) decodes to.
std::size_t expectedSize(const std::string& text)
{
    // Eight characters ending in "==" give 8 / 4 * 3 = 6, less 2, so 4 bytes.
    std::size_t size = text.size() / 4 * 3;
    if (text.ends_with("==")) return size - 2;
    if (text.ends_with('=')) return size - 1;
    return size;
}

} // namespace

std::optional<RevocationMaterial> decode(const nlohmann::json& object,
                                         const BlobDecoder& decodeBlob)
{
    // Measure everything first: a reply beyond the bounds costs no decoding.
    std::array<std::vector<const std::string*>, 3> kept;
    std::size_t total = 0;
    for (std::size_t m = 0; m < members.size(); ++m) {
        const auto member = object.find(members[m]);
        if (member == object.end()) continue;
        if (!member->is_array()) throw InvalidMaterial(Kind::malformed);
        if (member->size() > maxItemsPerMember) throw InvalidMaterial(Kind::oversized);
        for (const auto& element : *member) {
            if (!element.is_string()) throw InvalidMaterial(Kind::malformed);
            const auto& text = element.get_ref<const std::string&>();
            if (text.empty() || text.size() % 4 != 0) throw InvalidMaterial(Kind::malformed);
            if (text.size() > maxItemText) throw InvalidMaterial(Kind::oversized);
            const std::size_t size = expectedSize(text);
            // The text limit alone is not exact: 2796204 characters without padding would decode
            // to 2097153 bytes, one too many, and are refused here, while one "=" brings them to
            // the permitted 2097152.
            if (size < 1 || size > maxItemBytes || total + size > maxTotalBytes)
                throw InvalidMaterial(Kind::oversized);
            total += size;
            kept[m].push_back(&text);
        }
    }

    std::array<std::vector<Bytes>, 3> decoded;
    for (std::size_t m = 0; m < members.size(); ++m)
        for (const std::string* text : kept[m]) {
            auto bytes = decodeBlob(*text);
            // Only the canonical encoding passes: no stray padding bits, nothing skipped.
            if (!bytes || bytes->empty() || encodeBase64(*bytes) != *text)
                throw InvalidMaterial(Kind::malformed);
            decoded[m].push_back(std::move(*bytes));
        }
    if (decoded[0].empty()) return std::nullopt;
    return RevocationMaterial{std::move(decoded[0]), std::move(decoded[1]), std::move(decoded[2])};
}

} // namespace ZodivevErov::ProxyRevocationDecoder
