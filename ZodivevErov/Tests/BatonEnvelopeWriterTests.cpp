/*
 * Tests how a PDF is prepared for several signers, first the checks and then the writing.
 * readPreparationSource is called directly to see which fault is reported first, and
 * BatonEnvelope::prepare to see the bytes it appends. The small PDFs are built in memory with
 * known object numbers, so messages and written objects can be compared exactly. At the end the
 * output goes through qpdf and inspect and has to give back the envelope that went in.
 */
#include "BatonEnvelopeReaderTestSupport.hpp"
#include "PDFStructureTestSupport.hpp"
#include "RevisionAuditTestSupport.hpp"
#include "Support/References.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace BatonReaderTest;
using BatonTest::BatonEnvelope;
using BatonTest::BatonRect;
using BatonTest::BatonSlot;
using TestSupport::TestPDF;
using ZodivevErov::SigningError;
using Signatures = std::vector<SignatureInfo>;
namespace detail = ZodivevErov::detail;

// Signer and rectangle are fixed, as the tests using this helper look at index, name and page
// alone.
BatonSlot slotOn(std::int64_t index, std::string name, std::int64_t pageIndex = 0)
{
    return BatonSlot(index, std::move(name), "Signer", std::nullopt, std::nullopt, std::nullopt,
                     pageIndex, BatonRect(10, 20, 100, 50), std::nullopt);
}

// One unsigned field X on the page, in the reader tests' layout.
Bytes plainDocument()
{
    Layout layout;
    layout.fields.emplace_back(10, field("X"));
    return documentOf(layout).build().bytes;
}

// The layout has no fields of its own, so the certification is what a refusal has to come from.
Bytes certified(int permission)
{
    return documentOf(certifying(Layout{}, permission)).build().bytes;
}

// X is signed through /V, and its /Lock covers all fields. The document is not certified, so this
// tests the lock on its own.
Bytes fieldLocked()
{
    Layout layout;
    layout.fields.emplace_back(10, field("X", "/V 20 0 R /Lock << /Type /SigFieldLock "
                                              "/Action /All >>"));
    layout.objects.emplace_back(20, signatureValue());
    return documentOf(layout).build().bytes;
}

// A field P whose kid K carries the widget.
Bytes withKid()
{
    Layout layout;
    layout.fields.emplace_back(10, "<< /FT /Sig /T (P) /Kids [11 0 R] >>");
    // The kid has a /T of its own, which makes its full name P.K. A new field called K is refused
    // all the same, because partial names are compared.
    layout.objects.emplace_back(
        11, "<< /Type /Annot /Subtype /Widget /T (K) /Parent 10 0 R /Rect [0 0 1 1] /P 3 0 R >>");
    return documentOf(layout).build().bytes;
}

// The catalog exists, but the empty trailer does not point to it.
Bytes withoutRoot()
{
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
        .trailer("");
    return pdf.build().bytes;
}

TEST(BatonWriter, ChecksTheSourceAndEverySlotInOrderBeforeBuildingAnything)
{
    struct Case {
        const char* name;
        Bytes file;
        std::vector<BatonSlot> slots;
        std::string message;
    };
    // The rows show the order of the checks: the slot count, the trailer, certification or lock,
    // then the slots one after another. Slots are not checked rule by rule. With X, A, A the
    // existing name X is reported, although A repeats both name and index later. Within one slot
    // the index comes before the existing name, as the row with X at the repeated index 1 shows.
    const Case cases[] = {
        {"no slots, before any reading",
         TestPDF::bytesOf("not a PDF"),
         {},
         "baton envelope requires at least one signer slot"},
        {"no /Root", withoutRoot(), {slotOn(0, "A")}, "trailer missing /Root reference"},
        {"certified, no changes",
         certified(1),
         {slotOn(0, "A")},
         "certified document: DocMDP permission 1 allows no changes, not signed"},
        {"certified, form filling",
         certified(2),
         {slotOn(0, "A")},
         "document is certified or locked and cannot accept new signature fields"},
        {"certified, annotations",
         certified(3),
         {slotOn(0, "A")},
         "document is certified or locked and cannot accept new signature fields"},
        {"a field lock of the whole document",
         fieldLocked(),
         {slotOn(0, "A")},
         "document is certified or locked and cannot accept new signature fields"},
        {"names A, B, A",
         plainDocument(),
         {slotOn(0, "A"), slotOn(1, "B"), slotOn(2, "A")},
         "baton envelope contains duplicate field name A"},
        {"indexes 0, 1, 1",
         plainDocument(),
         {slotOn(0, "A"), slotOn(1, "B"), slotOn(1, "C")},
         "baton envelope contains duplicate slot index 1"},
        {"a repeated index comes before a later existing name",
         plainDocument(),
         {slotOn(0, "A"), slotOn(1, "B"), slotOn(1, "X")},
         "baton envelope contains duplicate slot index 1"},
        {"the first offending slot decides",
         plainDocument(),
         {slotOn(0, "X"), slotOn(1, "A"), slotOn(1, "A")},
         "baton field name X already exists in PDF"},
        {"an existing kid's partial name",
         withKid(),
         {slotOn(0, "A"), slotOn(1, "K")},
         "baton field name K already exists in PDF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ADD_FAILURE records the missing error and goes on, so one bad row does not hide the rows
        // after it.
        try {
            (void)detail::readPreparationSource(shared(c.file), BatonTest::envelope(c.slots));
            ADD_FAILURE() << "no error";
        } catch (const SigningError& error) {
            EXPECT_EQ(error.kind(), SigningError::Kind::pdf);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(BatonWriter, PassesOnTheStructureAndEncodingErrors)
{
    const auto file = shared(plainDocument());
    // Page index 1 lies past the only page. The wording belongs to the code that reads the
    // structure, so the test asks only that it is not one of the envelope's own messages.
    try {
        (void)detail::readPreparationSource(file, BatonTest::envelope({slotOn(0, "A", 1)}));
        ADD_FAILURE() << "no error";
    } catch (const SigningError& error) {
        EXPECT_EQ(error.kind(), SigningError::Kind::pdf);
        EXPECT_FALSE(error.message().starts_with("baton"));
    }
    // The byte 0xFF never occurs in UTF-8. The error names the slot and the member, so a caller
    // can tell which text was bad.
    try {
        (void)detail::readPreparationSource(
            file, BatonTest::envelope({slotOn(0, "A"), slotOn(1, "B\xff")}));
        ADD_FAILURE() << "no error";
    } catch (const BatonEnvelope::EncodingError& error) {
        EXPECT_STREQ(error.what(), "slots[1].fieldName is not valid UTF-8");
    }
}

TEST(BatonWriter, ReadsOneStructurePerDistinctPage)
{
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    for (int page = 3; page <= 5; ++page)
        pdf.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    pdf.trailer("/Root 1 0 R");
    // A and C share page index 2 and B is on index 0, so two structures are read for three slots
    // and page index 1 is left out. The map is keyed by page index, not by object number: index 0
    // is object 3 and index 2 is object 5. lowestPage gives index 0 although the first slot is on
    // index 2.
    const auto source = detail::readPreparationSource(
        shared(pdf.build().bytes),
        BatonTest::envelope({slotOn(0, "A", 2), slotOn(1, "B", 0), slotOn(2, "C", 2)}));
    ASSERT_EQ(source.pages.size(), 2U);
    EXPECT_EQ(source.pages.at(0).pageObjectNumber, 3);
    EXPECT_EQ(source.pages.at(2).pageObjectNumber, 5);
    EXPECT_EQ(source.lowestPage().pageObjectNumber, 3);
    EXPECT_EQ(source.document.rootObjectNumber, 1);
}

// The signer's name carries the index, so the tooltips of two slots differ.
BatonSlot slotAt(std::int64_t index, std::string name, BatonRect rect, std::int64_t page = 0)
{
    return BatonSlot(index, std::move(name), "Signer " + std::to_string(index), std::nullopt,
                     std::nullopt, std::nullopt, page, rect, std::nullopt);
}

// Both slots lie on the first page, one below the other without overlap: 20 to 70 and 100 to 150
// from the top.
BatonEnvelope twoSlots()
{
    return BatonTest::envelope(
        {slotAt(0, "A", BatonRect(10, 20, 100, 50)), slotAt(1, "B", BatonRect(10, 100, 100, 50))});
}

// Three pages (3, 4, 5) under a catalog (1) with the given extra entries and page-0 entries.
TestPDF pages(const std::string& catalogExtra = "", const std::string& firstPageExtra = "",
              const std::string& mediaBox = "[0 0 595 842]")
{
    // Objects 1 to 5 are taken here, so without extra objects the first one an update creates is
    // number 6. The media box is a parameter so that a test can move the page's origin.
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>")
        .object(3,
                "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + " " + firstPageExtra + " >>")
        .object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>")
        .object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>")
        .trailer("/Root 1 0 R");
    return pdf;
}

// Built from iterators, so zero bytes in the PDF do not cut the text short.
std::string textOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Gives "no error" on success, so a comparison with the expected message fails with readable text.
// An exception of another type passes through to the test.
std::string preparationError(const Bytes& file, const BatonEnvelope& envelope)
{
    try {
        (void)BatonEnvelope::prepare(shared(file), envelope);
    } catch (const SigningError& error) {
        return error.message();
    }
    return "no error";
}

TEST(BatonPrepare, WritesTheFieldsRectanglesAndAppearancesAsGiven)
{
    // The first page's box starts at 100, 200 and ends at 695, 1042. Slots count from the top left
    // and PDF from the bottom left, so A at 10, 20 gets its left edge at 100 + 10 = 110, its top
    // at 1042 - 20 = 1022 and its bottom at 1022 - 50 = 972.
    const auto source = pages("", "", "[100 200 695 1042]").build().bytes;
    // B runs 100 to the left from 210, so it is written as 110 to 210. C is 0.5 wide and 1 high.
    // Its frame is drawn half a unit inside each edge, which would make it -0.5 wide, so the size
    // stops at 0.
    const auto envelope = BatonTest::envelope({slotAt(0, "A", BatonRect(10, 20, 100, 50)),
                                               slotAt(1, "B", BatonRect(210, 20, -100, 50), 1),
                                               slotAt(2, "C", BatonRect(0, 0, 0.5, 1), 1)});
    const auto output = BatonEnvelope::prepare(shared(source), envelope);
    const auto text = textOf(output);
    ASSERT_TRUE(text.starts_with(textOf(source)));
    // Only the appended bytes are searched, since the source holds objects 1, 3 and 4 as well.
    const auto update = text.substr(source.size());
    // Numbering: each slot's appearance, then its widget, then the private data, the page
    // piece and the new form; the table's /Size is one past the last.
    const std::vector<std::string> inOrder = {
        "6 0 obj\n<< /Type /XObject /Subtype /Form /FormType 1 /BBox [0 0 100 50] /Length ",
        "q\n0.95 0.97 1.0 rg\n0 0 100 50 re f\n0.22 0.48 0.85 RG\n1 w\n[4 3] 0 d\n0.5 0.5 99 49 "
        "re S\nQ\nendstream\nendobj\n",
        "7 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T (A) /TU (1/3: Signer 0) /Rect "
        "[110 972 210 1022] /P 3 0 R /F 4 /AP << /N 6 0 R >> >>\nendobj\n",
        "9 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T (B) /TU (2/3: Signer 1) /Rect "
        "[110 772 210 822] /P 4 0 R /F 4 /AP << /N 8 0 R >> >>",
        "0.5 0.5 0 0 re S",
        "12 0 obj\n<< /Baton (",
        "13 0 obj\n<< /NorvelSign << /LastModified (D:",
        "14 0 obj\n<< /Fields [7 0 R 9 0 R 11 0 R] /SigFlags 3 >>",
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R ",
        "/PieceInfo 13 0 R  /AcroForm 14 0 R >>",
        "3 0 obj\n",
        "/Annots [7 0 R] >>",
        "4 0 obj\n",
        "/Annots [9 0 R 11 0 R] >>",
        "/Size 15",
    };
    // Each search starts where the previous piece ended, so this checks the order as well as the
    // presence. A piece found only further up counts as missing.
    std::size_t at = 0;
    for (const auto& piece : inOrder) {
        SCOPED_TRACE(piece);
        const auto found = update.find(piece, at);
        ASSERT_NE(found, std::string::npos);
        at = found + piece.size();
    }
    // Page object 5 has no slot and may not be rewritten. The search would also hit "15 0 obj",
    // but the numbering ends at 14.
    EXPECT_EQ(update.find("5 0 obj"), std::string::npos);
    // The source ends with a line feed, so none is added.
    EXPECT_TRUE(update.starts_with("6 0 obj\n"));
}

TEST(BatonPrepare, TheTooltipCountsOnePastTheLargestIndex)
{
    // The tooltip shows the index plus one, which for this index no longer fits a signed 64-bit
    // integer. The second number counts slots, so it stays 1.
    const auto envelope = BatonTest::envelope(
        {slotAt(std::numeric_limits<std::int64_t>::max(), "A", BatonRect(10, 20, 100, 50))});
    const auto output = textOf(BatonEnvelope::prepare(shared(pages().build().bytes), envelope));
    EXPECT_NE(output.find("/TU (9223372036854775808/1: Signer 9223372036854775807)"),
              std::string::npos);
}

TEST(BatonPrepare, RefusesRectanglesWithoutPositiveFiniteExtentAndObjectsInTwoRoles)
{
    // Finite by itself, but 1.7e308 + 1e308 is above the largest double, about 1.8e308, so the far
    // edge becomes infinite. Checking only the four given numbers would let such a rectangle
    // through.
    constexpr double huge = 1.7e308;
    struct Case {
        const char* name;
        BatonRect rect;
        std::string message;
    };
    const Case cases[] = {
        {"width 0", BatonRect(10, 20, 0, 50), "baton slot B has invalid rect"},
        {"NaN height", BatonRect(10, 20, 100, std::nan("")), "baton slot B has invalid rect"},
        {"right edge overflows", BatonRect(huge, 20, 1e308, 50), "baton slot B has invalid rect"},
        {"bottom edge overflows", BatonRect(10, huge, 100, 1e308), "baton slot B has invalid rect"},
    };
    const auto source = pages().build().bytes;
    // Slot A is valid in each row, so the message also proves that the right slot is named.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            preparationError(source, BatonTest::envelope({slotAt(0, "A", BatonRect(1, 1, 9, 9)),
                                                          slotAt(1, "B", c.rect)})),
            c.message);
    }
    // Object 1 is catalog and page at once. The update would have to write it once with the form
    // and once with the annotations, and the later version would drop the changes of the other, so
    // prepare refuses.
    TestPDF catalogIsPage;
    catalogIsPage.object(1, "<< /Type /Page /Pages 2 0 R /Parent 2 0 R /MediaBox [0 0 200 200] >>")
        .object(2, "<< /Type /Pages /Kids [1 0 R] /Count 1 >>")
        .trailer("/Root 1 0 R");
    EXPECT_EQ(preparationError(catalogIsPage.build().bytes, twoSlots()),
              "object 1 would be rewritten twice");
}

TEST(BatonPrepare, OutputPassesQpdfAndReadsBackAsTheEnvelopeWritten)
{
    // Object 20 is the form's field list and the first page's annotation list. That double role is
    // allowed, because both slots are on this page and both lists need the same two widgets.
    const auto fieldsAreAnnots =
        pages("/AcroForm << /Fields 20 0 R /SigFlags 1 >>", "/Annots 20 0 R").object(20, "[]");
    const auto otherApplication =
        pages("/PieceInfo << /Other << /Private (kept) >> >>", "/Annots [21 0 R]")
            .object(21, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>");
    struct Case {
        const char* name;
        // Empty when qpdf is not there to make the file, so it has to be tested before it is read.
        std::optional<Bytes> source;
    };
    const auto plain = pages().build().bytes;
    const Case cases[] = {
        {"no form", plain},
        {"/Annots is the indirect /Fields", fieldsAreAnnots.build().bytes},
        {"another application's page piece", otherApplication.build().bytes},
        {"object streams", StructureTest::qpdfRewrite(plain, "--object-streams=generate")},
        {"AES-256",
         StructureTest::qpdfRewrite(fieldsAreAnnots.build().bytes, StructureTest::encryptAES256)},
        {"AES-256 in object streams",
         StructureTest::qpdfRewrite(plain, std::string(StructureTest::encryptAES256) +
                                               " --object-streams=generate")},
    };
    const auto envelope = twoSlots();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.source) ZE_REFERENCE_MISSING("qpdf is not installed");
        const auto output = BatonEnvelope::prepare(shared(*c.source), envelope);
        ASSERT_TRUE(textOf(output).starts_with(textOf(*c.source)));
        EXPECT_EQ(RevisionAuditTest::qpdfCheck(output), 0);
        // The empty list stands for a file without signatures, which is true of a source that was
        // unsigned when it was prepared.
        const auto status = BatonEnvelope::inspect(shared(output), Signatures{});
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->envelope, envelope);
        EXPECT_TRUE(status->signedFieldNames.empty());
        EXPECT_FALSE(status->isTampered);
        // Preparing the output a second time has to fail on A. In the encrypted rows this also
        // shows that the written names can be read back for the comparison.
        EXPECT_EQ(preparationError(output, envelope), "baton field name A already exists in PDF");
    }
}

} // namespace
