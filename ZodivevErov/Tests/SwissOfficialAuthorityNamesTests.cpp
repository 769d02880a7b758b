/*
 * Pins how a canton or a federal office is recognised in free text, in JSON and in the subject
 * fields of a certificate. The name table is checked first, because matchCantonString depends on
 * its spelling, its order and the length of its names; the other helpers are then tested one at a
 * time. Most tests walk a table of cases, many of them near misses that differ from a match by a
 * blank, a letter or the case.
 */
#include "ZodivevErov/SwissOfficialAuthorityDetail.hpp"
#include "ZodivevErov/UnicodeText.hpp"

#include "Support/DefaultLocale.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ZodivevErov;
using detail::containsWord;
using detail::extractUPRegCanton;
using detail::isFederalAdministrationSubject;
using detail::matchCantonString;

TEST(SwissCantonNames, TableIsLowerCaseNFCWithTheShortNamesOfFourCodePoints)
{
    const auto table = detail::cantonNames();
    ASSERT_EQ(table.size(), 164u);
    std::vector<std::string_view> shortNames;
    for (const auto& [name, canton] : table) {
        // Texts match regardless of case, as "BÂLE" does below, so the table holds the folded
        // spelling that they are compared with.
        EXPECT_EQ(UnicodeText::lowerCased(name), name);
        // CH is no canton, and matchCantonString likewise gives nothing for "CH".
        EXPECT_NE(canton, SwissCoatOfArms::ch);
        // Names of up to four code points match as whole words only, longer ones anywhere in the
        // text. Counting bytes would put "bâle", five bytes in UTF-8, into the wrong group.
        if (UnicodeText::codePointCount(name) <= 4) shortNames.push_back(name);
    }
    // Compared as a sequence, so moving a short name within the table fails as well as adding or
    // dropping one.
    EXPECT_EQ(shortNames,
              (std::vector<std::string_view>{"genf", "vaud", "bern", "bâle", "jura", "zoug", "zugo",
                                             "zug",  "uri",  "biel", "thun", "nyon", "sion", "brig",
                                             "visp", "chur", "baar", "cham", "horw", "wil"}));
    EXPECT_EQ(table.front().name, "basel-landschaft");
    EXPECT_EQ(table.back().name, "lancy");
}

TEST(SwissCantonNames, MatchCantonString)
{
    struct Case {
        const char* text;
        std::optional<SwissCoatOfArms> expected;
    };
    // Several rows guard precedence and word limits. "Baselland" contains "basel" yet must give
    // BL, "Wilderswil" has "wil" at both ends but not as a word of its own, and the decomposed
    // "Zürich" matches only if the text is composed first.
    const Case cases[] = {
        {" ge ", SwissCoatOfArms::ge},
        {"zh", SwissCoatOfArms::zh},
        {"CH", std::nullopt},
        {"\t\n", std::nullopt},
        {"Wil SG", SwissCoatOfArms::sg},
        {"Wilderswil", std::nullopt},
        {"Baselland", SwissCoatOfArms::bl},
        {"Basel", SwissCoatOfArms::bs},
        {"Appenzell Innerrhoden", SwissCoatOfArms::ai},
        {"Bernese", SwissCoatOfArms::be}, // "berne" is longer than four: a substring
        {"Betreibungsamt Luzern", SwissCoatOfArms::lu},
        {"BÂLE", SwissCoatOfArms::bs},
        {"Bâlemont", std::nullopt},            // "bâle" has four code points but five bytes
        {"Zu\u0308rich", SwissCoatOfArms::zh}, // decomposed
        {"Amt 8 ZG", SwissCoatOfArms::zg},
        {"CH-ZG", SwissCoatOfArms::zg},   // the first two-letter piece is not a canton
        {"Amt ZG2", SwissCoatOfArms::zg}, // digits end the code in the last step
        {"Betreibungsamt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(matchCantonString(c.text), c.expected);
    }
    // Turkish rules lower-case "I" to a dotless "ı", so folding by the default locale would turn
    // "URI" into "urı" and miss the entry "uri".
    const TestSupport::DefaultLocale turkish("tr_TR");
    EXPECT_EQ(matchCantonString("URI"), SwissCoatOfArms::ur);
    EXPECT_EQ(matchCantonString("uri"), SwissCoatOfArms::ur);
}

// Letters and digits next to the word make it part of a longer one; brackets and the ends of the
// text do not. Case is compared as it stands, so the caller has to pass both arguments in the same
// case.
TEST(SwissCantonNames, ContainsWholeWordsOnly)
{
    EXPECT_TRUE(containsWord("handelsregister shab", "shab"));
    EXPECT_TRUE(containsWord("(shab)", "shab"));
    EXPECT_FALSE(containsWord("shabby", "shab"));
    EXPECT_FALSE(containsWord("shab2", "shab"));
    EXPECT_FALSE(containsWord("SHAB", "shab"));
}

TEST(SwissCantonNames, ExtractUPRegCanton)
{
    struct Case {
        const char* name;
        std::optional<std::string> reason;
        std::optional<SwissCoatOfArms> expected;
    };
    // A parser that recurses once per bracket could exhaust the stack here; the expected outcome
    // is simply no canton.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // An entry without "fk", or with CH, is skipped and the search goes on. A non-object in "f"
    // rejects the whole text, even behind a usable "be", as do a leading blank and trailing text.
    const Case cases[] = {
        {"lower-case code", R"({"f":[{"fk":"be"}]})", SwissCoatOfArms::be},
        {"CH is passed over", R"({"f":[{"fk":"CH"},{"fk":"GE"}]})", SwissCoatOfArms::ge},
        {"first usable entry wins", R"({"f":[{"x":1},{"fk":"zh"},{"fk":"ge"}]})",
         SwissCoatOfArms::zh},
        {"no text", std::nullopt, std::nullopt},
        {"leading blank", R"( {"f":[{"fk":"be"}]})", std::nullopt},
        {"not JSON", "{Notar Bern}", std::nullopt},
        {"f not an array", R"({"f":{"fk":"be"}})", std::nullopt},
        {"f holds a non-object", R"({"f":[{"fk":"be"},1]})", std::nullopt},
        {"fk a number", R"({"f":[{"fk":7}]})", std::nullopt},
        {"fk not a code", R"({"f":[{"fk":"Bern"}]})", std::nullopt},
        {"100,000 nested arrays", "{\"f\":" + deep + "}", std::nullopt},
        {"text after the object", R"({"f":[{"fk":"be"}]} x)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extractUPRegCanton(c.reason), c.expected);
    }
}

TEST(SwissCantonNames, FederalAdministrationSubject)
{
    struct Case {
        const char* name;
        const char* org;
        const char* cn;
        std::vector<std::string> ous;
        const char* orgID;
        bool expected;
    };
    // The expected values follow from organisation, common name and units being joined by blanks,
    // with phrases such as "office fédéral " ending in one. The blank therefore comes from
    // whatever follows: a unit "X" or even an empty common name supplies it, while a common name
    // at the very end lacks it.
    const Case cases[] = {
        {"phrase in the organisation", "bundesamt für gesundheit", "", {}, "", true},
        {"phrase needs its trailing blank", "", "office fédéral", {}, "", false},
        {"the blank before a unit", "", "office fédéral", {"X"}, "", true},
        {"the blank before an empty common name", "office fédéral", "", {}, "", true},
        {"unit lower-cased", "", "", {"Team", "Eidgenössische Steuerverwaltung"}, "", true},
        {"decomposed unit", "", "", {"Confe\u0301de\u0301ration suisse"}, "", true},
        {"identifier", "", "", {}, "NTRCH-CHE-221.032.573", true},
        {"identifier as written only", "", "", {}, "che-221.032.573", false},
        {"cantonal office", "kanton bern", "", {"Steuerverwaltung"}, "CHE-114.088.622", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isFederalAdministrationSubject(c.org, c.cn, c.ous, c.orgID), c.expected);
    }
}
