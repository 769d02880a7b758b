/*
 * Builds small PDFs from a few switches and checks what countersignImpact says a further signature
 * would do to the ones already there. documentOf turns a Document into objects with fixed numbers,
 * and the table test judges each result twice, as built and encrypted by qpdf. The signatures are
 * placeholders with zero byte ranges, so the expected answers follow from the document's structure
 * alone. A last test feeds in bytes that yield no usable catalog.
 */
#include "PDFStructureTestSupport.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace ZodivevErov;
using SignatureInspector::CountersignImpact;
using SignatureInspector::countersignImpact;
using TestSupport::TestPDF;

namespace {

// How the document of one row is made: a signature field (5) signed by the signature dictionary
// 10, and optionally a second, empty signature field (7).
struct Document {
    // When false, the catalog merely lacks its /AcroForm entry; the form and field objects are
    // still written.
    bool acroForm = true;
    // The certification's transform parameters; absent for a document that is not certified.
    std::optional<std::string> docMDPParams;
    // Entries of the signed field, such as its /Lock.
    std::string signedFieldExtra;
    // Adds field 7 to both the form's /Fields and the page's /Annots, without a /V.
    bool emptyField = false;
    // An update signs the empty field, so that only the older revision has one.
    bool emptyFieldSignedLater = false;
};

TestPDF documentOf(const Document& d)
{
    const std::string widgets = d.emptyField ? "5 0 R 7 0 R" : "5 0 R";
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R ";
    if (d.acroForm) catalog += "/AcroForm 4 0 R ";
    // A certification shows in two places, the catalog's /Perms and the signature's /Reference.
    // Both depend on docMDPParams, so a document has either both or neither.
    if (d.docMDPParams) catalog += "/Perms << /DocMDP 10 0 R >> ";
    std::string signature =
        "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 0 0 0] /Contents <00> ";
    if (d.docMDPParams) {
        signature += "/Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << " +
                     *d.docMDPParams + " >> >>] ";
    }
    // Left without its closing ">>" so that the update can add /V to the very same field.
    const std::string emptyField =
        "<< /FT /Sig /T (Second) /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R";
    TestPDF pdf;
    pdf.object(1, catalog + ">>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [" + widgets + "] >>")
        .object(4, "<< /Fields [" + widgets + "] /SigFlags 3 >>")
        .object(5, "<< /FT /Sig /T (Certifier) /V 10 0 R /Subtype /Widget /Rect [0 0 0 0] /P 3 "
                   "0 R " +
                       d.signedFieldExtra + " >>")
        .object(10, signature + ">>")
        .trailer("/Root 1 0 R");
    // Must come before update(), which starts the next revision: field 7 is then empty in the
    // older revision, and the update replaces it with one whose /V points to signature 11.
    if (d.emptyField) pdf.object(7, emptyField + " >>");
    if (d.emptyFieldSignedLater) {
        pdf.update()
            .object(7, emptyField + " /V 11 0 R >>")
            .object(11,
                    "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 0 0 0] /Contents <00> >>");
    }
    return pdf;
}

// /Action /All locks the entire document, unlike the /Include row below, which locks only the
// fields it names.
const std::string wholeDocumentLock = "/Lock << /Type /SigFieldLock /Action /All >>";

} // namespace

TEST(CountersignImpact, CertificationAndFieldLocks)
{
    struct Case {
        const char* name;
        Document document;
        CountersignImpact expected;
    };
    // The number in breaksCertification is the permission level: "/P 1" gives 1, and parameters
    // without /P give 2. Level 1 breaks even with an empty field at hand, while 2 and 3 break only
    // when no empty field is left to sign. In the last row the empty field satisfies level 3, so
    // the lock decides the result.
    const Case cases[] = {
        {"not certified, no lock", {}, CountersignImpact::safe()},
        {"not certified, whole-document lock",
         {.signedFieldExtra = wholeDocumentLock},
         CountersignImpact::breaksFieldLock()},
        {"not certified, lock of named fields only",
         {.signedFieldExtra = "/Lock << /Action /Include /Fields [(Name)] >>"},
         CountersignImpact::safe()},
        {"no changes allowed, even with an empty field",
         {.docMDPParams = "/P 1", .emptyField = true},
         CountersignImpact::breaksCertification(1)},
        {"form filling allowed, empty field",
         {.docMDPParams = "/P 2", .emptyField = true},
         CountersignImpact::safe()},
        {"form filling allowed, no empty field",
         {.docMDPParams = "/P 2"},
         CountersignImpact::breaksCertification(2)},
        {"no /P counts as form filling",
         {.docMDPParams = "/V /1.2"},
         CountersignImpact::breaksCertification(2)},
        {"the newest revision signed the empty field",
         {.docMDPParams = "/P 2", .emptyField = true, .emptyFieldSignedLater = true},
         CountersignImpact::breaksCertification(2)},
        {"annotations allowed, no form",
         {.acroForm = false, .docMDPParams = "/P 3"},
         CountersignImpact::breaksCertification(3)},
        {"annotations allowed, empty field and whole-document lock",
         {.docMDPParams = "/P 3", .signedFieldExtra = wholeDocumentLock, .emptyField = true},
         CountersignImpact::breaksFieldLock()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = documentOf(c.document).build().bytes;
        // The plain file is judged before qpdf is needed, so at least the first row is checked
        // where qpdf is absent.
        EXPECT_EQ(countersignImpact(file), c.expected);
        // Field names and lock names are strings, which an encrypted file holds encrypted.
        const auto encrypted = StructureTest::qpdfRewrite(file, StructureTest::encryptAES256);
        if (!encrypted) ZE_REFERENCE_MISSING("qpdf not installed");
        EXPECT_EQ(countersignImpact(*encrypted), c.expected) << "encrypted";
    }
}

TEST(CountersignImpact, UnreadableDocumentsAreSafe)
{
    // Each of these three fails at a different step: the trailer names no /Root, the root object
    // is an array, or /Root points to object 9, which is not defined.
    const auto withoutRoot =
        TestPDF().object(1, "<< /Type /Catalog >>").trailer("/Info 1 0 R").build().bytes;
    const auto catalogNotADictionary =
        TestPDF().object(1, "[1 2 3]").trailer("/Root 1 0 R").build().bytes;
    const auto missingCatalog = TestPDF().object(1, "<< >>").trailer("/Root 9 0 R").build().bytes;
    // Empty input and text without any objects join them. countersignImpact has to return a value
    // for all five, since an exception that escapes would fail the test.
    for (const Bytes& file : {Bytes{}, PDFReader::bytesOfText(std::string("%PDF-1.7\ngarbage")),
                              withoutRoot, catalogNotADictionary, missingCatalog}) {
        EXPECT_EQ(countersignImpact(file), CountersignImpact::safe());
    }
}
