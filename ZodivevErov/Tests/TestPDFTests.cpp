/*
 * Builds small PDFs with TestPDF in different cross-reference layouts and lets qpdf judge them.
 * Each file goes through two runs: a check that must end without error or warning, and a listing
 * of the cross-reference data that must equal the positions the builder reported. Other tests can
 * then take offsets from the builder without parsing the file again.
 */
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

using TestSupport::TestPDF;

namespace {

// The builder every PDF test relies on must write files that an independent reader accepts
// without repair, and put each object where it says it did.
TEST(TestPDF, FilesPassQpdfCheckWithTheirOwnOffsets)
{
    if (!TestSupport::haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    // A function rather than a finished builder, so each case extends its own fresh copy of the
    // same one-page document, objects 1 to 4 and a trailer.
    const auto base = [] {
        return TestPDF()
            .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
            .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>")
            .stream(4, "", TestPDF::bytesOf("0 0 m 10 10 l S"))
            .trailer("/Root 1 0 R");
    };
    struct Case {
        const char* name;
        std::function<TestPDF()> make;
    };
    // The lambdas hold base by reference, which works because both live until the end of the test.
    // Nothing is built until the loop calls make, so a failure carries the name of its case.
    const Case cases[] = {
        {"table", base},
        {"table, CR LF entries", [&] { return base().lineEnd(TestPDF::LineEnd::crLF); }},
        {"stream", [&] { return base().xref(TestPDF::XRefForm::stream); }},
        {"stream with object stream",
         [&] {
             return base()
                 .packedObject(5, "<< /Info (packed) >>")
                 .packedObject(6, "[1 2 3]")
                 .xref(TestPDF::XRefForm::stream);
         }},
        {"compressed object stream and cross-reference stream",
         [&] {
             return base()
                 .packedObject(5, "<< /Info (packed) >>")
                 .stream(6, "", TestPDF::bytesOf("q 1 0 0 1 0 0 cm Q"), true)
                 .xref(TestPDF::XRefForm::stream)
                 .compressSections();
         }},
        {"hybrid",
         [&] { return base().packedObject(5, "<< /A 1 >>").xref(TestPDF::XRefForm::hybrid); }},
        {"placed object bytes",
         [&] {
             // The bytes bring their own "5 0 obj" header and endobj, so the number in them has to
             // agree with the first argument, and /Length 3 with "abc".
             return base().placedObject(
                 5, TestPDF::bytesOf("5 0 obj\n<< /Length 3 >>\nstream\nabc\nendstream\nendobj\n"));
         }},
        {"incremental table over stream",
         [&] {
             // Object 5 exists twice, packed in the first section and plain in the update. The
             // newer one counts, so it must be listed as uncompressed.
             return base()
                 .packedObject(5, "<< /A 1 >>")
                 .xref(TestPDF::XRefForm::stream)
                 .update()
                 .object(5, "<< /A 2 >>")
                 .object(7, "(new)");
         }},
        {"incremental stream over table",
         [&] {
             // The reverse case: object 2 starts out plain and is replaced by a packed version.
             return base()
                 .update()
                 .packedObject(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                 .xref(TestPDF::XRefForm::stream);
         }},
    };
    TestSupport::TemporaryDirectory directory;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = c.make().build();
        const auto path = directory.path() / "file.pdf";
        TestSupport::writeFile(path, file.bytes);
        // Standard error is merged in so that warnings sent there are found by the search below.
        const auto check = TestSupport::runCommand("qpdf --check '" + path.string() + "' 2>&1");
        EXPECT_EQ(check.exitCode, 0) << check.output;
        EXPECT_EQ(check.output.find("WARNING"), std::string::npos) << check.output;

        std::map<std::int64_t, std::string> expected;
        for (const auto& [number, offset] : file.offsets) {
            expected[number] = "uncompressed; offset = " + std::to_string(offset);
        }
        // Runs second and overwrites a number already filled in from the offsets. An object whose
        // latest version is plain, like 5 in the update over a stream, must therefore be absent
        // from the packed map.
        for (const auto& [number, where] : file.packed) {
            expected[number] = "compressed; stream = " + std::to_string(where.first) +
                               ", index = " + std::to_string(where.second);
        }
        std::map<std::int64_t, std::string> listed;
        std::istringstream lines(
            TestSupport::runCommand("qpdf --show-xref '" + path.string() + "'").output);
        for (std::string line; std::getline(lines, line);) {
            const auto colon = line.find(": ");
            // In a line such as "5/0: compressed; stream = 7, index = 0", stoll stops at the slash
            // and yields 5; the text behind the colon and blank is kept for the comparison.
            listed[std::stoll(line)] = line.substr(colon + 2);
        }
        // Whole maps are compared, so an object qpdf lists and the builder did not report fails
        // just like a missing one.
        EXPECT_EQ(listed, expected);
    }
}

} // namespace
