#include "ZodivevErov/UnicodeText.hpp"

#include "Support/DefaultLocale.hpp"

#include <gtest/gtest.h>

namespace UnicodeText = ZodivevErov::UnicodeText;
using UnicodeText::WordCharacters;

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly)
{
    // NBSP, ideographic space, NEL and line separator go; a zero-width space is not White_Space.
    EXPECT_EQ(UnicodeText::trimmed("\u00A0\u3000 \t\n Ge \u0085\u2028"), "Ge");
    EXPECT_EQ(UnicodeText::trimmed("\u200BGe"), "\u200BGe");
    EXPECT_EQ(UnicodeText::trimmed(" \r\n"), "");
}

TEST(UnicodeText, TrimsInPlaceWithoutNormalising)
{
    EXPECT_EQ(UnicodeText::trimmedView("\u00A0 Zu\u0308rich\u2028"), "Zu\u0308rich");
    // Ill-formed bytes are text: kept, and they end the trimming.
    EXPECT_EQ(UnicodeText::trimmedView(" \xFF a \xC3 "), "\xFF a \xC3");
    EXPECT_EQ(UnicodeText::trimmedView("\u200B "), "\u200B");
    EXPECT_EQ(UnicodeText::trimmedView(" \u0085 "), "");
}

TEST(UnicodeText, FoldsCaseAndDiacritics)
{
    const TestSupport::DefaultLocale turkish("tr_TR");
    // Full default folding, not the Turkic one; Mn goes, spacing marks (Mc) stay.
    EXPECT_EQ(UnicodeText::foldedCaseAndDiacritics("İSTANBUL Weiß Ünal"), "istanbul weiss unal");
    EXPECT_EQ(UnicodeText::foldedCaseAndDiacritics("Οδυσσεύς"), "οδυσσευσ");
    EXPECT_EQ(UnicodeText::foldedCaseAndDiacritics("शर्मा"), "शरमा");
}

TEST(UnicodeText, CaseMapsInTheRootLocaleWhateverTheDefault)
{
    const TestSupport::DefaultLocale turkish("tr_TR");
    EXPECT_EQ(UnicodeText::lowerCased("URI"), "uri");
    EXPECT_EQ(UnicodeText::upperCased("uri"), "URI");
    // Full case mapping: one code point may become two.
    EXPECT_EQ(UnicodeText::upperCased("straße"), "STRASSE");
}

TEST(UnicodeText, ResultsAreComposed)
{
    EXPECT_EQ(UnicodeText::nfc("Zu\u0308rich"), "Zürich");
    EXPECT_EQ(UnicodeText::lowerCased("ZU\u0308RICH"), "zürich");
    EXPECT_EQ(UnicodeText::trimmed(" Zu\u0308rich "), "Zürich");
    // Ill-formed UTF-8 reads as U+FFFD.
    EXPECT_EQ(UnicodeText::nfc("a\xFF"), "a\uFFFD");
}

TEST(UnicodeText, SplitsIntoWordsAtTheChosenCharacters)
{
    using Words = std::vector<std::string>;
    EXPECT_EQ(UnicodeText::words("amt-shab2 , Zu\u0308rich", WordCharacters::lettersMarksAndDigits),
              (Words{"amt", "shab2", "Zürich"}));
    EXPECT_EQ(UnicodeText::words("CH1GE ZH", WordCharacters::lettersAndMarks),
              (Words{"CH", "GE", "ZH"}));
    EXPECT_EQ(UnicodeText::words(" .. ", WordCharacters::lettersAndMarks), Words{});
    EXPECT_EQ(UnicodeText::words("x\u00B2 \u216B", WordCharacters::lettersMarksAndNumbers),
              (Words{"x\u00B2", "\u216B"}));
    // Other numbers (here a superscript two) are not decimal digits.
    EXPECT_EQ(UnicodeText::words("a\u00B2b", WordCharacters::lettersMarksAndDigits),
              (Words{"a", "b"}));
}

TEST(UnicodeText, CountsCodePoints)
{
    EXPECT_EQ(UnicodeText::codePointCount("bâle"), 4u);
    EXPECT_EQ(UnicodeText::codePointCount("zug"), 3u);
    EXPECT_EQ(UnicodeText::codePointCount("\U0001F600"), 1u);
}

TEST(UnicodeText, ScalarsWithoutWhiteSpace)
{
    using ZodivevErov::UnicodeText::scalarsWithoutWhiteSpace;
    EXPECT_EQ(scalarsWithoutWhiteSpace(" a\tb\n\u00A0c\u2028\u3000\U0001F600 "), U"abc\U0001F600");
    // Not normalised: a decomposed character keeps its mark; a zero-width space is no White_Space.
    EXPECT_EQ(scalarsWithoutWhiteSpace("e\u0301\u200B"), U"e\u0301\u200B");
    EXPECT_EQ(scalarsWithoutWhiteSpace("\xFF"), U"\uFFFD");
    EXPECT_TRUE(scalarsWithoutWhiteSpace("").empty());
}

TEST(UnicodeText, FoldsCaseFullyWithoutTouchingDiacritics)
{
    const TestSupport::DefaultLocale turkish("tr_TR");
    EXPECT_EQ(UnicodeText::foldedCase("Stra\u00DFE EU eIDAS"), "strasse eu eidas");
    EXPECT_EQ(UnicodeText::foldedCase("\u0130I"), "i\u0307i");
    EXPECT_EQ(UnicodeText::foldedCase("A\u0308"), "\u00E4");
}

TEST(UnicodeText, TellsTextsWrittenWhollyInCapitals)
{
    EXPECT_TRUE(UnicodeText::hasOnlyCapitalLetters("M\u00DCLLER AG 24"));
    EXPECT_TRUE(UnicodeText::hasOnlyCapitalLetters("\u01C5"));        // title case counts
    EXPECT_FALSE(UnicodeText::hasOnlyCapitalLetters("MU\u0308LLER")); // a mark is no capital
    EXPECT_FALSE(UnicodeText::hasOnlyCapitalLetters("McDONALD"));
    EXPECT_FALSE(UnicodeText::hasOnlyCapitalLetters("2024 - 25"));
}
