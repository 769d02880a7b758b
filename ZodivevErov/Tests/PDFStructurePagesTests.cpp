/*
 * Checks the walk that turns a page index into a page leaf with its object number, dictionary
 * text, boxes and rotation. The tests build PDFs in memory, parse them into a reader and pass that
 * reader to the walk together with the object number of the page tree's root. Broken and oversized
 * trees are covered by comparing the exact error text. One test compares the geometry with what
 * pdfinfo prints, and it needs both pdfinfo and qpdf.
 */
#include "PDFStructureTestSupport.hpp"
#include "Support/HostilePDF.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <gtest/gtest.h>

#include <sstream>

using StructureTest::catalogOf;
using StructureTest::pdfErrorOf;
using StructureTest::readerOf;
using TestSupport::TestPDF;
using ZodivevErov::Bytes;
using ZodivevErov::PDFReader;
using ZodivevErov::PDFStructure;
using ZodivevErov::Rect;

namespace {

using Objects = std::vector<std::pair<std::int64_t, std::string>>;

// The catalog is object 1 and points at object 2, so the objects passed in have to supply the tree
// root under number 2.
TestPDF documentOf(const Objects& objects)
{
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>").trailer("/Root 1 0 R");
    for (const auto& [number, body] : objects)
        pdf.object(number, body);
    return pdf;
}

// /Pages 2 -> [/Pages 3 -> [P4, P5], P6], boxes and rotation inherited from the
// nodes above.
const Objects nestedTree = {
    {2, "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 /MediaBox [0 0 600 800] "
        "/Rotate 90 >>"},
    {3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /CropBox "
        "[10 10 590 790] >>"},
    {4, "<< /Type /Page /Parent 3 0 R >>"},
    {5, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 300 400 500] /Rotate -90 >>"},
    {6, "<< /Type /Page /Parent 2 0 R /MediaBox [612 792 0 0] /Rotate 7 0 R >>"},
    {7, "180"},
};

TEST(PDFStructurePages, WalkFindsPagesInDocumentOrderWithInheritedAttributes)
{
    const auto reader = readerOf(documentOf(nestedTree));
    struct Case {
        std::int64_t index;
        std::int64_t page;
        PDFStructure::PageGeometry geometry;
    };
    // Page 4 has no boxes of its own: the media box comes from node 2 and the crop box from node
    // 3, where corners 10, 590 and 10, 790 become a size of 580 by 780. Page 5's /MediaBox has
    // five numbers and is ignored, and its -90 becomes 270. Page 6 lists its corners in reverse,
    // takes the media box as crop box because no node above it has one, and reads its rotation
    // through object 7.
    const Case cases[] = {
        {0, 4, {{0, 0, 600, 800}, {10, 10, 580, 780}, 90}},
        {1, 5, {{0, 0, 600, 800}, {10, 10, 580, 780}, 270}},
        {2, 6, {{0, 0, 612, 792}, {0, 0, 612, 792}, 180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const auto leaf = PDFStructure::pageLeaf(c.index, 2, reader);
        EXPECT_EQ(leaf.objectNumber, c.page);
        // The body is the page's own dictionary; inherited values show up in the geometry and are
        // not merged into the text.
        EXPECT_EQ(leaf.body,
                  PDFReader::dictionaryBody(PDFReader::bytesOfText(reader.objectBody(c.page)), 0));
        EXPECT_EQ(leaf.geometry, c.geometry);
    }
}

TEST(PDFStructurePages, WhatCountsAsAPage)
{
    struct Case {
        const char* name;
        Objects objects;
        std::int64_t index;
        std::int64_t expectedPage; // 0: expectedError instead
        std::string expectedError;
    };
    // In the row with object 3 listed twice, the first visit is page 0 and the second is reported
    // as a cycle, not counted as page 1. When no page turns up at all, the error names the first
    // node passed over, so 3 and not 4 in the row with two such kids. Unreadable kids and /Kids
    // arrays are errors and are not skipped.
    const Case cases[] = {
        {"no /Type but /Contents",
         {{2, "<< /Kids [3 0 R] >>"}, {3, "<< /Contents 9 0 R >>"}},
         0,
         3,
         ""},
        {"/Type /Page with kids is a page",
         {{2, "<< /Kids [3 0 R] >>"}, {3, "<< /Type /Page /Kids [4 0 R] >>"}},
         0,
         3,
         ""},
        {"/Pages without kids is passed over, even with /MediaBox",
         {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"},
          {3, "<< /Type /Pages /Kids [] /MediaBox [0 0 1 1] >>"},
          {4, "<< /Type /Page >>"}},
         0,
         4,
         ""},
        {"/Kids as a reference",
         {{2, "<< /Type /Pages /Kids 8 0 R >>"}, {8, "[3 0 R]"}, {3, "<< /Type /Page >>"}},
         0,
         3,
         ""},
        {"index past the last page", nestedTree, 3, 0, "page index 3 out of range (0..<3)"},
        {"negative index", nestedTree, -1, 0, "page index -1 out of range"},
        {"kid listed twice",
         {{2, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>"}, {3, "<< /Type /Page >>"}},
         1,
         0,
         "page tree is cyclic at object 3"},
        {"kid points back to its parent",
         {{2, "<< /Type /Pages /Kids [3 0 R] >>"}, {3, "<< /Type /Pages /Kids [2 0 R] >>"}},
         0,
         0,
         "page tree is cyclic at object 2"},
        {"no kids at all",
         {{2, "<< /Type /Pages /Kids [] /Count 0 >>"}},
         0,
         0,
         "/Pages object 2 has no /Kids"},
        {"first node passed over is named",
         {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R] >>"}, {3, "<< /Type /Pages >>"}, {4, "<< >>"}},
         0,
         0,
         "/Pages object 3 has no /Kids"},
        {"kid that cannot be read",
         {{2, "<< /Type /Pages /Kids [3 0 R] >>"}},
         0,
         0,
         "object 3 not in xref"},
        {"/Kids object that cannot be read",
         {{2, "<< /Type /Pages /Kids 8 0 R >>"}},
         0,
         0,
         "object 8 not in xref"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reader = readerOf(documentOf(c.objects));
        // Zero can mark the error rows because object number 0 is reserved in PDF and cannot be a
        // page.
        if (c.expectedPage != 0) {
            EXPECT_EQ(PDFStructure::pageLeaf(c.index, 2, reader).objectNumber, c.expectedPage);
        } else {
            // A walk that succeeds yields "(no error)" here, so a missing error fails the
            // comparison too.
            EXPECT_EQ(pdfErrorOf([&] { (void)PDFStructure::pageLeaf(c.index, 2, reader); }),
                      c.expectedError);
        }
    }
}

TEST(PDFStructurePages, WalkBudgetStopsOversizedTrees)
{
    // One node more than the budget, all distinct and readable: the walk must
    // give up, not run on. The nodes share one object stream so that the file
    // stays small.
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>").trailer("/Root 1 0 R");
    std::string kids;
    // The loop makes exactly pageTreeBudget kids, and the root is the one node more. Numbers start
    // at 10 to stay clear of objects 1 and 2.
    for (std::int64_t n = 10; n < 10 + PDFStructure::pageTreeBudget; ++n) {
        kids += std::to_string(n) + " 0 R ";
        // An empty dictionary has no /Type, /Contents or /Kids, so no kid can end the walk early
        // as page 0.
        pdf.packedObject(n, "<<>>");
    }
    // The root is added after the loop because its /Kids text is complete only then. Objects in
    // object streams can be located only through a cross-reference stream, hence the xref form.
    pdf.object(2, "<< /Type /Pages /Kids [" + kids + "] >>").xref(TestPDF::XRefForm::stream);
    const auto reader = readerOf(pdf);
    EXPECT_EQ(pdfErrorOf([&] { (void)PDFStructure::pageLeaf(0, 2, reader); }),
              "page tree too deep / cyclic");
}

// Every node of a long chain ends at one "endobj" at the end of the file: each read is bounded by
// that one position, found in the reader's index, not by a scan or copy of the rest of the file.
TEST(PDFStructurePages, NodesSharingOneDistantEndobj)
{
    constexpr std::int64_t nodes = 120'000;
    const auto reader = PDFReader::parse(TestSupport::HostilePDF::sharedEndobjKids(nodes));
    const auto leaf = PDFStructure::pageLeaf(0, 2, reader);
    // The chain hangs below root 2 and the page is its last object, so the number is 2 + 120,000 =
    // 120,002.
    EXPECT_EQ(leaf.objectNumber, 2 + nodes);
    EXPECT_EQ(leaf.body, "<< /Type /Page /MediaBox [0 0 10 10] >>");
    EXPECT_EQ(leaf.geometry.mediaBox.width, 10);
}

// pdfinfo states the boxes and rotation of each page as a viewer sees them; for
// well-formed boxes and quarter turns it must agree with us, also after qpdf
// has rotated pages.
TEST(PDFStructurePages, BoxesAndRotationAgreeWithPdfinfo)
{
    if (!TestSupport::haveProgram("pdfinfo")) ZE_REFERENCE_MISSING("pdfinfo not installed");
    const auto source = documentOf(nestedTree).build().bytes;
    // The empty argument still sends the file through qpdf and gives the unrotated baseline. A
    // signed angle is added to the page's current one, so page 1 goes from its inherited 90 to
    // 180; an unsigned angle replaces it.
    for (const std::string arguments : {"", "--rotate=+90:1", "--rotate=-90:2-3", "--rotate=180"}) {
        SCOPED_TRACE(arguments);
        const auto file = StructureTest::qpdfRewrite(source, arguments);
        // The macro has to leave the test here, because the optional is dereferenced right below.
        if (!file) ZE_REFERENCE_MISSING("qpdf not installed");
        TestSupport::TemporaryDirectory directory;
        const auto path = directory.path() / "f.pdf";
        TestSupport::writeFile(path, *file);
        // Giving a page range makes pdfinfo print the page number on each line, which the lookup
        // below matches on.
        const auto info = TestSupport::runCommand("pdfinfo -box -f 1 -l 3 '" + path.string() + "'");
        ASSERT_EQ(info.exitCode, 0);

        const auto reader = PDFReader::parse(std::make_shared<const Bytes>(*file));
        const auto catalog = catalogOf(reader);
        // Looked up afresh because qpdf renumbers objects, so the tree root need not be object 2
        // any more.
        const auto pages = *PDFReader::objectRef("/Pages", catalog);
        for (int page = 1; page <= 3; ++page) {
            SCOPED_TRACE(page);
            const auto g = PDFStructure::pageLeaf(page - 1, pages, reader).geometry;
            // pdfinfo pads the page number to four columns, so page 1 is searched as "Page", four
            // spaces, "1" and the label. The rest of the line is returned.
            const auto line = [&](const std::string& label) {
                std::istringstream lines(info.output);
                std::string l;
                const auto prefix = "Page " + std::string(page < 10 ? "   " : "  ") +
                                    std::to_string(page) + " " + label;
                while (std::getline(lines, l))
                    if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
                return std::string("(missing)");
            };
            const auto expectBox = [](const std::string& numbers, const Rect& r) {
                std::istringstream in(numbers);
                // If the text holds no numbers, y0, x1 and y1 stay at -1, which matches no box in
                // this tree, so a missing line fails the test.
                double x0 = -1, y0 = -1, x1 = -1, y1 = -1;
                in >> x0 >> y0 >> x1 >> y1;
                // pdfinfo prints corners with two decimals, so rounding can account for a gap of
                // up to 0.005. The rectangle stores a size, and maxX turns 10 and 580 back into
                // 590.
                EXPECT_NEAR(x0, r.minX(), 0.005) << numbers;
                EXPECT_NEAR(y0, r.minY(), 0.005) << numbers;
                EXPECT_NEAR(x1, r.maxX(), 0.005) << numbers;
                EXPECT_NEAR(y1, r.maxY(), 0.005) << numbers;
            };
            EXPECT_EQ(std::stoi(line("rot:")), g.rotation);
            expectBox(line("MediaBox:"), g.mediaBox);
            expectBox(line("CropBox:"), g.cropBox);
        }
    }
}

} // namespace
