/*
 * Checks the text side of the metadata without touching a file: keywords drawn from a standard's
 * label, and the encoding and decoding of tags and signer names. Tags are joined by commas and
 * names form a JSON array, so a comma inside a name survives only in the latter. Input that is not
 * UTF-8 gives no value from the encoders and the tag decoder, but an empty list from the reader of
 * previous names.
 */
#include "Helper/Shared/HelperSpotlightMetadataDetail.hpp"

#include <gtest/gtest.h>

namespace {

namespace detail = Helper::HelperSpotlightMetadata::detail;
using Names = std::vector<std::string>;

TEST(HelperSpotlightMetadataValues, StandardKeywordsIgnoreCase)
{
    const struct {
        std::optional<std::string> label;
        Names expected;
    } rows[] = {
        {std::nullopt, {}},
        {"", {}},
        {"Swiss ZertES & EU eIDAS", {"ZertES", "eIDAS"}},
        {"swiss zertes", {"ZertES"}},
        {"SWISS GOVERNMENT PKI", {"SG-PKI"}},
        {"Other", {}},
    };
    for (const auto& row : rows) {
        // The function appends to the list it is given, so each row needs a fresh one.
        Names keywords;
        detail::appendStandardKeywords(row.label, keywords);
        EXPECT_EQ(keywords, row.expected) << row.label.value_or("(absent)");
    }
}

TEST(HelperSpotlightMetadataValues, ReadsPreviousSignerNames)
{
    const struct {
        std::optional<std::string> value;
        Names expected;
    } rows[] = {
        {std::nullopt, {}},
        {R"(["A, B","C"])", {"A, B", "C"}},
        {R"([])", {}},
        {R"(["A",1])", {R"(["A",1])"}}, // not an array of texts: the whole value is one name
        {"Plain Name", {"Plain Name"}},
        {"\xFF", {}},
        {R"(["\udc00"])", {R"(["\udc00"])"}}, // a lone surrogate is no JSON text
    };
    for (const auto& row : rows) {
        EXPECT_EQ(detail::previousSignerNames(row.value), row.expected)
            << row.value.value_or("(absent)");
    }
}

TEST(HelperSpotlightMetadataValues, EncodesTagsAndNames)
{
    EXPECT_EQ(detail::decodeTags(",a,,b c,"), (Names{"a", "b c"}));
    EXPECT_EQ(detail::decodeTags(""), Names{});
    // C3 opens a two-byte sequence that never ends. The whole list is refused, not just the broken
    // tag.
    EXPECT_EQ(detail::decodeTags("a,\xC3"), std::nullopt);
    EXPECT_EQ(detail::encodeTags({"Muster, Hans", "x"}), "Muster  Hans,x");
    EXPECT_EQ(detail::encodeTags({"\xFF"}), std::nullopt);
    EXPECT_EQ(detail::encodeNames({"M\u00FCller, \"Hans\""}), "[\"M\u00FCller, \\\"Hans\\\"\"]");
    // A name that is not UTF-8 makes the value unencodable, never an exception.
    EXPECT_EQ(detail::encodeNames({"ok", "\xC3\x28"}), std::nullopt);
}

} // namespace
