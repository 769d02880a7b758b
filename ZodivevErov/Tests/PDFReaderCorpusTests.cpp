// Public sample files read in place (skipped without the shared corpus): damaged files from
// qpdf's and pyHanko's test suites and the corpus's real encrypted files, each opening or failing
// as the reader's rules say, and every sample of the corpus read end to end without a crash.
#include "Support/GuardedChild.hpp"
#include "Support/QpdfReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "ZodivevErov/PDFReader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

using namespace ZodivevErov;
namespace fs = std::filesystem;

namespace {

// A file that opens may still hold objects that cannot be read, so single failures belong to
// `opens`; the other two outcomes end at the parse.
enum class Outcome {
    opens,            // the objects' texts read, except those of `failing`
    fails,            // the parse fails with `message`
    passwordRequired, // encrypted with a user password
};

// The defaults describe a file that opens from its own cross-reference data, is not encrypted and
// has no unreadable object, so a row with just a name and `opens` is the strictest one. The two
// flags and `failing` are compared only for files that open.
struct Case {
    const char* file;
    Outcome outcome;
    bool recovered = false;
    bool encrypted = false;
    // Objects whose text fails to read, with the failure.
    std::map<std::int64_t, std::string> failing;
    // Compared in full, and only when the outcome is `fails`.
    std::string message;
};

// Gives every number the same message. A file whose objects fail in different ways starts from
// this map and then replaces single entries.
std::map<std::int64_t, std::string> failing(std::initializer_list<std::int64_t> numbers,
                                            const std::string& message)
{
    std::map<std::int64_t, std::string> result;
    for (const auto number : numbers)
        result[number] = message;
    return result;
}

// An empty result means that the call succeeded. A missing password is told by the error's kind,
// so its wording can change without touching the tests. Exceptions of other types pass through to
// the caller.
std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const SigningError& error) {
        return error.kind() == SigningError::Kind::pdfPasswordRequired ? "(password required)"
                                                                       : error.message();
    }
    return "";
}

// For a file that should open, an error thrown by the parse is not caught here; the calling test
// turns it into a failure for that file and goes on to the next.
void check(const Case& c, const fs::path& path)
{
    const auto bytes = TestSupport::readFile(path);
    if (c.outcome == Outcome::fails || c.outcome == Outcome::passwordRequired) {
        const auto expected =
            c.outcome == Outcome::fails ? c.message : std::string("(password required)");
        // A file that parses against expectation yields an empty string, which differs from the
        // expected text and so fails the comparison.
        EXPECT_EQ(failureOf([&] { (void)PDFReader::parse(bytes); }), expected);
        return;
    }
    const auto reader = PDFReader::parse(bytes);
    EXPECT_EQ(reader.recovered, c.recovered);
    EXPECT_EQ(reader.crypt.has_value(), c.encrypted);
    for (const auto& entry : reader.locations) {
        const auto number = entry.first;
        SCOPED_TRACE("object " + std::to_string(number));
        const auto expected = c.failing.find(number);
        // Objects absent from `failing` are compared with the empty string, so both an unexpected
        // failure and an unexpected success are reported, under the object's number.
        EXPECT_EQ(failureOf([&] { (void)reader.objectBody(number); }),
                  expected == c.failing.end() ? "" : expected->second);
    }
}

TEST(PDFReaderCorpus, DamagedAndEncryptedSamples)
{
    const auto corpus = TestSupport::sharedPath("corpus");
    // This has to leave the test, because the path is dereferenced below.
    if (!corpus) ZE_REFERENCE_MISSING("no shared corpus");
    using enum Outcome;
    // The values after the outcome are, in order, recovered, encrypted, the failing objects and
    // the parse message. So `opens, true, true` is a file whose objects had to be recovered and
    // which is encrypted.
    const Case cases[] = {
        // qpdf's damaged files.
        {"qpdf/bad-xref-entry.pdf", opens, false, false,
         failing({5}, "object 5: no leading number at 580")},
        {"qpdf/xref-errors.pdf", opens},
        {"qpdf/xref-with-short-size.pdf", opens},
        {"qpdf/recover-xref-stream.pdf", opens, false, false,
         failing({8}, "objstm 14 has no member index 1")},
        {"qpdf/hybrid-xref.pdf", opens, false, false,
         failing({109}, "object number mismatch at 16113: expected 109, found 1")},
        {"qpdf/xref-compressed-in-compressed.pdf", opens, false, false,
         [] {
             // Object stream 69 is listed as a member of object stream 81, and 81 as a member of
             // 69. Neither has a byte offset to start from, so each read must end in a failure
             // instead of following the circle.
             auto objects = failing({70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82},
                                    "objstm 69 not at a byte offset");
             // Object 69 lies in stream 81, so its message names 81, while those of its own
             // members name 69.
             objects[69] = "objstm 81 not at a byte offset";
             return objects;
         }()},
        {"qpdf/object-stream-self-ref.pdf", opens},
        {"qpdf/tiff-predictor.pdf", opens},
        {"qpdf/append-xref-loop.pdf", opens},
        {"qpdf/bad-token-startxref.pdf", opens},
        {"qpdf/digitally-signed.pdf", opens},
        {"qpdf/minimal-signed-restrictions-removed.pdf", opens},
        // qpdf's encrypted files, all with the empty user password.
        {"qpdf/leading-junk.pdf", opens, true, true},
        {"qpdf/invalid-id-xref.pdf", fails, false, false, {}, "encrypted document has no /ID"},
        {"qpdf/V4.pdf", opens, false, true},
        {"qpdf/V4-aes.pdf", opens, false, true},
        {"qpdf/enc-R2,V1,O=master.pdf", opens, false, true},
        {"qpdf/enc-R3,V2,O=master.pdf", opens, false, true},
        {"qpdf/enc-XI-R6,V5,O=master.pdf", opens, false, true},
        {"qpdf/minimal-signed-restricted.pdf", opens, false, true},
        // pyHanko's cross-reference cases.
        {"pyhanko/minimal-badxref.pdf", opens},
        {"pyhanko/minimal-startxref-obo1.pdf", opens},
        {"pyhanko/minimal-startxref-obo2.pdf", opens, true},
        {"pyhanko/minimal-startxref-obo4.pdf", opens},
        {"pyhanko/minimal-startxref-obo6.pdf", opens, true},
        {"pyhanko/minimal-startxref-hopeless.pdf", opens, true},
        {"pyhanko/minimal-startxref-same-line.pdf", opens},
        {"pyhanko/malformed-xref-space-padded.pdf", opens},
        {"pyhanko/minimal-broken-xref-size.pdf", opens},
        {"pyhanko/minimal-hybrid-xref.pdf", opens},
        {"pyhanko/minimal-hybrid-xref-mswordstyle.pdf", opens},
        {"pyhanko/minimal-with-nonexistent-refs.pdf", opens},
        {"pyhanko/uncompressed-objstream-sample.pdf", opens},
        {"pyhanko/broken-objstream1.pdf", opens, false, false,
         failing({4}, "objstm 9 has no member index 3")},
        {"pyhanko/broken-objstream2.pdf", opens, false, false,
         failing({4, 5, 7, 8}, "objstm 9 header has 8 ints, need 10")},
        {"pyhanko/broken-objstream3.pdf", opens, false, false,
         failing({4, 5, 6, 7, 8}, "objstm 9 header has 8 ints, need 10")},
        {"pyhanko/broken-objstream6.pdf", opens, false, false,
         failing({4, 5, 7, 8}, "objstm 9 member 1 range out of bounds")},
        // pyHanko's encrypted files need a user password.
        {"pyhanko/minimal-rc4.pdf", passwordRequired},
        {"pyhanko/minimal-aes256.pdf", passwordRequired},
        {"pyhanko/minimal-aes256-malformed-perms.pdf", passwordRequired},
        {"pyhanko/minimal-aes256-malformed-oe.pdf", passwordRequired},
        // Other real encrypted files.
        {"pdfjs/issue17069.pdf", opens, false, true},
        {"pdfjs/issue7665.pdf", opens, false, true},
        {"pdfjs/bug900822.pdf", opens, false, true},
        {"pdfjs/empty_protected.pdf", opens, false, true},
        {"pdfbox/pdfbox/src/test/resources/org/apache/pdfbox/encryption/AESkeylength256.pdf",
         fails,
         false,
         false,
         {},
         "unsupported security handler /Adobe.PubSec"},
        {"pdfbox/pdfbox/src/test/resources/org/apache/pdfbox/encryption/AES128ExposedMeta.pdf",
         fails,
         false,
         false,
         {},
         "unsupported security handler /Adobe.PubSec"},
        // Other damaged files.
        {"pdfjs/xref_command_missing.pdf",
         fails,
         false,
         false,
         {},
         "object 0: missing 'obj' keyword"},
        {"pdfjs/helloworld-bad.pdf", opens, true},
        {"pdfjs/poppler-395-0-fuzzed.pdf", opens, false, false,
         failing({2}, "object number mismatch at 174: expected 2, found 3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = *corpus / c.file;
        // Once the corpus is there, a missing sample is a failure and not a reason to skip, or a
        // renamed file would silently drop its case. The loop goes on so that one run reports them
        // all.
        if (!fs::exists(path)) {
            ADD_FAILURE() << "missing from the corpus";
            continue;
        }
        try {
            check(c, path);
        } catch (const SigningError& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

// Where qpdf's own expected output lists the cross-reference entries, ours are the same.
TEST(PDFReaderCorpus, LocationsAsQpdfExpects)
{
    const auto corpus = TestSupport::sharedPath("corpus/qpdf");
    if (!corpus) ZE_REFERENCE_MISSING("no shared corpus");
    // The first test expects these four to open without recovery, so the locations compared here
    // come from the files' own tables. An entry need only agree with qpdf's, not lead to a
    // readable object: object 5 of bad-xref-entry fails to read in that test.
    for (const auto* name :
         {"bad-token-startxref", "bad-xref-entry", "xref-errors", "xref-with-short-size"}) {
        SCOPED_TRACE(name);
        const auto expected =
            TestSupport::readFile(*corpus / "expected" / (std::string(name) + ".out"));
        const auto listed =
            TestSupport::qpdfXrefListing(std::string(expected.begin(), expected.end()));
        // Without this, a listing that yielded no entries would equal an empty object map and the
        // comparison would prove nothing.
        ASSERT_FALSE(listed.empty());
        const auto reader =
            PDFReader::parse(TestSupport::readFile(*corpus / (std::string(name) + ".pdf")));
        EXPECT_EQ(reader.locations, listed);
    }
}

// No sample may crash, hang or exhaust memory, whatever it holds. Each is read in a child
// process under a generous guard, so that a hang or a blow-up fails the test with the file's
// name instead of stalling the run.
TEST(PDFReaderCorpus, EverySampleReadsEndToEnd)
{
    const auto corpus = TestSupport::sharedPath("corpus");
    if (!corpus) ZE_REFERENCE_MISSING("no shared corpus");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(*corpus)) {
        if (entry.is_regular_file() && entry.path().extension() == ".pdf")
            files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting makes each run take the files in the
    // same one.
    std::sort(files.begin(), files.end());
    // Applies to each child separately, so the time allowed does not shrink as the corpus grows.
    const TestSupport::ChildLimits limits{std::chrono::seconds(60),
                                          TestSupport::childAddressSpaceLimit()};
    // The child's return value comes back as the result's code, which lets the parent tell a file
    // that was read from one that was refused. Both are acceptable ends.
    constexpr int opens = 0;
    constexpr int refused = 1;
    std::size_t opened = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        // Read before the child starts, so the guarded work is the reader's alone.
        const auto bytes = TestSupport::readFile(file);
        const auto result = TestSupport::runGuarded(
            [&] {
                try {
                    const auto reader = PDFReader::parse(bytes);
                    // Failures of single objects are dropped here so that the remaining ones are
                    // still read. Only an error from the parse itself leads to `refused`.
                    for (const auto& entry : reader.locations) {
                        (void)failureOf([&] { (void)reader.objectBody(entry.first); });
                    }
                    return opens;
                } catch (const SigningError&) {
                    return refused;
                }
            },
            limits);
        // A normal exit is not enough: a child that exits with a code other than 0 or 1 did not
        // come through the lambda's own returns, and counts as a failure.
        const bool ended = result.kind == TestSupport::ChildResult::Kind::exited &&
                           (result.code == opens || result.code == refused);
        EXPECT_TRUE(ended) << result.description();
        if (ended && result.code == opens) ++opened;
    }
    // A reader that refused every file would pass all the checks above, so more than half must
    // open: of 101 files, at least 51. An empty corpus fails too, since 0 is not greater than 0.
    EXPECT_GT(opened, files.size() / 2);
}

// Members of an object stream are found by the number their header names: this file's
// cross-reference data places object 2 at member 0, which its header names object 1.
TEST(PDFReaderCorpus, ObjectStreamMembersAreTheObjectsTheirHeaderNames)
{
    const auto path = TestSupport::sharedPath("corpus/qpdf/object-stream-self-ref.pdf");
    if (!path) ZE_REFERENCE_MISSING("no shared corpus");
    const auto reader = PDFReader::parse(TestSupport::readFile(*path));
    // Taking a member by its listed position would return another object's text, so each body is
    // checked for an entry that marks the right object. The search is on the text as the file
    // spells it, which is why /BaseFont/Helvetica has no space while the /Type entries do.
    EXPECT_NE(reader.objectBody(2).find("/Type /Catalog"), std::string::npos);
    EXPECT_NE(reader.objectBody(3).find("/Type /Pages"), std::string::npos);
    EXPECT_NE(reader.objectBody(6).find("/BaseFont/Helvetica"), std::string::npos);
}

} // namespace
