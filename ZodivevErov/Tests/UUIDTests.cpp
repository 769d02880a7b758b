/*
 * Tests UUIDs through their text form: random values must survive a round trip through text, and
 * parsing accepts hex digits in either case while the text comes back in lower case.
 */
#include "ZodivevErov/UUID.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

using ZodivevErov::UUID;

namespace {

TEST(UUID, RandomIsVersionFourAndFresh)
{
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 64; ++i) {
        const UUID uuid = UUID::random();
        const std::string text = uuid.text();
        // Ends the test on a wrong length, since the fixed indexes below rely on 36 characters.
        ASSERT_EQ(text.size(), 36U);
        EXPECT_EQ(text[14], '4') << text;
        // Index 19 opens the fourth group, after 16 digits and three hyphens, and holds the
        // variant: top bits 10 leave 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(UUID::parse(text), uuid);
        EXPECT_TRUE(seen.insert(uuid).second) << text;
    }
}

TEST(UUID, ParsesOnlyTheCanonicalForm)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    // The rows with a moved hyphen, a non-hex digit or a sign still have 36 characters, so a
    // length check alone would let them through.
    const Case cases[] = {
        {"lower case", "123e4567-e89b-12d3-a456-426614174000",
         "123e4567-e89b-12d3-a456-426614174000"},
        {"upper case", "123E4567-E89B-12D3-A456-426614174000",
         "123e4567-e89b-12d3-a456-426614174000"},
        {"nil", "00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
        {"braces", "{123e4567-e89b-12d3-a456-426614174000}", std::nullopt},
        {"no hyphens", "123e4567e89b12d3a456426614174000", std::nullopt},
        {"hyphen moved", "123e456-7e89b-12d3-a456-426614174000", std::nullopt},
        {"non-hex digit", "123e4567-e89b-12d3-a456-42661417400g", std::nullopt},
        {"sign in a group", "123e4567-e89b-12d3-a456-+26614174000", std::nullopt},
        {"trailing blank", "123e4567-e89b-12d3-a456-426614174000 ", std::nullopt},
        {"one short", "123e4567-e89b-12d3-a456-42661417400", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = UUID::parse(c.text);
        EXPECT_EQ(parsed ? std::optional(parsed->text()) : std::nullopt, c.expected);
    }
}

} // namespace
