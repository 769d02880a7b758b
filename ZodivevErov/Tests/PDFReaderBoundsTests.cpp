// Files shaped to cost a reader time or memory out of proportion to their size: each ends in a
// bounded failure or the sound result. The benchmarks measure the same shapes at full size.
#include "ZodivevErov/PDFReader.hpp"

#include "Support/HostilePDF.hpp"
#include "Support/TestPDF.hpp"
#include "Support/Zlib.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <variant>

using namespace TestSupport::HostilePDF;
using TestSupport::TestPDF;
using ZodivevErov::Bytes;
using ZodivevErov::PDFReader;
using ZodivevErov::SigningError;

namespace {

const std::string overBudget = "decoded stream data exceeds 536870912 bytes";

std::string failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const SigningError& error) {
        return error.message();
    }
    return "";
}

TEST(PDFReaderBounds, HostileShapes)
{
    // The text or failure of some objects, or the failure of the parse.
    using Objects = std::map<std::int64_t, std::string>;
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        std::variant<Objects, std::string> expected;
    };
    const Case cases[] = {
        // Each stream decodes to 36 MB and names 6 million members, whose table is charged
        // before it is built: the third stream's table no longer fits.
        {"object-stream headers of millions of members",
         [] { return objectStreamHeaders(3, 6'000'000); },
         Objects{{100, "null"}, {101, "null"}, {102, overBudget}}},
        {"a header far longer than /N needs",
         [] {
             std::string header = "100 0 ";
             for (int k = 0; k < 2'000'000; ++k)
                 header += "1 4 ";
             return objectStreamFile({{10, 1, header, "null", true}}, {{100, 10, 0}});
         },
         Objects{{100, "null"}}},
        // 9 million entries cost more than the budget allows, however small the file.
        {"a compressed cross-reference stream listing 9 million objects",
         [] { return listedObjects(9'000'000, 0); },
         std::string("xref lists more than 4123991 objects")},
        {"a million listed objects fit", [] { return listedObjects(1'000'000, 0); },
         Objects{{999'999, "failure"}}},
        {"a million startxref lines, each pointing at itself",
         [] { return startxrefToItself(1'000'000); },
         std::string("xref-stream: no object number at offset ")},
        {"8 MiB of startxref lines", [] { return onlyStartxrefLines(8 << 20); },
         std::string("source is not a PDF, no %PDF- header in the first 1024 bytes")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = c.make();
        if (const auto* message = std::get_if<std::string>(&c.expected)) {
            const auto failure = failureOf([&] { (void)PDFReader::parse(file); });
            EXPECT_TRUE(failure.starts_with(*message)) << failure;
            continue;
        }
        const auto reader = PDFReader::parse(file);
        for (const auto& [number, text] : std::get<Objects>(c.expected)) {
            SCOPED_TRACE(number);
            std::string body;
            const auto failure = failureOf([&] { body = reader.objectBody(number); });
            if (text == "failure")
                EXPECT_FALSE(failure.empty());
            else
                EXPECT_EQ(failure.empty() ? body : failure, text);
        }
    }
}

// The cross-reference data names the member; the stream's header says which object it is.
TEST(PDFReaderBounds, ObjectStreamMembersAreLookedUpByNumber)
{
    const auto file = objectStreamFile({{10, 2, "6 0 5 6 ", "(six) (five)", false}},
                                       {{5, 10, 0}, {6, 10, 1}, {7, 10, 0}, {8, 10, 2}});
    const auto reader = PDFReader::parse(file);
    EXPECT_EQ(reader.objectBody(5), "(five)");
    EXPECT_EQ(reader.objectBody(6), "(six)");
    EXPECT_EQ(failureOf([&] { (void)reader.objectBody(7); }),
              "objstm 10 member 0 is object 6, not 7");
    EXPECT_EQ(failureOf([&] { (void)reader.objectBody(8); }), "objstm 10 has no member index 2");

    const auto stm =
        PDFReader::decodeObjStm(reader.locations.at(10).offset, 10, file, std::nullopt);
    ASSERT_EQ(stm.members.size(), 2U);
    EXPECT_EQ(stm.members[0].number, 6);
    EXPECT_EQ(stm.members[1].number, 5);
    EXPECT_EQ(stm.memberFor(5, 0), 1U);
    EXPECT_EQ(stm.memberFor(7, 0), std::nullopt);
}

// One decode stops at what is left of the allowance, and decodes for the reader's own callers
// are charged to the budget its copies share.
TEST(PDFReaderBounds, DecodesStayWithinTheBudget)
{
    const auto plain = Bytes(10'000, 'x');
    const auto deflated = TestSupport::zlibCompress(plain);
    const std::string flate = "<< /Filter /FlateDecode >>";
    EXPECT_EQ(PDFReader::decodeStreamWithin(deflated, flate, 9'999), std::nullopt);
    EXPECT_EQ(PDFReader::decodeStreamWithin(deflated, flate, 10'000), plain);
    EXPECT_EQ(PDFReader::decodeStreamWithin(plain, "<<>>", 9'999), std::nullopt);

    const auto reader = PDFReader::parse(
        TestPDF().object(1, "<< /Type /Catalog >>").trailer("/Root 1 0 R").build().bytes);
    const auto copy = reader;
    const Bytes hundredMiB(std::size_t{100} << 20, ' ');
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ((k % 2 == 0 ? reader : copy).decodeCharged(hundredMiB, "<<>>").size(),
                  hundredMiB.size());
    EXPECT_EQ(failureOf([&] { (void)copy.decodeCharged(hundredMiB, "<<>>"); }), overBudget);
}

} // namespace
