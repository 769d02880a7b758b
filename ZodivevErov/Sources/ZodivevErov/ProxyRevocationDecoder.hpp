#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/CMSSource.hpp"

// Validation material that the proxy returned beside a qualified signature (Base64 texts of DER
// certificates, OCSP responses and CRLs), decoded under fixed bounds before it goes into a
// document's security store. All bounds are checked on the texts' lengths before anything is
// decoded.
namespace ZodivevErov::ProxyRevocationDecoder {

class InvalidMaterial : public std::exception {
public:
    enum class Kind { malformed, oversized };
    explicit InvalidMaterial(Kind kind) : kind_(kind) {}
    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] const char* what() const noexcept override
    {
        return kind_ == Kind::malformed ? "malformed revocation material"
                                        : "oversized revocation material";
    }
    friend bool operator==(const InvalidMaterial& a, const InvalidMaterial& b)
    {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

inline constexpr std::size_t maxItemsPerMember = 32;
inline constexpr std::size_t maxItemBytes = 2097152;  // 2 MiB
inline constexpr std::size_t maxItemText = 2796204;   // the longest text that decodes to 2 MiB
inline constexpr std::size_t maxTotalBytes = 8388608; // 8 MiB over all three members

using BlobDecoder = std::function<std::optional<Bytes>(std::string_view)>;

// The "certs", "ocsp" and "crl" arrays of `object`, decoded in order; absent when there is no
// certificate (even with OCSP responses or CRLs). Throws InvalidMaterial: malformed for what the
// format does not allow (a member that is not an array of texts, a text that is not canonical
// Base64), oversized for a bound exceeded.
[[nodiscard]] std::optional<RevocationMaterial>
decode(const nlohmann::json& object, const BlobDecoder& decodeBlob = decodeBase64);

} // namespace ZodivevErov::ProxyRevocationDecoder
