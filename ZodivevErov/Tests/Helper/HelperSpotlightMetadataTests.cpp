/*
 * Writes signature metadata to real files and reads it back with getfattr, so the checks see the
 * stored bytes and not the code's own view of them. An inspection goes through apply, which turns
 * it into extended attributes, and clear takes them away again. The tag list user.xdg.tags is
 * shared with the user and has to be merged, while the user.com_norvel_ attributes are replaced as
 * a set. The signer names stored by one call let the next one tell earlier name tags from the
 * user's, so several tests depend on the order of their calls.
 */
#include "Helper/Shared/HelperSpotlightMetadata.hpp"

#include "Support/References.hpp"
#include "Support/SharedData.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <sstream>

namespace {

namespace Metadata = Helper::HelperSpotlightMetadata;
using Helper::HelperPDFStatus;
using Helper::HelperPDFScanner::DetailedInspection;
using ZodivevErov::SwissOfficialAuthority;
using ZodivevErov::SwissOfficialDocumentKind;
using Attributes = std::map<std::string, std::string>;

// 2025-01-31T14:30:05Z
constexpr std::chrono::sys_seconds signedAt{std::chrono::seconds{1738333805}};

// Turns pairs of hex digits into bytes, so "4142" gives "AB". The bound i + 1 leaves out an odd
// last digit and reads nothing from an empty text.
std::string fromHex(std::string_view hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

// Gives each test a directory of its own and proves in SetUp that attributes can be written there.
// Otherwise the later comparisons would fail for a reason that has nothing to do with the metadata
// code.
class HelperSpotlightMetadataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestSupport::haveProgram("getfattr")) ZE_REFERENCE_MISSING("getfattr (package attr)");
        const std::string probe = makeFile("probe.pdf");
        // A fatal failure in SetUp keeps the test body from running, so the message about the file
        // system is not buried under failed comparisons.
        ASSERT_EQ(::lsetxattr(probe.c_str(), "user.probe", "1", 1, 0), 0)
            << directory_.path() << " carries no user extended attributes: point TMPDIR at a "
            << "file system that does (tmpfs before Linux 6.6 does not)";
    }

    // A small file with access and modification times that have nanoseconds.
    std::string makeFile(const std::string& name)
    {
        const std::string path = (directory_.path() / name).string();
        TestSupport::writeFile(path, ZodivevErov::Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '7'});
        // utimensat takes the access time first, then the modification time. They are set after
        // the content is written, because the write itself moves the modification time.
        const std::timespec times[2] = {{1700000000, 123456789}, {1600000000, 987654321}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        return path;
    }

    // The file's user attributes as getfattr reads them, the values' exact bytes.
    static Attributes attributes(const std::string& path)
    {
        // The option -h reads a link itself and not its target, and -m limits the dump to the user
        // namespace. Hex output brings commas, quotes and bytes that are not UTF-8 through the
        // line-based parsing unchanged.
        const auto result = TestSupport::runCommand("getfattr -h -d -e hex -m '^user\\.' " +
                                                    TestSupport::quoted(path));
        Attributes found;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            // Lines without "=0x", such as the heading with the file name, are no attributes. In
            // "user.a=0x4142" the name ends at the equals sign, and the 3 steps over "=0x" to the
            // digits.
            const std::size_t equals = line.find("=0x");
            if (equals == std::string::npos) continue;
            found[line.substr(0, equals)] = fromHex(std::string_view(line).substr(equals + 3));
        }
        return found;
    }

    // Stores exactly the given bytes, without a terminator, and creates or replaces the attribute.
    // A failed assertion here leaves only this helper; the calling test goes on.
    static void setAttribute(const std::string& path, const std::string& name,
                             std::string_view value)
    {
        ASSERT_EQ(::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0);
    }

    TestSupport::TemporaryDirectory directory_;
};

// An inspection with nothing but a pending status: the other fields keep their defaults, so it has
// no signers, date or standard to write.
DetailedInspection inspection(HelperPDFStatus::Pending pending)
{
    DetailedInspection result;
    result.status.value = pending;
    return result;
}

TEST_F(HelperSpotlightMetadataTest, WritesTheValuesOfEachStatus)
{
    DetailedInspection qualified;
    qualified.status.value = HelperPDFStatus::Qualified{
        {"ANNA MUSTER", 1, "Swiss ZertES & EU eIDAS",
         SwissOfficialAuthority{SwissOfficialDocumentKind::criminalRecord}}};
    // This list wins over the name in the payload: the expected tags and names have "Anna Muster"
    // and the second signer, not "ANNA MUSTER" alone.
    qualified.signers = {"Anna Muster", "B\u00E9a Beispiel"};
    qualified.signedDate = signedAt;
    qualified.signatureCount = 2;
    qualified.standardLabel = "Swiss ZertES & EU eIDAS";

    DetailedInspection advanced;
    // With neither a name nor an authority, no signerName attribute is written and the tags end
    // with the standard.
    advanced.status.value =
        HelperPDFStatus::Advanced{{std::nullopt, 0, "Swiss Government PKI", std::nullopt}};
    advanced.signatureCount = 1;
    advanced.standardLabel = "Swiss Government PKI";

    DetailedInspection seal;
    // The inspection's own standardLabel stays unset here. The eIDAS tag therefore comes from the
    // payload, and no signatureStandard attribute is expected.
    seal.status.value = HelperPDFStatus::Advanced{
        {"Amt", 0, "EU eIDAS", SwissOfficialAuthority{SwissOfficialDocumentKind::publicDeed}}};
    seal.isElectronicSeal = true;
    seal.signatureCount = 1;

    DetailedInspection tampered;
    // A changed document still counts as signed but not as valid, and its tags have "Signature
    // Warning" in place of "Signed".
    tampered.status.value = HelperPDFStatus::Tampered{"This document was changed after signing"};
    tampered.signers = {"Anna Muster", "Bea Beispiel"};
    tampered.signatureCount = 2;

    // Without the inspection's names, the deciding signer's name is humanised.
    DetailedInspection standard;
    standard.status.value = HelperPDFStatus::Standard{"  HANS MUSTER ", 0};
    standard.signatureCount = 1;

    // A name with a comma: one tag, the comma a space; the name itself kept in the JSON array.
    DetailedInspection comma;
    // Only the comma is replaced. The space after it stays, which is why the expected tag has two
    // spaces between the words.
    comma.status.value = HelperPDFStatus::Standard{"Muster, Hans", 0};
    comma.signers = {"Muster, Hans"};
    comma.signatureCount = 1;

    const struct {
        const char* name;
        DetailedInspection inspection;
        Attributes expected;
    } rows[] = {
        {"qualified",
         qualified,
         {{"user.xdg.tags", "Signed,Qualified Signature,ZertES,eIDAS,Strafregisterauszug,"
                            "Anna Muster,B\u00E9a Beispiel"},
          {"user.com_norvel_isSigned", "true"},
          {"user.com_norvel_isQualified", "true"},
          {"user.com_norvel_isValid", "true"},
          {"user.com_norvel_signatureStatus", "Qualified"},
          {"user.com_norvel_signerName", R"(["Anna Muster","Béa Beispiel"])"},
          {"user.com_norvel_signatureStandard", "Swiss ZertES & EU eIDAS"},
          {"user.com_norvel_signedDate", "2025-01-31T14:30:05Z"},
          {"user.com_norvel_signatureCount", "2"}}},
        {"advanced",
         advanced,
         {{"user.xdg.tags", "Signed,Advanced Signature,SG-PKI"},
          {"user.com_norvel_isSigned", "true"},
          {"user.com_norvel_isQualified", "false"},
          {"user.com_norvel_isValid", "true"},
          {"user.com_norvel_signatureStatus", "Advanced"},
          {"user.com_norvel_signatureStandard", "Swiss Government PKI"},
          {"user.com_norvel_signatureCount", "1"}}},
        {"seal",
         seal,
         {{"user.xdg.tags", "Signed,Advanced Seal,eIDAS,Bundesverwaltung,Amt"},
          {"user.com_norvel_isSigned", "true"},
          {"user.com_norvel_isQualified", "false"},
          {"user.com_norvel_isValid", "true"},
          {"user.com_norvel_signatureStatus", "Advanced"},
          {"user.com_norvel_signerName", R"(["Amt"])"},
          {"user.com_norvel_signatureCount", "1"}}},
        {"pending without signatures",
         inspection({0, 2, "Bea"}),
         {{"user.xdg.tags", "Ready to Sign"},
          {"user.com_norvel_isSigned", "false"},
          {"user.com_norvel_isQualified", "false"},
          {"user.com_norvel_isValid", "false"},
          {"user.com_norvel_signatureStatus", "Ready to Sign"}}},
        {"tampered",
         tampered,
         {{"user.xdg.tags", "Signature Warning,Anna Muster,Bea Beispiel"},
          {"user.com_norvel_isSigned", "true"},
          {"user.com_norvel_isQualified", "false"},
          {"user.com_norvel_isValid", "false"},
          {"user.com_norvel_signatureStatus", "Warning"},
          {"user.com_norvel_signerName", R"(["Anna Muster","Bea Beispiel"])"},
          {"user.com_norvel_signatureCount", "2"}}},
        {"standard",
         standard,
         {{"user.xdg.tags", "Signed,Simple Signature,Hans Muster"},
          {"user.com_norvel_isSigned", "true"},
          {"user.com_norvel_isQualified", "false"},
          {"user.com_norvel_isValid", "true"},
          {"user.com_norvel_signatureStatus", "Simple"},
          {"user.com_norvel_signerName", R"(["Hans Muster"])"},
          {"user.com_norvel_signatureCount", "1"}}},
        {"comma",
         comma,
         {{"user.xdg.tags", "Signed,Simple Signature,Muster  Hans"},
          {"user.com_norvel_isSigned", "true"},
          {"user.com_norvel_isQualified", "false"},
          {"user.com_norvel_isValid", "true"},
          {"user.com_norvel_signatureStatus", "Simple"},
          {"user.com_norvel_signerName", R"(["Muster, Hans"])"},
          {"user.com_norvel_signatureCount", "1"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = makeFile(std::string(row.name) + ".pdf");
        Metadata::apply(row.inspection, path);
        // Whole maps are compared, so an attribute too many fails as surely as a missing one.
        EXPECT_EQ(attributes(path), row.expected);
        // A new status replaces every value: the pending file after the qualified one.
        Metadata::apply(inspection({0, 2, std::nullopt}), path);
        EXPECT_EQ(attributes(path).at("user.xdg.tags"), "Ready to Sign");
        // The five left are the tags, the three true-or-false values and the status. Names,
        // standard, date and count of the earlier status must be gone.
        EXPECT_EQ(attributes(path).size(), 5u);
    }
}

TEST_F(HelperSpotlightMetadataTest, KeepsForeignTagsAndReplacesItsOwn)
{
    const std::string path = makeFile("merge.pdf");
    // The user's tags around a managed keyword and names written before, one with a comma.
    setAttribute(path, "user.xdg.tags", "Projekt,Signed,Old Signer,,Muster  Hans,Rechnung");
    // These stored names mark "Old Signer" and "Muster  Hans" in the tag list as written earlier.
    // The second matches only after its comma has become a space, as it does when tags are
    // written.
    setAttribute(path, "user.com_norvel_signerName", R"(["Old Signer","Muster, Hans"])");
    DetailedInspection standard;
    standard.status.value = HelperPDFStatus::Standard{"Muster, Hans", 0};
    standard.signers = {"Muster, Hans"};
    standard.signatureCount = 1;
    Metadata::apply(standard, path);
    // The user's tags come first in their old order, then the new ones. The empty item between the
    // two commas is dropped.
    EXPECT_EQ(attributes(path).at("user.xdg.tags"),
              "Projekt,Rechnung,Signed,Simple Signature,Muster  Hans");

    // The count of names cut, which an earlier build put among the tags, goes with them.
    setAttribute(path, "user.xdg.tags", "Projekt,Signed,Simple Signature,Muster  Hans,+1 more");
    // The count is recognised because it stands in the stored names too, not by its form alone.
    setAttribute(path, "user.com_norvel_signerName", R"(["Muster, Hans","+1 more"])");
    Metadata::apply(standard, path);
    EXPECT_EQ(attributes(path).at("user.xdg.tags"), "Projekt,Signed,Simple Signature,Muster  Hans");

    // A previous name stored as plain text counts as one name; foreign tags keep their bytes.
    setAttribute(path, "user.xdg.tags", "Caf\u00E9,Plain Name,Ready to Sign,Cafe\u0301 Bar");
    setAttribute(path, "user.com_norvel_signerName", "Plain Name");
    Metadata::apply(inspection({1, 2, std::nullopt}), path);
    // "Ready to Sign" is taken out as a managed keyword and added again at the end. The two
    // spellings of the accented letter, one composed and one with a combining accent, must not be
    // normalised.
    EXPECT_EQ(attributes(path).at("user.xdg.tags"), "Caf\u00E9,Cafe\u0301 Bar,Ready to Sign");

    // Signer names equal in NFC are one tag.
    DetailedInspection tampered;
    tampered.status.value = HelperPDFStatus::Tampered{"x"};
    tampered.signers = {"Zo\u00EB"};
    // The pending status just applied left no stored names, so this decomposed spelling counts as
    // the user's tag. It keeps its bytes and its place, and the composed signer name is not added
    // beside it.
    setAttribute(path, "user.xdg.tags", "Zoe\u0308");
    Metadata::apply(tampered, path);
    EXPECT_EQ(attributes(path).at("user.xdg.tags"), "Zoe\u0308,Signature Warning");
}

TEST_F(HelperSpotlightMetadataTest, TagsThatAreNotUTF8AreReplacedByApplyAndLeftByClear)
{
    const std::string path = makeFile("foreign.pdf");
    // The bytes FF and FE never occur in UTF-8, so the list cannot be decoded, although "Signed"
    // at its start is a managed keyword. clear then leaves the value byte for byte, while apply
    // gives up all of it for the new tags.
    setAttribute(path, "user.xdg.tags", "Signed,\xFF\xFE");
    Metadata::clear(path);
    EXPECT_EQ(attributes(path).at("user.xdg.tags"), "Signed,\xFF\xFE");

    Metadata::apply(inspection({0, 1, std::nullopt}), path);
    EXPECT_EQ(attributes(path).at("user.xdg.tags"), "Ready to Sign");
}

TEST_F(HelperSpotlightMetadataTest, QualifiedToUnsignedRemovesEverythingOfOurs)
{
    DetailedInspection qualified;
    qualified.status.value = HelperPDFStatus::Qualified{{"Anna", 0, "Swiss ZertES", std::nullopt}};
    qualified.signers = {"Anna"};
    qualified.signedDate = signedAt;
    qualified.signatureCount = 1;
    qualified.standardLabel = "Swiss ZertES";

    const std::string withUserTag = makeFile("user-tag.pdf");
    // The user's "Anna" equals the signer's name. Tags are matched by their text, not by who wrote
    // them, so this one goes with the signature and only "Projekt" is left.
    setAttribute(withUserTag, "user.xdg.tags", "Projekt,Anna");
    Metadata::apply(qualified, withUserTag);
    // A default inspection is unsigned, and applying it removes the metadata just as clear does.
    Metadata::apply(DetailedInspection{}, withUserTag);
    EXPECT_EQ(attributes(withUserTag), (Attributes{{"user.xdg.tags", "Projekt"}}));

    const std::string ownTagsOnly = makeFile("own-tags.pdf");
    Metadata::apply(qualified, ownTagsOnly);
    Metadata::clear(ownTagsOnly);
    // With no foreign tag left, the tag attribute itself is removed and not kept as an empty
    // value.
    EXPECT_EQ(attributes(ownTagsOnly), Attributes{});
}

// Numbered names of `length` bytes each, so that each is a tag of its own.
std::vector<std::string> longNames(int count, std::size_t length)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = "Signer " + std::to_string(i) + " ";
        // Pads with x or cuts to the exact length. The number must fit: "Signer 59 " takes 10
        // bytes, so a length of 60 adds 50, while a length below 10 could make names equal.
        name.resize(length, 'x');
        names.push_back(std::move(name));
    }
    return names;
}

DetailedInspection signedBy(std::vector<std::string> names)
{
    DetailedInspection result;
    // The list must have at least one name, as front() on an empty vector is undefined. It is read
    // before the list is moved from, and the count below is taken from the new owner for the same
    // reason.
    result.status.value = HelperPDFStatus::Standard{names.front(), 0};
    result.signers = std::move(names);
    result.signatureCount = result.signers.size();
    return result;
}

// Empty items between commas are kept here, unlike in the code under test, so a stray comma in a
// written value would show up. An empty text gives no tags.
std::vector<std::string> splitTags(const std::string& value)
{
    std::vector<std::string> tags;
    std::istringstream items(value);
    for (std::string tag; std::getline(items, tag, ',');)
        tags.push_back(tag);
    return tags;
}

// ext4 gives a file about 4 KiB for all its attributes: what does not fit is cut to whole names
// or removed, never left stale beside a new status, and clear finds every name of ours.
TEST_F(HelperSpotlightMetadataTest, ValuesThatDoNotFitAreCutOrRemovedAndClearFindsAllOfOurs)
{
    const std::string foreignValue(3072, 'f');
    // Sixty names of 60 bytes are 3,600 bytes, and the single name has 2,101, so neither set fits
    // into the 1,024 bytes checked below. The third case also takes 3,072 bytes of the file's room
    // away.
    const struct Case {
        const char* name;
        std::vector<std::string> signers;
        bool foreignAttributes;
    } rows[] = {
        {"60 long names", longNames(60, 60), false},
        {"one name of 2,101 characters", longNames(1, 2101), false},
        {"3 KiB of foreign attributes", longNames(60, 60), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = makeFile(std::string(row.name) + ".pdf");
        setAttribute(path, "user.xdg.tags", "Projekt");
        // Written while the file still had room: every value of it must go or be replaced.
        DetailedInspection earlier = signedBy({"Earlier Signer"});
        // A different status from the one that follows, so that a stale "Warning" cannot pass for
        // the new "Simple".
        earlier.status.value = HelperPDFStatus::Tampered{"x"};
        Metadata::apply(earlier, path);
        // Added only after the first apply, which therefore still had room to write its values.
        if (row.foreignAttributes) setAttribute(path, "user.foreign", foreignValue);
        Metadata::apply(signedBy(row.signers), path);

        const Attributes written = attributes(path);
        std::vector<std::string> wholeNames;
        // The names may be missing altogether if they found no room. If they are there, they must
        // be within the limit and end with the count of names cut.
        if (const auto found = written.find("user.com_norvel_signerName"); found != written.end()) {
            EXPECT_LE(found->second.size(), 1024u);
            auto stored = nlohmann::json::parse(found->second).get<std::vector<std::string>>();
            ASSERT_FALSE(stored.empty());
            // The last entry is the count, the ones before it are whole names in their original
            // order. With 10 of 60 names kept, the last would be "+50 more".
            wholeNames.assign(stored.begin(), stored.end() - 1);
            EXPECT_TRUE(std::equal(wholeNames.begin(), wholeNames.end(), row.signers.begin()));
            EXPECT_EQ(stored.back(),
                      "+" + std::to_string(row.signers.size() - wholeNames.size()) + " more");
        }
        const std::vector<std::string> tags = splitTags(written.at("user.xdg.tags"));
        ASSERT_FALSE(tags.empty());
        EXPECT_EQ(tags.front(), "Projekt");
        std::size_t added = 0;
        for (auto tag = tags.begin() + 1; tag != tags.end(); ++tag) {
            // Counts each tag after "Projekt" with the comma before it, so "Signed" adds 7. The
            // user's own tag is not charged to the limit.
            added += tag->size() + 1;
            if (*tag == "Signed" || *tag == "Simple Signature") continue;
            // The count of names cut is no tag.
            EXPECT_NE(std::find(wholeNames.begin(), wholeNames.end(), *tag), wholeNames.end())
                << *tag;
        }
        EXPECT_LE(added, 1024u);
        // The status may have been dropped for lack of room, but it must not be the earlier one.
        if (const auto status = written.find("user.com_norvel_signatureStatus");
            status != written.end()) {
            EXPECT_EQ(status->second, "Simple");
        }
        if (row.foreignAttributes) {
            EXPECT_EQ(written.at("user.foreign"), foreignValue);
        }

        // Names were cut in the stored list and in the tags, and clear must still recognise each
        // name tag that was written. A mismatch between the two would leave a signer's name behind
        // as if it were the user's.
        Metadata::clear(path);
        Attributes expected{{"user.xdg.tags", "Projekt"}};
        if (row.foreignAttributes) expected["user.foreign"] = foreignValue;
        EXPECT_EQ(attributes(path), expected);
    }
}

TEST_F(HelperSpotlightMetadataTest, KeepsTheFileTimesToTheNanosecond)
{
    const std::string path = makeFile("times.pdf");
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    const auto sameTimes = [&](const char* step) {
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        // Seconds and nanoseconds are compared apart. A restore with microseconds only would turn
        // 987654321 into 987654000 and still pass the check on seconds.
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << step;
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << step;
        EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << step;
        EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec) << step;
    };
    DetailedInspection tampered;
    tampered.status.value = HelperPDFStatus::Tampered{"x"};
    Metadata::apply(tampered, path);
    sameTimes("apply");
    Metadata::clear(path);
    sameTimes("clear");
}

TEST_F(HelperSpotlightMetadataTest, ClearLeavesAnUntouchedFileAlone)
{
    const std::string path = makeFile("untouched.pdf");
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    Metadata::clear(path);
    // An unsigned inspection on a file without metadata has nothing to remove, so it must not
    // write either.
    Metadata::apply(DetailedInspection{}, path);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // The change time moves when an attribute or a file time is set, and utimensat cannot put it
    // back. A needless write followed by restoring the other times would therefore still show
    // here.
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(attributes(path), Attributes{});
}

TEST_F(HelperSpotlightMetadataTest, ASymbolicLinkIsNotFollowed)
{
    const std::string target = makeFile("target.pdf");
    const std::string link = (directory_.path() / "link.pdf").string();
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // On a regular file this status writes at least a tag, so a target without attributes shows
    // that the link was not followed.
    Metadata::apply(inspection({1, 2, std::nullopt}), link);
    EXPECT_EQ(attributes(target), Attributes{});
}

} // namespace
