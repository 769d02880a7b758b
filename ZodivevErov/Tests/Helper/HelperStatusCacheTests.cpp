/*
 * Checks a cache that remembers the signature status and icon state of a PDF under its path and
 * file metadata. A store is followed by lookups whose metadata matches or differs, which shows
 * what makes a miss and what makes a hit that still has to be judged again. Further tests fill the
 * cache past its limit, save it to JSON and load it under the same or another judge string, and
 * load hand-written JSON that is broken, partly bad or lacks the change time. Each test builds its
 * own cache, so no entries pass from one to the next.
 */
#include "Helper/Shared/HelperStatusCache.hpp"

#include "Support/SharedData.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using Helper::HelperPDFStatus;
using Helper::HelperStatusCache;
using Helper::HelperPDFScanner::FileMetadata;

// The values are size, modification time with its nanoseconds, inode, and change time with its
// nanoseconds. The JSON texts further down repeat these numbers, so a change here must be made
// there too or their lookups miss.
const FileMetadata version{2048, 1700000000, 123456789, 0, 1700000050, 5};

HelperPDFStatus tampered(std::string reason)
{
    return HelperPDFStatus{HelperPDFStatus::Tampered{std::move(reason)}};
}

TEST(HelperStatusCache, HitsOnlyTheSameSizeAndTimeToTheNanosecond)
{
    HelperStatusCache cache;
    EXPECT_EQ(cache.lookup("/a.pdf", version), std::nullopt);
    cache.store("/a.pdf", version, tampered("first"));

    // Size, modification time and inode decide whether there is a hit. The change time decides
    // only judgedNow: with its nanoseconds at 6 instead of the stored 5, the entry is still found,
    // but its status no longer counts as current.
    const struct {
        const char* name;
        FileMetadata metadata;
        bool hit;
        bool judgedNow;
    } rows[] = {
        {"the same", version, true, true},
        {"a nanosecond later", {2048, 1700000000, 123456790, 0, 1700000050, 5}, false, false},
        {"a second later", {2048, 1700000001, 123456789, 0, 1700000050, 5}, false, false},
        {"a byte longer", {2049, 1700000000, 123456789, 0, 1700000050, 5}, false, false},
        {"replaced by another file", {2048, 1700000000, 123456789, 7, 1700000050, 5}, false, false},
        // Rewritten in place with its size and times put back, or given an attribute.
        {"written since", {2048, 1700000000, 123456789, 0, 1700000050, 6}, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto known = cache.lookup("/a.pdf", row.metadata);
        EXPECT_EQ(known.has_value(), row.hit);
        // A miss has no judgedNow to read, so it counts as false; this is why the rows that miss
        // carry false in both columns.
        EXPECT_EQ(known && known->judgedNow, row.judgedNow);
    }
    // The metadata equals the stored one, so only the path can make this miss.
    EXPECT_EQ(cache.lookup("/b.pdf", version), std::nullopt);

    // A miss leaves the entry; a store replaces it.
    EXPECT_EQ(cache.lookup("/a.pdf", version)->status, tampered("first"));
    // Size and modification time both differ from the first version. The fields left out do not
    // matter, because the same object serves for the store and the lookup.
    const FileMetadata edited{4096, 1700000100, 0};
    cache.store("/a.pdf", edited, HelperPDFStatus{});
    // A path holds one entry, not one per version: after the edited file is stored, the earlier
    // metadata misses although it hit just before.
    EXPECT_EQ(cache.lookup("/a.pdf", version), std::nullopt);
    EXPECT_EQ(cache.lookup("/a.pdf", edited)->status, HelperPDFStatus{});
}

TEST(HelperStatusCache, TrimsAtTheEntryPastTheLimitToTheMostRecentlyUsed)
{
    HelperStatusCache cache;
    const auto path = [](std::size_t index) { return "/docs/" + std::to_string(index) + ".pdf"; };
    // Storing counts as use, so after this loop path 0 is the least recently used and would be the
    // first to go without the lookup that follows.
    for (std::size_t i = 0; i < HelperStatusCache::maxEntries; ++i) {
        cache.store(path(i), version, tampered(std::to_string(i)));
    }
    // Full at 4000 entries: nothing went yet. Finding the oldest makes it recent again.
    EXPECT_EQ(cache.lookup(path(0), version)->status, tampered("0"));
    // This is entry 4001, one past the limit, and the store that sets off the trimming. It cuts
    // well below the limit, not just by one, so the stores that follow need not trim again.
    cache.store(path(4000), version, tampered("4000"));

    // Stamps now: path 0 found last but one, path 4000 last, 1 ... 3999 in order. The 3000
    // highest are paths 0, 4000 and 1002 ... 3999.
    for (std::size_t i = 0; i <= HelperStatusCache::maxEntries; ++i) {
        // Paths 1 to 1001 are gone, which is 1001 of 4001 entries. What stays is path 0, path 4000
        // and the 2998 paths from 1002 to 3999, together 3000. The lookups in this loop refresh
        // entries too, but no store follows them, so they cannot change the result.
        const bool kept = i == 0 || i >= 1002;
        EXPECT_EQ(cache.lookup(path(i), version).has_value(), kept) << path(i);
    }
}

// The statuses of every kind outlive the program; those of another build are judged again.
TEST(HelperStatusCache, ASavedCacheLoadsAgainAndStatusesOfAnotherBuildAreJudgedAgain)
{
    using Status = HelperPDFStatus;
    using Icon = HelperStatusCache::Icon;
    const ZodivevErov::SwissOfficialAuthority authority{
        ZodivevErov::SwissOfficialDocumentKind::cantonZug, ZodivevErov::SwissCoatOfArms::zg, "ZG"};
    // The rows mix each status kind with set and empty optional fields, text outside ASCII and the
    // different icon states, so that a field lost in writing or reading shows up as an unequal
    // entry.
    const struct {
        const char* path;
        HelperStatusCache::Known known;
    } rows[] = {
        {"/unsigned.pdf", {Status{}, Icon::none}},
        {"/pending.pdf", {Status{Status::Pending{1, 3, "B\u00E9a"}}, Icon::drawn}},
        {"/pending-last.pdf", {Status{Status::Pending{0, 1, std::nullopt}}, Icon::failed}},
        {"/standard.pdf", {Status{Status::Standard{std::nullopt, 2}}, Icon::drawn}},
        {"/advanced.pdf",
         {Status{Status::Advanced{{"Anna", 0, "EU eIDAS", std::nullopt}}}, Icon::drawn}},
        {"/qualified.pdf",
         {Status{Status::Qualified{{"Amt", 1, std::nullopt, authority}}}, Icon::drawn}},
        {"/tampered \u00FC.pdf", {tampered("changed after signing"), Icon::failed}},
        {"/stopped.pdf", {Status{Status::Standard{"Anna", 0}}, Icon::interrupted}},
        // A name of Latin-1 bytes, which JSON text cannot hold.
        {"/caf\xE9.pdf", {Status{Status::Standard{"Anna", 0}}, Icon::drawn}},
    };
    const TestSupport::TemporaryDirectory folder;
    // Nothing here creates the "cache" folder, so save has to make it before it can write the
    // file.
    const auto file = folder.path() / "cache" / "status-cache.json";
    {
        // The filled cache lives only in this block. The lookups below use new caches, so what
        // they find can come only from the file.
        HelperStatusCache cache;
        for (const auto& row : rows)
            cache.store(row.path, version, row.known.status, row.known.icon);
        ASSERT_TRUE(cache.save(file, "build 1"));
    }
    struct stat saved {};
    ASSERT_EQ(::stat(file.c_str(), &saved), 0);
    // The mask removes the file type bits that st_mode also holds. What remains must be read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(saved.st_mode & 0777, 0600u);

    for (const char* judge : {"build 1", "build 2"}) {
        SCOPED_TRACE(judge);
        HelperStatusCache cache;
        // Another judge string does not make the load fail: the entries are kept with their icons,
        // and only judgedNow changes.
        ASSERT_TRUE(cache.load(file, judge));
        for (const auto& row : rows) {
            auto expected = row.known;
            // The lookup uses the very metadata that was stored, change time included, so the
            // judge string is the only thing that can turn this false.
            expected.judgedNow = std::string_view(judge) == "build 1";
            // A render stopped for a reason not the file's is tried again after a restart.
            if (expected.icon == Icon::interrupted) expected.icon = Icon::none;
            EXPECT_EQ(cache.lookup(row.path, version), expected) << row.path;
        }
    }
}

TEST(HelperStatusCache, AFileNotOfOurFormAddsNothingAndABadEntryIsLeftOut)
{
    const TestSupport::TemporaryDirectory folder;
    const auto file = folder.path() / "status-cache.json";
    // A complete entry whose numbers equal those of version, so it must be found whenever the
    // surrounding text loads. The cases use it to show that bad neighbours do not take it with
    // them.
    const std::string good = R"({"path":"/good.pdf","size":2048,"mtime":1700000000,)"
                             R"("mtimeNanoseconds":123456789,"inode":0,"icon":"drawn",)"
                             R"("ctime":1700000050,"ctimeNanoseconds":5,)"
                             R"("judged":true,"status":{"kind":"tampered","reason":"r"}})";
    const struct {
        const char* name;
        std::string text;
        // Serves twice: as the expected result of load, and as whether the good entry can be found
        // afterwards.
        bool loads;
    } rows[] = {
        {"not JSON", "{", false},
        {"another format", R"({"format":2,"judge":"j","entries":[]})", false},
        {"no entries", R"({"format":1,"judge":"j"})", false},
        {"entries of other kinds",
         R"({"format":1,"judge":"j","entries":[7,{"path":"/bad.pdf"},)"
         R"({"path":"/bad.pdf","size":1,"mtime":1,"mtimeNanoseconds":1,"inode":0,)"
         R"("icon":"drawn","judged":true,"status":{"kind":"qualified"}},)"
         // No file has a path with a NUL byte: the system would read it as a shorter one.
         R"({"pathBytes":"L2JhZC8ALnBkZg==","size":1,"mtime":1,"mtimeNanoseconds":1,)"
         R"("inode":0,"ctime":1,"ctimeNanoseconds":1,"icon":"drawn","judged":true,)"
         R"("status":{"kind":"unsigned"}},)" +
             good + "]}",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::writeFile(file, ZodivevErov::Bytes(row.text.begin(), row.text.end()));
        HelperStatusCache cache;
        EXPECT_EQ(cache.load(file, "j"), row.loads);
        // These numbers are the ones written in the bad entries. A miss therefore means that the
        // entry was left out, not that its metadata differed.
        EXPECT_EQ(cache.lookup("/bad.pdf", {1, 1, 1, 0, 1, 1}), std::nullopt);
        // Asks by folder and without metadata, so it would also reveal an entry kept under a path
        // that the lookup above does not spell.
        EXPECT_EQ(cache.pathsBelow("/bad"), std::vector<std::string>{});
        EXPECT_EQ(cache.lookup("/good.pdf", version).has_value(), row.loads);
    }
    // A file that does not exist gives false, like an unreadable one, and throws nothing.
    EXPECT_FALSE(HelperStatusCache{}.load(folder.path() / "missing.json", "j"));
}

// The first start after change times were kept judges every file once again: any of them may
// have been written while no helper ran. The icon stays while the judgement agrees.
TEST(HelperStatusCache, AnEntrySavedWithoutAChangeTimeIsJudgedAgain)
{
    const TestSupport::TemporaryDirectory folder;
    const auto file = folder.path() / "status-cache.json";
    // Has the fields of a full entry except the two for the change time. The judge string matches
    // and "judged" is true, so neither can be the reason for a new judgement.
    const std::string text = R"({"format":1,"judge":"j","entries":[{"path":"/old.pdf",)"
                             R"("size":2048,"mtime":1700000000,"mtimeNanoseconds":123456789,)"
                             R"("inode":0,"icon":"drawn","judged":true,)"
                             R"("status":{"kind":"tampered","reason":"r"}}]})";
    TestSupport::writeFile(file, ZodivevErov::Bytes(text.begin(), text.end()));
    HelperStatusCache cache;
    ASSERT_TRUE(cache.load(file, "j"));
    // The entry is still a hit with its status and icon; the final false is the whole effect of
    // the absent change time.
    const HelperStatusCache::Known expected{tampered("r"), HelperStatusCache::Icon::drawn, false};
    EXPECT_EQ(cache.lookup("/old.pdf", version), expected);
}

} // namespace
