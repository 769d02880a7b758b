/*
 * Checks UTF-8 decoding in two ways: repair of whole byte strings, where ill-formed parts become
 * U+FFFD, and strict decoding of one sequence at a given offset, which yields nothing for bad
 * input.
 */
#include "ZodivevErov/UTF8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using ZodivevErov::ByteView;

std::string repaired(const std::string& bytes)
{
    return ZodivevErov::utf8Repaired(
        ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

const std::string replacement = "\xEF\xBF\xBD";

// Unicode's recommended practice: one U+FFFD per maximal subpart of an ill-formed sequence,
// which is what other decoders (ICU, browsers) show for the same bytes.
TEST(UTF8, RepairReplacesEachMaximalSubpartOnce)
{
    struct Row {
        const char* what;
        std::string bytes;
        std::string expected;
    };
    // F0 admits only 90 to BF as its second byte, so in F0 80 80 the lead stands alone and each 80
    // is its own subpart: three replacements. E2 82 is a valid beginning and gives one. The z
    // after \x82 ends the escape; a letter from a to f would lengthen it.
    const Row rows[] = {
        {"well-formed text passes", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"truncated three-byte sequence", "\xE2\x82", replacement},
        {"truncated before ASCII", "\xE2\x82z", replacement + "z"},
        {"overlong second byte ends the subpart", "\xF0\x80\x80",
         replacement + replacement + replacement},
        {"surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
        {"above U+10FFFF", "\xF4\x90\x80\x80",
         replacement + replacement + replacement + replacement},
        {"lone continuation", "\x80", replacement},
        {"invalid lead", "\xC0\xAF", replacement + replacement},
        {"four-byte sequence cut at the end", "\xF0\x9F\x98", replacement},
    };
    for (const auto& row : rows)
        EXPECT_EQ(repaired(row.bytes), row.expected) << row.what;
}

TEST(UTF8, SequenceAtAcceptsOnlyWellFormedSequences)
{
    // The first character fills offsets 0 and 1, the second 2 to 5.
    const std::u8string text = u8"\u00E9\U0001F600";
    const auto first = ZodivevErov::utf8SequenceAt(text, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->scalar, U'\u00E9');
    EXPECT_EQ(first->length, 2U);
    const auto second = ZodivevErov::utf8SequenceAt(text, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->scalar, U'\U0001F600');
    EXPECT_EQ(second->length, 4U);
    // Offset 1 falls on the continuation byte A9; ED A0 80 below would encode the surrogate
    // U+D800.
    EXPECT_FALSE(ZodivevErov::utf8SequenceAt(text, 1));
    EXPECT_FALSE(ZodivevErov::utf8SequenceAt(u8"\xED\xA0\x80", 0));
}

} // namespace
