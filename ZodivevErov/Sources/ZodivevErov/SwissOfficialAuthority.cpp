/*
 * Holds the fixed texts and ranking of the two enumerations in constant tables, and hashes an
 * authority from those texts. Going from a value to its text is a plain array index, so the rows
 * must stay in the order of the enumerators. Going from a text to a value is a scan that compares
 * bytes exactly. The returned views point to string literals and stay valid for the whole run.
 */
#include "ZodivevErov/SwissOfficialAuthority.hpp"

#include <array>

namespace ZodivevErov {

namespace {

struct KindRow {
    SwissOfficialDocumentKind kind;
    std::string_view rawValue;
    int specificity;
};

// row() indexes this by the kind's numeric value, so a new kind needs its row at the same
// position: cantonZug is 3 and finds the fourth row, with specificity 4.
constexpr std::array<KindRow, 6> kindRows{{
    {SwissOfficialDocumentKind::eschkg, "eschkg", 5},
    {SwissOfficialDocumentKind::officialGazette, "officialGazette", 4},
    {SwissOfficialDocumentKind::criminalRecord, "criminalRecord", 6},
    {SwissOfficialDocumentKind::cantonZug, "cantonZug", 4},
    {SwissOfficialDocumentKind::federalAdministration, "federalAdministration", 2},
    {SwissOfficialDocumentKind::publicDeed, "publicDeed", 3},
}};

struct CoatRow {
    std::string_view rawValue;
    std::string_view displayName;
};

// Indexed by the enumeration's value, in declaration order.
constexpr std::array<CoatRow, 27> coatRows{{
    {"CH", "Swiss Confederation"},
    {"AG", "Aargau"},
    {"AI", "Appenzell Innerrhoden"},
    {"AR", "Appenzell Ausserrhoden"},
    {"BE", "Bern"},
    {"BL", "Basel-Landschaft"},
    {"BS", "Basel-Stadt"},
    {"FR", "Fribourg"},
    {"GE", "Genève"},
    {"GL", "Glarus"},
    {"GR", "Graubünden"},
    {"JU", "Jura"},
    {"LU", "Luzern"},
    {"NE", "Neuchâtel"},
    {"NW", "Nidwalden"},
    {"OW", "Obwalden"},
    {"SG", "St. Gallen"},
    {"SH", "Schaffhausen"},
    {"SO", "Solothurn"},
    {"SZ", "Schwyz"},
    {"TG", "Thurgau"},
    {"TI", "Ticino"},
    {"UR", "Uri"},
    {"VD", "Vaud"},
    {"VS", "Valais"},
    {"ZG", "Zug"},
    {"ZH", "Zürich"},
}};

constexpr std::array<SwissCoatOfArms, 27> makeAllCoats()
{
    std::array<SwissCoatOfArms, 27> all{};
    // Relies on the enumerators running from 0 to 26 without gaps, which holds as long as none is
    // given an explicit value.
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<SwissCoatOfArms>(i);
    return all;
}

constexpr auto allCoats = makeAllCoats();

const KindRow& row(SwissOfficialDocumentKind kind) noexcept
{
    return kindRows[static_cast<std::size_t>(kind)];
}

const CoatRow& row(SwissCoatOfArms coat) noexcept
{
    return coatRows[static_cast<std::size_t>(coat)];
}

} // namespace

std::string_view rawValue(SwissOfficialDocumentKind kind) noexcept
{
    return row(kind).rawValue;
}

std::optional<SwissOfficialDocumentKind>
swissOfficialDocumentKindFromRawValue(std::string_view text) noexcept
{
    for (const auto& candidate : kindRows) {
        if (candidate.rawValue == text) return candidate.kind;
    }
    return std::nullopt;
}

std::string_view rawValue(SwissCoatOfArms coat) noexcept
{
    return row(coat).rawValue;
}

std::optional<SwissCoatOfArms> swissCoatOfArmsFromRawValue(std::string_view text) noexcept
{
    for (auto coat : allCoats) {
        if (row(coat).rawValue == text) return coat;
    }
    return std::nullopt;
}

std::string_view displayName(SwissCoatOfArms coat) noexcept
{
    return row(coat).displayName;
}

std::span<const SwissCoatOfArms> swissCoatOfArmsAllCases() noexcept
{
    return allCoats;
}

int SwissOfficialAuthority::specificity() const noexcept
{
    return row(kind).specificity;
}

} // namespace ZodivevErov

std::size_t std::hash<ZodivevErov::SwissOfficialAuthority>::operator()(
    const ZodivevErov::SwissOfficialAuthority& authority) const noexcept
{
    std::size_t seed = 0;
    auto combine = [&seed](std::size_t value) {
        // The shifted seed goes into each step, so the order of the parts counts.
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    std::hash<std::string_view> hashText;
    combine(hashText(rawValue(authority.kind)));
    combine(hashText(rawValue(authority.coatOfArms)));
    // The flag is mixed in because an absent code and an empty one compare unequal and should not
    // feed the same input to the hash.
    combine(authority.cantonCode ? 1 : 0);
    if (authority.cantonCode) combine(hashText(*authority.cantonCode));
    return seed;
}
