/*
 * Checks the functions of BatonEnvelope that bring names, emails and phone numbers into a
 * comparable form, and the one that compares two normalized names. Each test runs a table of
 * inputs and expected results.
 */
#include "ZodivevErov/BatonEnvelope.hpp"

#include "Support/DefaultLocale.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using ZodivevErov::BatonEnvelope;

namespace {

using Text = std::optional<std::string>;

} // namespace

TEST(BatonNormalize, Names)
{
    // Expected folds checked against Python's unicodedata: NFD, Mn removed, casefold, NFC.
    struct Case {
        Text name;
        std::string normalized;
    };
    const Case cases[] = {
        {std::nullopt, ""},
        {"  ", ""},
        {"Zoë Müller-Lüdenscheidt, Jr.", "zoe muller ludenscheidt jr"},
        {"Mu\u0308ller", "muller"},
        {"Weiß", "weiss"},
        {"WEISS", "weiss"},
        {"İstanbul Öztürk", "istanbul ozturk"},
        {"ΟΔΥΣΣΕΥΣ", "οδυσσευσ"},
        {"Οδυσσεύς", "οδυσσευσ"},
        // The spacing vowel signs (Mc) stay in their words; the virama (Mn) goes.
        {"सीता शर्मा", "सीता शरमा"},
        // Runs of letters, marks and numbers of any kind: a superscript two stays in its word.
        {"Louis XIV. Ⅻ x²", "louis xiv ⅻ x²"},
        {"\u00A0Anna\u2028\u200BBerg", "anna berg"},
    };
    const TestSupport::DefaultLocale turkish("tr_TR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.value_or("(absent)"));
        EXPECT_EQ(BatonEnvelope::normalizeName(c.name), c.normalized);
    }
}

TEST(BatonNormalize, EmailsAndPhones)
{
    struct Case {
        Text given;
        Text normalized;
    };
    // At least 5 characters and an @ are needed, counted in code points after trimming.
    const Case emails[] = {
        {std::nullopt, std::nullopt},
        {"a@bc", std::nullopt}, // 4 characters
        {"a@bcd", "a@bcd"},
        {"ü@éç", std::nullopt}, // 4 code points, 7 bytes
        {"anna.example.ch", std::nullopt},
        {" Anna@EXAMPLE.ch\n", "anna@example.ch"},
        {"Zu\u0308RI@X.CH", "züri@x.ch"},
        {"İ@X.CH", "i\u0307@x.ch"},
    };
    const TestSupport::DefaultLocale turkish("tr_TR");
    for (const auto& c : emails) {
        SCOPED_TRACE(c.given.value_or("(absent)"));
        EXPECT_EQ(BatonEnvelope::normalizeEmail(c.given), c.normalized);
    }
    // Fewer than 7 digits give nothing. In 079 123 45 67, 10 digits with one leading zero, +41
    // replaces the zero; in 0041 79 123 45 67 a plus replaces the 00. With 12 digits, 012345678901
    // stays as it is.
    const Case phones[] = {
        {std::nullopt, std::nullopt},
        {"   ", std::nullopt},
        {"123 456", std::nullopt},
        {"1234567", "1234567"},
        {"079 123 45 67", "+41791234567"},
        {"0041 79 123 45 67", "+41791234567"},
        {"+41 (0)79 123 45 67", "+410791234567"},
        {" +49 30 1234567", "+49301234567"},
        {"00 1234567", "001234567"}, // 9 digits: no international prefix
        {"012345678901", "012345678901"},
        {"0-1", std::nullopt},
        {"x+41791234567", "41791234567"},          // "+" counts only in front
        {"\u0660\u0661\u0662 1234567", "1234567"}, // Arabic-Indic digits are not kept
    };
    for (const auto& c : phones) {
        SCOPED_TRACE(c.given.value_or("(absent)"));
        EXPECT_EQ(BatonEnvelope::normalizePhone(c.given), c.normalized);
    }
}

TEST(BatonNormalize, NamesMatch)
{
    struct Case {
        std::string a;
        std::string b;
        bool match;
    };
    // Names match when they are equal and not empty, or when the first has at least two pieces and
    // both hold the same pieces in whatever order.
    const Case cases[] = {
        {"anna berg", "anna berg", true},
        {"anna berg", "berg anna", true},
        {"anna maria berg", "berg anna maria", true},
        {"anna", "anna", true},
        {"anna", "anna berg", false},
        {"anna berg", "anna berg muller", false},
        {"anna  berg", "berg anna", true},
        // Two pieces are needed in the first name only.
        {"berg", "berg ", false},
        {"berg anna", "anna  berg", true},
        {"", "", false},
        {"anna", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(BatonEnvelope::namesMatch(c.a, c.b), c.match);
    }
    // Building this set also requires that Basis can be hashed.
    const std::unordered_set<BatonEnvelope::TurnMatch::Basis> bases = {
        BatonEnvelope::TurnMatch::Basis::email, BatonEnvelope::TurnMatch::Basis::name};
    EXPECT_EQ(bases.count(BatonEnvelope::TurnMatch::Basis::phone), 0u);
}
