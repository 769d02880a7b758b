#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ZodivevErov {

// The regime under which a trust list names a certificate.
enum class TrustAnchorRegime { zertes, eidas, both, sgPKI };

[[nodiscard]] std::string_view rawValue(TrustAnchorRegime regime) noexcept;
// Exact, case-sensitive match of a raw value; absent for any other text.
[[nodiscard]] std::optional<TrustAnchorRegime>
trustAnchorRegimeFromRawValue(std::string_view text) noexcept;

// qca: a certification authority issuing qualified certificates; qtst: a qualified time-stamping
// service.
enum class TrustAnchorServiceKind { qca, qtst };

[[nodiscard]] std::string_view rawValue(TrustAnchorServiceKind kind) noexcept;
[[nodiscard]] std::optional<TrustAnchorServiceKind>
trustAnchorServiceKindFromRawValue(std::string_view text) noexcept;

struct TrustAnchor {
    TrustAnchorRegime regime = TrustAnchorRegime::eidas;
    std::string territory; // two letters; "EL" for Greece, "CH" for Switzerland
    std::string providerName;
    TrustAnchorServiceKind serviceKind = TrustAnchorServiceKind::qca;

    friend bool operator==(const TrustAnchor&, const TrustAnchor&) = default;
};

// The built-in trust list: certificates of qualified CAs and qualified time-stamping services
// of the trusted lists, keyed by the SHA-256 of the certificate's DER in lower-case hex.
//
// The table is text, one line "fingerprint|regime|territory|provider index|kind" per
// certificate, so that the generated source stays reviewable and diffable.
class TrustListAnchors {
public:
    using Entries = std::unordered_map<std::string, TrustAnchor>;

    // The built-in anchor of the certificate with this SHA-256 (hex, either case); absent when
    // it is not listed.
    [[nodiscard]] static std::optional<TrustAnchor> lookup(std::string_view certSHA256Hex);
    // The same look-up in another table.
    [[nodiscard]] static std::optional<TrustAnchor> lookup(std::string_view certSHA256Hex,
                                                           const Entries& entries);

    // The built-in table, parsed once on first use (thread-safe) and never changed.
    [[nodiscard]] static const Entries& entries();

    // Parses table text: chunks of lines separated by LF. A malformed line is dropped alone; a
    // later line with the same fingerprint replaces an earlier one. Never fails.
    [[nodiscard]] static Entries parse(std::span<const std::string_view> chunks,
                                       std::span<const std::string_view> providers);

    // The generated table (TrustListAnchorsData.cpp): its chunks of lines and its provider
    // names in code-point order. The views refer to static storage.
    [[nodiscard]] static std::span<const std::string_view> chunks();
    [[nodiscard]] static std::span<const std::string_view> providers();
};

} // namespace ZodivevErov
