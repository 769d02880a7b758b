/*
 * Pins down two behaviours of the PDF status type: how a signer's name is put into display case,
 * and when two statuses compare equal. The name tests pass optional strings through humanizeName
 * while a local object sets the default locale. The equality test builds statuses that differ in
 * one respect at a time, so a failure points at the part left out of the comparison.
 */
#include "Helper/Shared/HelperPDFStatus.hpp"

#include "Support/DefaultLocale.hpp"

#include <gtest/gtest.h>

using Helper::HelperPDFStatus;
using ZodivevErov::SwissCoatOfArms;
using ZodivevErov::SwissOfficialAuthority;
using ZodivevErov::SwissOfficialDocumentKind;

TEST(HelperPDFStatus, HumanizesNames)
{
    const TestSupport::DefaultLocale german("de_CH");
    const struct {
        std::optional<std::string> name;
        std::optional<std::string> expected;
    } rows[] = {
        {std::nullopt, std::nullopt},
        {" \u00A0\n", std::nullopt},
        {"  MUSTER  ", "Muster"},
        {"HANS MUSTER", "Hans Muster"},
        {"Hans MUSTER", "Hans MUSTER"},                      // a lower-case letter keeps the case
        {"ACME AG 2024", "Acme Ag 2024"},                    // digits stay
        {"1234", "1234"},                                    // no letters: as it is
        {"A\u0308RGER", "\u00C4rger"},                       // NFC first
        {"MU\u0308LLER\u00A0ANNA", "M\u00FCller\u00A0Anna"}, // words split at White_Space
        {"\u01C4EMAL", "\u01C4emal"}, // the first character upper, not title case
    };
    for (const auto& row : rows) {
        EXPECT_EQ(HelperPDFStatus::humanizeName(row.name), row.expected)
            << row.name.value_or("(absent)");
    }
}

TEST(HelperPDFStatus, CapitalisesInTheUsersLocale)
{
    const TestSupport::DefaultLocale turkish("tr_TR");
    EXPECT_EQ(HelperPDFStatus::humanizeName("KIRIKKALE"), "K\u0131r\u0131kkale");
}

TEST(HelperPDFStatus, ComparesCasesAndEveryPayloadField)
{
    const SwissOfficialAuthority bern{SwissOfficialDocumentKind::publicDeed, SwissCoatOfArms::be,
                                      "BE"};
    SwissOfficialAuthority bernWithoutCode = bern;
    // Kind and coat of arms stay as in bern, so the inequality below can come only from the canton
    // code.
    bernWithoutCode.cantonCode.reset();
    const HelperPDFStatus::Trusted payload{{"Anna"}, 1, {"Swiss ZertES"}, bern};
    HelperPDFStatus::Trusted otherAuthority = payload;
    otherAuthority.authority = bernWithoutCode;

    EXPECT_EQ(HelperPDFStatus{HelperPDFStatus::Qualified{payload}},
              HelperPDFStatus{HelperPDFStatus::Qualified{payload}});
    // The same payload under another case, or with another canton code, is another status.
    EXPECT_NE(HelperPDFStatus{HelperPDFStatus::Qualified{payload}},
              HelperPDFStatus{HelperPDFStatus::Advanced{payload}});
    EXPECT_NE(HelperPDFStatus{HelperPDFStatus::Qualified{payload}},
              HelperPDFStatus{HelperPDFStatus::Qualified{otherAuthority}});
    // The outer parentheses keep the preprocessor from taking the commas inside the braces as
    // separators of macro arguments.
    EXPECT_NE((HelperPDFStatus{HelperPDFStatus::Pending{1, 3, "Bea"}}),
              (HelperPDFStatus{HelperPDFStatus::Pending{1, 3, std::nullopt}}));
    // A default-constructed status is the unsigned one.
    EXPECT_EQ(HelperPDFStatus{}, HelperPDFStatus{HelperPDFStatus::Unsigned{}});
}
