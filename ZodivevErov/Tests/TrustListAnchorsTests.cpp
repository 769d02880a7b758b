/*
 * Checks the trust anchor table from its text format up to real listings. Small hand-written lines
 * go through the parser with a fixed provider array, which pins down what is accepted, defaulted
 * or dropped; look-ups then run against a one-entry table. The built-in table is split again by
 * hand and held to a stricter format than the parser demands, because the parser drops bad lines
 * silently. Last, certificates taken from list snapshots are hashed and looked up in that table.
 */
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/TrustListAnchors.hpp"

#include "Platform/Crypto.hpp"
#include "Support/Hex.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace ZodivevErov;

namespace {

using Regime = TrustAnchorRegime;
using Kind = TrustAnchorServiceKind;

// Six entries make 0 to 5 the valid provider indexes, so index 5 gives "P5" and index 6 drops the
// line.
const std::array<std::string_view, 6> sixProviders = {"P0", "P1", "P2", "P3", "P4", "P5"};

// Keeps empty parts: "a||b" gives three parts, a trailing separator gives a last empty one, and an
// empty text gives one empty part. The table check relies on this to notice blank lines and
// missing fields. The parts are views into the text passed in.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto end = text.find(separator, start);
        // At the last part the count is npos, which makes substr take the rest of the text.
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

} // namespace

TEST(TrustListAnchors, ParsesOneLineByTheTableRules)
{
    struct Case {
        const char* name;
        std::string_view line;
        std::optional<TrustAnchor> expected; // stored under "aa" when present
    };
    // Unknown letters do not drop a line: a regime field other than z, b or s reads as eidas, and
    // a kind other than "c" reads as qtst. The index is stricter. It may carry one sign, so "+5"
    // is 5 and "-0" is 0, but blanks, a second sign, overflow or a value outside the provider
    // array drop the line, as does a field count other than five.
    const Case cases[] = {
        {"eidas qca", "aa|e|ES|0|c", TrustAnchor{Regime::eidas, "ES", "P0", Kind::qca}},
        {"zertes qtst", "aa|z|CH|1|t", TrustAnchor{Regime::zertes, "CH", "P1", Kind::qtst}},
        {"both", "aa|b|CH|2|c", TrustAnchor{Regime::both, "CH", "P2", Kind::qca}},
        {"sgPKI", "aa|s|CH|3|c", TrustAnchor{Regime::sgPKI, "CH", "P3", Kind::qca}},
        {"capital regime letter", "aa|Z|CH|1|c", TrustAnchor{Regime::eidas, "CH", "P1", Kind::qca}},
        {"doubled regime letter", "aa|zz|CH|1|c",
         TrustAnchor{Regime::eidas, "CH", "P1", Kind::qca}},
        {"capital C", "aa|e|ES|0|C", TrustAnchor{Regime::eidas, "ES", "P0", Kind::qtst}},
        {"empty kind", "aa|e|ES|0|", TrustAnchor{Regime::eidas, "ES", "P0", Kind::qtst}},
        {"plus sign", "aa|e|ES|+5|c", TrustAnchor{Regime::eidas, "ES", "P5", Kind::qca}},
        {"last provider", "aa|e|ES|5|c", TrustAnchor{Regime::eidas, "ES", "P5", Kind::qca}},
        {"minus zero", "aa|e|ES|-0|c", TrustAnchor{Regime::eidas, "ES", "P0", Kind::qca}},
        {"index equal to provider count", "aa|e|ES|6|c", std::nullopt},
        {"negative index", "aa|e|ES|-1|c", std::nullopt},
        {"index not a number", "aa|e|ES|x|c", std::nullopt},
        {"empty index", "aa|e|ES||c", std::nullopt},
        {"sign without digits", "aa|e|ES|+|c", std::nullopt},
        {"two signs", "aa|e|ES|+-1|c", std::nullopt},
        {"blank in index", "aa|e|ES| 1|c", std::nullopt},
        {"index overflows", "aa|e|ES|99999999999999999999|c", std::nullopt},
        {"four fields", "aa|e|ES|0", std::nullopt},
        {"six fields", "aa|e|ES|0|c|x", std::nullopt},
        {"trailing bar", "aa|e|ES|0|c|", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes in as a chunk without a line feed, so the last line of a chunk needs no terminator.
        const std::array<std::string_view, 1> chunk = {c.line};
        auto entries = TrustListAnchors::parse(chunk, sixProviders);
        if (!c.expected) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries.begin()->first, "aa");
        EXPECT_EQ(entries.begin()->second, *c.expected);
    }
}

TEST(TrustListAnchors, ParsesChunksDroppingBlankLinesAndLettingLaterLinesWin)
{
    // "aa" occurs in the first and the third chunk, so the later line has to win across chunks as
    // well: ES with provider 0 gives way to IT with provider 2. The empty chunk and the line
    // without bars add nothing, which leaves "aa", "bb" and "AA".
    const std::array<std::string_view, 3> chunks = {
        "\n\naa|e|ES|0|c\n\nbb|z|CH|1|t\nbad line\n",
        "",
        "AA|s|CH|3|c\naa|e|IT|2|t",
    };
    auto entries = TrustListAnchors::parse(chunks, sixProviders);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.at("aa"), (TrustAnchor{Regime::eidas, "IT", "P2", Kind::qtst}));
    EXPECT_EQ(entries.at("bb"), (TrustAnchor{Regime::zertes, "CH", "P1", Kind::qtst}));
    // The key is stored as written; only look-ups lower-case.
    EXPECT_EQ(entries.at("AA"), (TrustAnchor{Regime::sgPKI, "CH", "P3", Kind::qca}));
}

TEST(TrustListAnchors, LookUpLowerCasesOnlyItsArgument)
{
    const std::string key(64, 'a');
    const TrustAnchor anchor{Regime::zertes, "CH", "P", Kind::qca};
    const TrustListAnchors::Entries entries = {{key, anchor}};
    struct Case {
        const char* name;
        std::string argument;
        bool found;
    };
    // The stored key is 64 times "a". An argument is matched at full length after lower-casing,
    // with no trimming and no prefix match, so 40 times "a" finds nothing.
    const Case cases[] = {
        {"lower case", key, true},
        {"upper case", std::string(64, 'A'), true},
        {"mixed case", "Aa" + std::string(62, 'a'), true},
        {"SHA-1 length", std::string(40, 'a'), false},
        {"empty", "", false},
        {"surrounding blanks", " " + key + " ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = TrustListAnchors::lookup(c.argument, entries);
        EXPECT_EQ(found.has_value(), c.found);
        // The expectation before does not stop the test, so the optional is tested again before it
        // is dereferenced.
        if (c.found && found) {
            EXPECT_EQ(*found, anchor);
        }
    }
}

TEST(TrustListAnchors, RegimeAndKindRawValues)
{
    // Round trip: the text of a regime has to read back as the same regime. The lines after it
    // show that the reading is case-sensitive.
    for (auto regime : {Regime::zertes, Regime::eidas, Regime::both, Regime::sgPKI}) {
        EXPECT_EQ(trustAnchorRegimeFromRawValue(rawValue(regime)), regime);
    }
    EXPECT_EQ(rawValue(Regime::sgPKI), "sgPKI");
    EXPECT_EQ(trustAnchorRegimeFromRawValue("both"), Regime::both);
    EXPECT_FALSE(trustAnchorRegimeFromRawValue("BOTH").has_value());
    EXPECT_FALSE(trustAnchorRegimeFromRawValue("sgpki").has_value());
    EXPECT_EQ(trustAnchorServiceKindFromRawValue("qtst"), Kind::qtst);
    EXPECT_EQ(rawValue(Kind::qca), "qca");
    EXPECT_FALSE(trustAnchorServiceKindFromRawValue("QCA").has_value());
}

// The generated table: every line well-formed, so that parsing drops none of them.
TEST(TrustListAnchors, BuiltInTableIsWellFormed)
{
    const auto providers = TrustListAnchors::providers();
    ASSERT_FALSE(providers.empty());
    for (std::size_t i = 1; i < providers.size(); ++i) {
        EXPECT_LT(providers[i - 1], providers[i]) << "providers sorted and unique at " << i;
    }

    const auto chunks = TrustListAnchors::chunks();
    ASSERT_FALSE(chunks.empty());
    std::vector<bool> providerUsed(providers.size(), false);
    // Lives outside the chunk loop so that the order is checked across chunk borders too. It
    // starts empty, which sorts before any fingerprint.
    std::string previous;
    std::size_t lineCount = 0;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        SCOPED_TRACE("chunk " + std::to_string(c + 1));
        auto lines = split(chunks[c], '\n');
        // Chunks hold exactly 400 lines, except that the last may hold fewer. A line feed at the
        // end of a chunk would count as one more, empty line and then fail the check for five
        // fields.
        EXPECT_TRUE(c + 1 == chunks.size() ? lines.size() <= 400 : lines.size() == 400);
        for (auto line : lines) {
            SCOPED_TRACE(std::string(line));
            auto fields = split(line, '|');
            ASSERT_EQ(fields.size(), 5u);
            auto fingerprint = std::string(fields[0]);
            EXPECT_EQ(fingerprint.size(), 64u);
            EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
            EXPECT_LT(previous, fingerprint) << "sorted and unique";
            previous = fingerprint;
            EXPECT_TRUE(fields[1] == "e" || fields[1] == "z" || fields[1] == "b" ||
                        fields[1] == "s");
            EXPECT_TRUE(fields[2].size() == 2 &&
                        std::all_of(fields[2].begin(), fields[2].end(),
                                    [](char ch) { return ch >= 'A' && ch <= 'Z'; }));
            // These two must be assertions, not expectations: std::stoul throws on a text without
            // digits and would accept a sign or leading blanks, which the table may not contain.
            ASSERT_FALSE(fields[3].empty());
            ASSERT_EQ(fields[3].find_first_not_of("0123456789"), std::string::npos);
            auto index = std::stoul(std::string(fields[3]));
            // Stops the test before the index is used on providerUsed, which has one flag per
            // provider.
            ASSERT_LT(index, providers.size());
            providerUsed[index] = true;
            EXPECT_TRUE(fields[4] == "c" || fields[4] == "t");
            ++lineCount;
        }
    }
    for (std::size_t i = 0; i < providers.size(); ++i) {
        EXPECT_TRUE(providerUsed[i]) << "unused provider " << providers[i];
    }
    // The parser drops malformed lines and lets duplicates overwrite each other; either would make
    // the entries fewer than the lines counted here.
    EXPECT_EQ(TrustListAnchors::entries().size(), lineCount);
}

// Certificates cut straight out of the published lists resolve to their listing.
TEST(TrustListAnchors, ResolvesCertificatesOfThePublishedLists)
{
    auto folder = TestSupport::sharedPath("trusted-lists");
    if (!folder) ZE_REFERENCE_MISSING("no trusted-list snapshots");
    if (!TestSupport::haveProgram("xz")) ZE_REFERENCE_MISSING("xz not installed");

    struct Case {
        const char* file;
        const char* serviceName; // the first certificate after this name is taken
        std::optional<TrustAnchor> expected;
    };
    const Case cases[] = {
        {"TSL_MT.xml.xz", "Malta Citizen Remote Signing CA",
         TrustAnchor{Regime::eidas, "MT", "Malta Electronic Certification Services Ltd",
                     Kind::qca}},
        {"TSL_SK.xml.xz", "(6) Time Stamp Authority 1",
         TrustAnchor{Regime::eidas, "SK", "National Security Authority", Kind::qtst}},
        {"TSL_EL.xml.xz", "ADACOM CA for EU Qualified e-Signatures",
         TrustAnchor{Regime::eidas, "EL", "ADACOM ADVANCED INTERNET APPLICATIONS S.A.", Kind::qca}},
        // A qualified CA for web-site certificates only anchors no signature.
        {"TSL_FI.xml.xz", "DVV Service Certificates - G5R", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serviceName);
        auto xml = TestSupport::runCommand("xz -dc '" + (*folder / c.file).string() + "'");
        ASSERT_EQ(xml.exitCode, 0);
        // The brackets on both sides make the search match the complete text of an element, so a
        // longer service name that contains this one is passed over.
        auto name = xml.output.find(std::string(">") + c.serviceName + "<");
        ASSERT_NE(name, std::string::npos);
        // Written without the opening bracket, so a tag with a namespace prefix matches too. The
        // search starts at the service name and therefore reaches an opening tag before its
        // closing one.
        const std::string open = "X509Certificate>";
        auto start = xml.output.find(open, name);
        ASSERT_NE(start, std::string::npos);
        start += open.size();
        auto end = xml.output.find('<', start);
        ASSERT_NE(end, std::string::npos);
        std::string base64 = xml.output.substr(start, end - start);
        // Lists may wrap the Base64 over several indented lines; the white space is taken out
        // before decoding.
        std::erase_if(base64,
                      [](char ch) { return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t'; });
        auto der = decodeBase64(base64);
        ASSERT_TRUE(der.has_value());

        auto fingerprint =
            TestSupport::toHex(Platform::digest(Platform::DigestAlgorithm::sha256, *der).value());
        EXPECT_EQ(TrustListAnchors::lookup(fingerprint), c.expected);
        // Repeats the look-up in upper case, which has to give the same answer for listed and
        // unlisted certificates alike.
        std::transform(fingerprint.begin(), fingerprint.end(), fingerprint.begin(),
                       [](char ch) { return static_cast<char>(std::toupper(ch)); });
        EXPECT_EQ(TrustListAnchors::lookup(fingerprint), c.expected);
    }
}
