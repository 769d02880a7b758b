#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ZodivevErov {

// SignatureInfo holds a SwissOfficialAuthority, so this header only names it.
namespace SignatureInspector {
class SignatureInfo;
} // namespace SignatureInspector

// The kind of Swiss official authority behind a signature.
enum class SwissOfficialDocumentKind {
    eschkg,
    officialGazette,
    criminalRecord,
    cantonZug,
    federalAdministration,
    publicDeed,
};

[[nodiscard]] std::string_view rawValue(SwissOfficialDocumentKind kind) noexcept;
// Exact, case-sensitive match of a raw value; absent for any other text.
[[nodiscard]] std::optional<SwissOfficialDocumentKind>
swissOfficialDocumentKindFromRawValue(std::string_view text) noexcept;

// The coat of arms of Switzerland or of one of the 26 cantons.
enum class SwissCoatOfArms {
    ch,
    ag,
    ai,
    ar,
    be,
    bl,
    bs,
    fr,
    ge,
    gl,
    gr,
    ju,
    lu,
    ne,
    nw,
    ow,
    sg,
    sh,
    so,
    sz,
    tg,
    ti,
    ur,
    vd,
    vs,
    zg,
    zh,
};

// The upper-case code, "CH" or the canton's.
[[nodiscard]] std::string_view rawValue(SwissCoatOfArms coat) noexcept;
// Only the upper-case codes; absent for any other text.
[[nodiscard]] std::optional<SwissCoatOfArms>
swissCoatOfArmsFromRawValue(std::string_view text) noexcept;
// UTF-8, for example "Swiss Confederation" or "Zürich".
[[nodiscard]] std::string_view displayName(SwissCoatOfArms coat) noexcept;
// All 27 cases in declaration order, Switzerland first (SwissCoatOfArms.allCases).
[[nodiscard]] std::span<const SwissCoatOfArms> swissCoatOfArmsAllCases() noexcept;

struct SwissOfficialAuthority {
    SwissOfficialDocumentKind kind = SwissOfficialDocumentKind::federalAdministration;
    SwissCoatOfArms coatOfArms = SwissCoatOfArms::ch; // ch when no canton is known
    std::optional<std::string> cantonCode;            // the canton's code when one was recognised

    // Higher is more specific: criminalRecord 6, eschkg 5, officialGazette and cantonZug 4,
    // publicDeed 3, federalAdministration 2.
    [[nodiscard]] int specificity() const noexcept;

    // The first authority of the highest specificity among the signatures' authorities;
    // absent when none carries one.
    [[nodiscard]] static std::optional<SwissOfficialAuthority>
    primary(const std::vector<SignatureInspector::SignatureInfo>& signatures);

    friend bool operator==(const SwissOfficialAuthority&, const SwissOfficialAuthority&) = default;
};

} // namespace ZodivevErov

template <> struct std::hash<ZodivevErov::SwissOfficialAuthority> {
    // Combines the kind's raw value, the coat's raw value, a presence flag and the canton code.
    std::size_t operator()(const ZodivevErov::SwissOfficialAuthority& authority) const noexcept;
};
