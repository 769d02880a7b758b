// What follows a signed end, read as viewers read it: the object headers a PDF lexer finds, the
// streams whose data ends where /Length says, and the cross-reference sections that give one
// object two different entries.
#include "RevisionAuditTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZodivevErov/PDFReaderListing.hpp"
#include "ZodivevErov/RevisionAuditDetail.hpp"

using namespace RevisionAuditTest;
namespace detail = ZodivevErov::RevisionAudit::detail;
using ZodivevErov::Bytes;

namespace {

detail::TailScan scanned(const std::string& text, const detail::LengthOf& lengthOf = {})
{
    const auto bytes = TestPDF::bytesOf(text);
    auto budget = detail::Budget::forFile(bytes.size());
    return detail::scanHeaders(bytes, 0, true, lengthOf, budget);
}

// Keeps the order in which the scan lists the headers, which the row expecting 5 before 4 relies
// on.
std::vector<std::int64_t> numbers(const detail::TailScan& scan)
{
    std::vector<std::int64_t> found;
    for (const auto& header : scan.headers)
        found.push_back(header.number);
    return found;
}

} // namespace

TEST(RevisionAuditTail, HeadersALexerFinds)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::int64_t> headers;
        bool broken = false;
        bool unterminated = false;
    };
    // The data "4 0 obj endobj" is 14 bytes long, as /Length says, so what looks like a header in
    // it is passed over as data and only 5 is found.
    const std::string stream =
        "5 0 obj\n<< /Length 14 >>\nstream\n4 0 obj endobj\nendstream\nendobj\n";
    // Only text outside comments, strings, names and stream data counts as a header, and no white
    // space need come before it. A % inside a string opens no comment, and strings nest, so the 4
    // 0 obj in inner parentheses stays hidden. With /Length 3 the data abcdef runs past its stated
    // end and the stream is broken. An unclosed string is reported, yet the header after it is
    // still found.
    const Case cases[] = {
        {"at a line start", "4 0 obj\n<< >>\nendobj\n", {4}},
        {"after an opening bracket", "[4 0 obj", {4}},
        {"after a string holding %", "(%) 4 0 obj", {4}},
        {"after a dictionary", "<< /A 1 >>4 0 obj", {4}},
        {"inside a value", "5 0 obj << /A 4 0 obj", {5, 4}},
        {"in a comment", "% 4 0 obj\n", {}},
        {"in strings", "(4 0 obj) <40> (a (4 0 obj) b)", {}},
        {"in a name", "/4 0 obj", {}},
        {"in stream data", stream, {5}},
        {"data past /Length",
         "5 0 obj\n<< /Length 3 >>\nstream\nabcdef\nendstream\nendobj\n",
         {5},
         true},
        {"a stream keyword outside an object", "stream\nabc\nendstream\n", {}, true},
        {"an unclosed string", "(abc\n4 0 obj\n", {4}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scan = scanned(c.text);
        EXPECT_EQ(numbers(scan), c.headers);
        EXPECT_EQ(scan.brokenStreamAt.has_value(), c.broken);
        EXPECT_EQ(scan.unterminatedAt.has_value(), c.unterminated);
    }
}

TEST(RevisionAuditTail, AnIndirectLengthMustFitExactly)
{
    const std::string text = "5 0 obj\n<< /Length 6 0 R >>\nstream\nabcdef\nendstream\nendobj\n";
    // The data abcdef has 6 bytes: 3 ends inside it, 8 falls inside the endstream keyword, and
    // only 6 stops right before the line end that leads to endstream.
    for (const std::int64_t length : {3, 6, 8}) {
        SCOPED_TRACE(length);
        const auto scan = scanned(text, [&](std::int64_t n) {
            return n == 6 ? std::optional<std::int64_t>(length) : std::nullopt;
        });
        EXPECT_EQ(scan.brokenStreamAt.has_value(), length != 6);
    }
}

// Each scan reads the bytes once, however they are arranged.
TEST(RevisionAuditTail, ScansAreLinear)
{
    std::string smallObjects;
    for (int n = 1; n <= 20'000; ++n)
        smallObjects += std::to_string(n) + " 0 obj\n<< /K " + std::to_string(n) + " >>\nendobj\n";
    // A megabyte of openers that are never closed is the costly case: a scan that went back to
    // retry after each one would do work in the square of the length.
    const std::string shapes[] = {std::string(1 << 20, '('), std::string(1 << 20, '<'),
                                  std::string(1 << 20, '['), smallObjects};
    for (const auto& text : shapes) {
        const auto scan = scanned(text);
        // Work is counted, not timed, so the limit holds on a slow machine too: 3,145,728 for a
        // text of 1,048,576 bytes.
        EXPECT_LE(scan.work, 3 * text.size());
    }
}

TEST(RevisionAuditTail, SectionsGivingOneObjectTwoEntries)
{
    const auto base = Document().base().build().bytes;
    const auto withTable = [&](const std::string& rows) {
        auto file = base;
        // The new table starts where the base ends, so startxref is base.size(), and /Prev leads
        // back to the base's own section.
        const std::string text = "xref\n" + rows + "trailer\n<< /Size 9 /Root 1 0 R /Prev " +
                                 std::to_string(ZodivevErov::PDFReader::parse(base).sectionOffset) +
                                 " >>\nstartxref\n" + std::to_string(base.size()) + "\n%%EOF\n";
        file.insert(file.end(), text.begin(), text.end());
        return file;
    };
    const auto offset = [](std::int64_t at) {
        char line[40];
        // A row is 20 bytes: ten digits, a space, five digits, a space, n, a space and the line
        // feed.
        std::snprintf(line, sizeof line, "%010lld 00000 n \n", static_cast<long long>(at));
        return std::string(line);
    };
    const auto at4 = ZodivevErov::PDFReader::parse(base).locations.at(4).offset;
    // An uncompressed cross-reference stream whose /Index lists 4 twice.
    const auto withStream = [&](std::int64_t second) {
        auto file = base;
        const auto at = file.size();
        std::string rows;
        for (const auto place : {at4, second}) {
            // One type byte, four offset bytes with the highest first and two zero generation
            // bytes make the 7 bytes that /W [1 4 2] calls for; two rows give /Length 14.
            rows += '\x01';
            for (int shift = 24; shift >= 0; shift -= 8)
                rows += static_cast<char>((place >> shift) & 0xFF);
            rows += std::string(2, '\0');
        }
        const std::string text =
            "9 0 obj\n<< /Type /XRef /Size 10 /W [1 4 2] /Index [4 1 4 1] /Root 1 0 R /Prev " +
            std::to_string(ZodivevErov::PDFReader::parse(base).sectionOffset) + " /Length " +
            std::to_string(rows.size()) + " >>\nstream\n" + rows +
            "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
        file.insert(file.end(), text.begin(), text.end());
        return file;
    };
    struct Case {
        const char* name;
        Bytes file;
        bool ambiguous;
    };
    const Case cases[] = {
        {"two rows that differ", withTable("4 1\n" + offset(at4 + 1) + "4 1\n" + offset(at4)),
         true},
        {"the same row twice", withTable("4 1\n" + offset(at4) + "4 1\n" + offset(at4)), false},
        {"a free row and an in-use row",
         withTable("4 1\n" + offset(at4) + "4 1\n0000000000 00001 f \n"), true},
        {"overlapping /Index ranges that differ", withStream(at4 + 1), true},
        {"overlapping /Index ranges that agree", withStream(at4), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listing = ZodivevErov::PDFReaderListing::listing(c.file);
        ASSERT_TRUE(listing);
        ASSERT_FALSE(listing->sections.empty());
        EXPECT_EQ(listing->sections.front().ambiguous, c.ambiguous);
        // The doubled rows sit in the section that starts at base.size(), and a section starting
        // right at the bound still counts. With the bound at the end of the file nothing follows,
        // so even an ambiguous file gives false.
        EXPECT_EQ(detail::ambiguousRowsAfter(*listing, static_cast<std::int64_t>(base.size())),
                  c.ambiguous);
        EXPECT_FALSE(
            detail::ambiguousRowsAfter(*listing, static_cast<std::int64_t>(c.file.size())));
    }
}
