// What the object map holds when sections free objects, when the trailer's /Encrypt is null, when
// the newest table lists nothing, and when sections of the chain had to be searched for; where
// qpdf reads the same files, its cross-reference listing agrees.
#include "Support/QpdfReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <gtest/gtest.h>

#include <memory>

using TestSupport::TestPDF;
using ZodivevErov::Bytes;
using ZodivevErov::PDFReader;
using ZodivevErov::PDFStructure;
using ZodivevErov::SigningError;
using Location = PDFReader::Location;

namespace {

TestPDF threeObjects()
{
    return TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>")
        .trailer("/Root 1 0 R");
}

TestPDF withStream()
{
    return threeObjects().stream(4, "/Kind /Test", TestPDF::bytesOf("0 0 m 10 10 l S"));
}

std::string readFailure(const PDFReader& reader, std::int64_t number)
{
    try {
        (void)reader.objectBody(number);
    } catch (const SigningError& error) {
        return error.message();
    }
    return "(read)";
}

struct FreeCase {
    const char* name;
    TestPDF pdf;
    std::vector<std::int64_t> gone;
    // Objects that still read, with their text.
    std::map<std::int64_t, std::string> texts;
};

// A free row deletes its number from every older section, until a newer section places it again.
// A hybrid section's table marks free what its own stream places, and the stream's entry wins.
std::vector<FreeCase> freeCases()
{
    using enum TestPDF::XRefForm;
    return {
        {"an update's table frees an object", withStream().update().freeObject(4), {4}, {}},
        {"an update's stream frees an object with a type-0 row",
         withStream().update().freeObject(4).xref(stream),
         {4},
         {}},
        {"a free row two sections back still hides the oldest entry",
         withStream().update().freeObject(4).xref(stream).update().object(5, "(five)"),
         {4},
         {{5, "(five)"}}},
        {"a freed number placed again by a newer section",
         withStream().update().freeObject(4).update().object(4, "(four again)"),
         {},
         {{4, "(four again)"}}},
        {"a hybrid table frees what its stream places, and an object of its own",
         threeObjects()
             .object(5, "(old five)")
             .object(6, "(old six)")
             .object(7, "(old seven)")
             .object(8, "(old eight)")
             .update()
             .packedObject(5, "(five)")
             .packedObject(6, "(six)")
             .packedObject(7, "(seven)")
             .freeObject(5)
             .freeObject(6)
             .freeObject(7)
             .freeObject(8)
             .xref(hybrid),
         {8},
         {{5, "(five)"}, {6, "(six)"}, {7, "(seven)"}}},
    };
}

TEST(PDFReaderObjectMap, FreeRowsDeleteOlderEntries)
{
    for (const auto& c : freeCases()) {
        SCOPED_TRACE(c.name);
        const auto file = c.pdf.build();
        const auto reader = PDFReader::parse(file.bytes);
        EXPECT_EQ(reader.locations, file.locations());
        EXPECT_FALSE(reader.recovered);
        for (const auto number : c.gone) {
            EXPECT_EQ(readFailure(reader, number),
                      "object " + std::to_string(number) + " not in xref");
        }
        for (const auto& [number, text] : c.texts)
            EXPECT_EQ(reader.objectBody(number), text);
    }
}

TEST(PDFReaderObjectMap, ObjectZeroIsNeverListed)
{
    // Entries in use for object 0 in a table and in a stream, each at a real object's header.
    const std::string table = "%PDF-1.7\n1 0 obj\n(one)\nendobj\nxref\n0 2\n0000000009 00000 n \n"
                              "0000000009 00000 n \ntrailer\n<< /Size 2 >>\nstartxref\n30\n%%EOF\n";
    const auto reader = PDFReader::parse(TestPDF::bytesOf(table));
    EXPECT_EQ(reader.locations, (std::map<std::int64_t, Location>{{1, Location::atOffset(9)}}));
    EXPECT_EQ(readFailure(reader, 0), "object 0 not in xref");
}

// A trailer whose /Encrypt is null names no encryption; the structure's trailer fragments then
// carry no /Encrypt entry.
std::vector<std::pair<const char*, TestPDF>> encryptNullCases()
{
    return {
        {"table", threeObjects().trailer("/Root 1 0 R /Encrypt null")},
        {"before other entries, by line breaks",
         threeObjects().trailer("/Encrypt\r\nnull/Root 1 0 R")},
        {"stream",
         threeObjects().trailer("/Root 1 0 R /Encrypt null").xref(TestPDF::XRefForm::stream)},
    };
}

TEST(PDFReaderObjectMap, EncryptNullIsNoEncryption)
{
    for (const auto& [name, pdf] : encryptNullCases()) {
        SCOPED_TRACE(name);
        const auto file = std::make_shared<const Bytes>(pdf.build().bytes);
        try {
            EXPECT_FALSE(PDFReader::parse(file).crypt);
            const auto structure = PDFStructure::parse(file, 0);
            EXPECT_FALSE(structure.crypt);
            EXPECT_EQ(structure.encryptTrailerFragment, "");
        } catch (const SigningError& error) {
            ADD_FAILURE() << error.message();
        }
    }
}

// The three objects, then an update whose table lists nothing and whose trailer has no /Prev.
Bytes emptyNewestTable()
{
    auto bytes = threeObjects().build().bytes;
    const auto tail = TestPDF::bytesOf("xref\ntrailer\n<< /Root 1 0 R >>\nstartxref\n" +
                                       std::to_string(bytes.size()) + "\n%%EOF\n");
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

TEST(PDFReaderObjectMap, EmptyNewestTableFallsBackToTheObjectHeaders)
{
    const auto intact = threeObjects().build();
    const auto file = std::make_shared<const Bytes>(emptyNewestTable());
    const auto reader = PDFReader::parse(file);
    EXPECT_EQ(reader.locations, intact.locations());
    EXPECT_TRUE(reader.recovered);
    EXPECT_TRUE(reader.repairedOffsets.empty());
    EXPECT_EQ(reader.trailerDict, "<< /Root 1 0 R >>");
    try {
        EXPECT_EQ(PDFStructure::parse(file, 0).pageObjectNumber, 3);
    } catch (const SigningError& error) {
        ADD_FAILURE() << error.message();
    }
}

// An update whose /Prev misses the older section, which the backward search then finds; that
// section's entries are off by 7, so its objects read only once their offsets are repaired.
TEST(PDFReaderObjectMap, SectionsFoundByTheSearchHaveTheirOffsetsRepaired)
{
    for (const auto form : {TestPDF::XRefForm::table, TestPDF::XRefForm::stream}) {
        SCOPED_TRACE(form == TestPDF::XRefForm::table ? "table" : "stream");
        const auto intact = withStream().xref(form).update().object(5, "(five)").build();
        const auto damaged =
            withStream().xref(form).entryShift(7).update().object(5, "(five)").prev(5).build();
        const auto reader = PDFReader::parse(damaged.bytes);
        EXPECT_TRUE(reader.recovered);
        EXPECT_EQ(reader.locations, intact.locations());
        auto repaired = intact.offsets;
        repaired.erase(5);
        EXPECT_EQ(reader.repairedOffsets, repaired);
        for (std::int64_t number = 1; number <= 5; ++number)
            EXPECT_EQ(reader.objectBody(number), PDFReader::parse(intact.bytes).objectBody(number));
    }
}

TEST(PDFReaderObjectMap, QpdfListsTheSameObjects)
{
    if (!TestSupport::haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    TestSupport::TemporaryDirectory directory;
    const auto path = directory.path() / "file.pdf";
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& c : freeCases())
        files.emplace_back(c.name, c.pdf.build().bytes);
    files.emplace_back("empty newest table", emptyNewestTable());
    for (const auto& [name, pdf] : encryptNullCases()) {
        const auto bytes = pdf.build().bytes;
        files.emplace_back(std::string("/Encrypt null, ") + name, bytes);
        TestSupport::writeFile(path, bytes);
        const auto check = TestSupport::runCommand("qpdf --check " + TestSupport::quoted(path));
        EXPECT_NE(check.output.find("File is not encrypted"), std::string::npos) << name;
    }
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        TestSupport::writeFile(path, bytes);
        EXPECT_EQ(PDFReader::parse(bytes).locations, TestSupport::qpdfXref(path));
    }
}

} // namespace
