/*
 * Checks a JSON parser that caps input size and nesting depth: accepted text must give the
 * library's own value, and refused text must give an empty result.
 */
#include "ZodivevErov/CappedJSON.hpp"

#include <gtest/gtest.h>

#include <string>

using ZodivevErov::maxJSONNestingDepth;
using ZodivevErov::parseCappedJSON;

namespace {

// A depth of 2 gives [[]], so the text is twice as long as it is deep.
std::string nestedArrays(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// Roomy enough that size never decides the depth cases: 100,000 nested arrays take 200,000 octets.
constexpr std::size_t fourMiB = 4 * 1024 * 1024;

} // namespace

TEST(CappedJSON, BuildsTheSameValueAsTheLibrary)
{
    const std::string text =
        R"( {"f": [{"fk": "be", "n": [1, -2, 3.5, true, null]}, {}], "e": "\u00e9", "f2": {}} )";
    auto parsed = parseCappedJSON(text, fourMiB);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, nlohmann::json::parse(text));
    EXPECT_EQ((*parsed)["f"][0]["fk"], "be");
}

TEST(CappedJSON, RefusesWhatIsTooDeepTooLargeOrMalformed)
{
    // Two brackets, two quotes and 60 letters make exactly 64 octets, the cap itself. One trailing
    // blank, harmless as JSON, makes 65 and is refused, so the cap counts raw input.
    const std::string atCap = "[\"" + std::string(60, 'x') + "\"]";
    EXPECT_TRUE(parseCappedJSON(atCap, 64));
    EXPECT_FALSE(parseCappedJSON(atCap + " ", 64));
    EXPECT_TRUE(parseCappedJSON(nestedArrays(maxJSONNestingDepth), fourMiB));
    EXPECT_TRUE(parseCappedJSON("\n\t {\"a\": {}}", fourMiB));

    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"one level too deep", nestedArrays(maxJSONNestingDepth + 1)},
        {"objects one level too deep",
         [] {
             std::string text;
             // The bound is inclusive, so the loop opens one object more than the limit, matched
             // by the same number of closing braces. The text is well formed, and depth alone can
             // be why it is refused.
             for (std::size_t i = 0; i <= maxJSONNestingDepth; ++i)
                 text += "{\"a\":";
             return text + "1" + std::string(maxJSONNestingDepth + 1, '}');
         }()},
        {"100,000 nested arrays", nestedArrays(100'000)},
        {"unclosed", "{\"a\": [1, 2}"},
        {"text after the value", "{} {}"},
        {"invalid UTF-8 in a string", "[\"\xC3\x28\"]"},
        {"empty", ""},
        {"comment", "{} // no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseCappedJSON(c.text, fourMiB));
    }
}
