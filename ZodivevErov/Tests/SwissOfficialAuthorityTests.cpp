/*
 * Fixes the value types behind the recognition of Swiss authorities: the text form of coats and
 * document kinds and the way back from it, the specificity of each kind, and equality with hashing
 * of the combined SwissOfficialAuthority. The tests share no state, and each runs a table of
 * literal values, so a changed code, order or number shows up as a failing row.
 */
#include "ZodivevErov/SwissOfficialAuthority.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

using namespace ZodivevErov;

TEST(SwissCoatOfArms, RawValuesDisplayNamesAndOrder)
{
    struct Case {
        SwissCoatOfArms coat;
        std::size_t position; // in allCases
        const char* rawValue;
        const char* displayName;
    };
    // The positions pin the order: CH stands first, ahead of AI although it would sort behind it,
    // and ZH closes the list at 26.
    const Case cases[] = {
        {SwissCoatOfArms::ch, 0, "CH", "Swiss Confederation"},
        {SwissCoatOfArms::ai, 2, "AI", "Appenzell Innerrhoden"},
        {SwissCoatOfArms::ge, 8, "GE", "Genève"},
        {SwissCoatOfArms::gr, 10, "GR", "Graubünden"},
        {SwissCoatOfArms::ne, 13, "NE", "Neuchâtel"},
        {SwissCoatOfArms::sg, 16, "SG", "St. Gallen"},
        {SwissCoatOfArms::zg, 25, "ZG", "Zug"},
        {SwissCoatOfArms::zh, 26, "ZH", "Zürich"},
    };
    const auto all = swissCoatOfArmsAllCases();
    // Has to stop the test on failure, since the rows index up to 26 and would read past the end
    // of a shorter list.
    ASSERT_EQ(all.size(), 27u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rawValue);
        EXPECT_EQ(all[c.position], c.coat);
        EXPECT_EQ(rawValue(c.coat), c.rawValue);
        EXPECT_EQ(displayName(c.coat), c.displayName);
        EXPECT_EQ(swissCoatOfArmsFromRawValue(c.rawValue), c.coat);
    }

    std::set<std::string_view> seen;
    for (auto coat : all) {
        // The table above samples eight coats; this loop takes the round trip through all 27. The
        // insert reports false for a code already seen, which names the duplicate.
        EXPECT_EQ(swissCoatOfArmsFromRawValue(rawValue(coat)), coat);
        EXPECT_TRUE(seen.insert(rawValue(coat)).second) << rawValue(coat);
    }
    // Parsing wants the exact two capitals: no folding, no prefix, no longer text. That is
    // stricter than matchCantonString, which takes "zh" as well.
    for (const char* text : {"zg", "Zg", "CHE", "C", ""}) {
        EXPECT_FALSE(swissCoatOfArmsFromRawValue(text).has_value()) << text;
    }
}

TEST(SwissOfficialDocumentKind, RawValuesAndSpecificity)
{
    struct Case {
        SwissOfficialDocumentKind kind;
        const char* rawValue;
        int specificity;
    };
    // The gazette and Zug kinds share the value 4, so specificity alone cannot put one before the
    // other.
    const Case cases[] = {
        {SwissOfficialDocumentKind::eschkg, "eschkg", 5},
        {SwissOfficialDocumentKind::officialGazette, "officialGazette", 4},
        {SwissOfficialDocumentKind::criminalRecord, "criminalRecord", 6},
        {SwissOfficialDocumentKind::cantonZug, "cantonZug", 4},
        {SwissOfficialDocumentKind::federalAdministration, "federalAdministration", 2},
        {SwissOfficialDocumentKind::publicDeed, "publicDeed", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rawValue);
        EXPECT_EQ(rawValue(c.kind), c.rawValue);
        EXPECT_EQ(swissOfficialDocumentKindFromRawValue(c.rawValue), c.kind);
        // Coat and canton are the same in each row, so the number can vary with the kind alone.
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        EXPECT_EQ((SwissOfficialAuthority{c.kind, SwissCoatOfArms::ch, std::nullopt}.specificity()),
                  c.specificity);
    }
    EXPECT_FALSE(swissOfficialDocumentKindFromRawValue("OfficialGazette").has_value());
    EXPECT_FALSE(swissOfficialDocumentKindFromRawValue("").has_value());
}

TEST(SwissOfficialAuthority, EqualityAndHashCoverEveryField)
{
    using Kind = SwissOfficialDocumentKind;
    using Coat = SwissCoatOfArms;
    struct Case {
        const char* name;
        SwissOfficialAuthority a;
        SwissOfficialAuthority b;
        bool equal;
    };
    // Each unequal pair differs in a single field, so leaving that field out of the comparison or
    // the hash fails its row. An empty canton code and a missing one count as different.
    const Case cases[] = {
        {"same, no canton",
         {Kind::federalAdministration, Coat::ch, std::nullopt},
         {Kind::federalAdministration, Coat::ch, std::nullopt},
         true},
        {"same canton", {Kind::eschkg, Coat::lu, "LU"}, {Kind::eschkg, Coat::lu, "LU"}, true},
        {"canton code against none",
         {Kind::eschkg, Coat::lu, "LU"},
         {Kind::eschkg, Coat::lu, std::nullopt},
         false},
        {"empty canton code against none",
         {Kind::eschkg, Coat::ch, ""},
         {Kind::eschkg, Coat::ch, std::nullopt},
         false},
        {"other canton code",
         {Kind::eschkg, Coat::lu, "LU"},
         {Kind::eschkg, Coat::lu, "ZG"},
         false},
        {"other coat",
         {Kind::publicDeed, Coat::ge, "GE"},
         {Kind::publicDeed, Coat::vd, "GE"},
         false},
        {"other kind",
         {Kind::publicDeed, Coat::ch, std::nullopt},
         {Kind::officialGazette, Coat::ch, std::nullopt},
         false},
    };
    const std::hash<SwissOfficialAuthority> hash;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Checked apart from ==, so that the two operators cannot drift away from each other.
        EXPECT_EQ(c.a != c.b, !c.equal);
        if (c.equal) {
            EXPECT_EQ(hash(c.a), hash(c.b));
        } else {
            // Stricter than the contract of std::hash, which allows unequal values to collide. It
            // holds for these fixed pairs, but a new hash formula could break it by chance without
            // being wrong.
            EXPECT_NE(hash(c.a), hash(c.b));
        }
    }
}
