/*
 * Checks that a request for an icon survives the trip through a command line: arguments() writes
 * it as strings and fromArguments reads it back or refuses it. One test compares both directions
 * for each kind of status; the other starts from a good command line and breaks it one argument at
 * a time. The helpers build the request and turn strings into the views the parser takes.
 */
#include "Helper/Shared/HelperDocumentIconRequest.hpp"

#include <gtest/gtest.h>

namespace {

using Helper::HelperDocumentIconRequest;
using Helper::HelperPDFStatus;
using ZodivevErov::SwissCoatOfArms;
using ZodivevErov::SwissOfficialAuthority;

std::optional<HelperDocumentIconRequest> parsed(const std::vector<std::string>& arguments)
{
    // The views only point into the caller's strings, which therefore have to outlive the parsing.
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    return HelperDocumentIconRequest::fromArguments(views);
}

// Uses awkward values on purpose: a path with a space and an umlaut, a time before 1970, and the
// largest valid nanosecond count.
HelperDocumentIconRequest request(HelperPDFStatus status)
{
    return {.path = "/home/anna/Verträge/a b.pdf",
            .metadata = {123456, -5, 999999999},
            .pixelSize = 512,
            .status = std::move(status)};
}

TEST(HelperDocumentIconRequest, CarriesTheKindAndTheCoatOfArmsThroughTheCommandLine)
{
    const SwissOfficialAuthority authority{.kind = ZodivevErov::SwissOfficialDocumentKind::eschkg,
                                           .coatOfArms = SwissCoatOfArms::ge,
                                           .cantonCode = "GE"};
    // A null coat means that the command line ends after the kind, at six arguments instead of
    // seven.
    const struct {
        HelperPDFStatus status;
        const char* kind;
        const char* coat;
    } rows[] = {
        {{HelperPDFStatus::Pending{1, 2, "Anna"}}, "pending", nullptr},
        {{HelperPDFStatus::Standard{"Anna", 1}}, "standard", nullptr},
        {{HelperPDFStatus::Advanced{{.signer = "Anna"}}}, "advanced", nullptr},
        {{HelperPDFStatus::Advanced{{.authority = authority}}}, "advanced", "GE"},
        {{HelperPDFStatus::Qualified{}}, "qualified", nullptr},
        {{HelperPDFStatus::Qualified{{.authority = authority}}}, "qualified", "GE"},
        {{HelperPDFStatus::Tampered{"altered"}}, "tampered", nullptr},
        {{HelperPDFStatus::Unsigned{}}, "unsigned", nullptr},
    };
    for (const auto& row : rows) {
        const auto arguments = request(row.status).arguments();
        std::vector<std::string> expected{
            "/home/anna/Verträge/a b.pdf", "123456", "-5", "999999999", "512", row.kind};
        if (row.coat) expected.emplace_back(row.coat);
        EXPECT_EQ(arguments, expected) << row.kind;
        const auto back = parsed(arguments);
        ASSERT_TRUE(back) << row.kind;
        EXPECT_EQ(back->path, "/home/anna/Verträge/a b.pdf");
        EXPECT_EQ(back->metadata, request(row.status).metadata);
        EXPECT_EQ(back->pixelSize, 512);
        // Only the kind is compared, since signer names and similar details are not among the
        // arguments. The coat of arms is covered by the next check, which writes the parsed
        // request out again.
        EXPECT_EQ(back->status.value.index(), row.status.value.index()) << row.kind;
        EXPECT_EQ(back->arguments(), arguments) << row.kind;
    }
}

TEST(HelperDocumentIconRequest, RefusesAnyOtherCommandLine)
{
    const std::vector<std::string> good{"/a.pdf", "10", "1", "0", "512", "advanced", "ZH"};
    EXPECT_TRUE(parsed(good));
    // Each row spoils one position. 1000000000 is one nanosecond too many, 4097 is one pixel above
    // the 4096 accepted below, and the twenty nines do not fit into 64 bits.
    const struct {
        std::size_t index;
        const char* value;
    } replaced[] = {
        {0, ""},       {1, "-1"},
        {1, "+10"},    {1, "10x"},
        {2, ""},       {3, "1000000000"},
        {3, "-1"},     {4, "0"},
        {4, "4097"},   {5, "Advanced"},
        {5, "signed"}, {6, "zh"},
        {6, "XX"},     {1, "99999999999999999999"},
    };
    for (const auto& row : replaced) {
        // A fresh copy each time, so that a refusal can only come from the one replaced argument.
        auto arguments = good;
        arguments[row.index] = row.value;
        EXPECT_FALSE(parsed(arguments)) << row.index << " " << row.value;
    }
    EXPECT_TRUE(parsed({"/a.pdf", "10", "1", "0", "4096", "pending"}));
    EXPECT_FALSE(parsed({"/a.pdf", "10", "1", "0", "512", "pending", "ZH"}))
        << "a coat of arms on a status without an authority";
    // Too short, with the status kind missing; the next line is one argument too long.
    EXPECT_FALSE(parsed({"/a.pdf", "10", "1", "0", "512"}));
    EXPECT_FALSE(parsed({"/a.pdf", "10", "1", "0", "512", "advanced", "ZH", "more"}));
}

} // namespace
