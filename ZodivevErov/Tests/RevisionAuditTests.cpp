// The revision audit over updates a signer, a form filler or an attacker appends to a signed
// document: one table of scenarios, each a TestPDF file whose first revision is the signed one.
// qpdf confirms that each well-formed fixture checks clean and that its update moves exactly the
// objects the row means to.
#include "RevisionAuditTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

using namespace RevisionAuditTest;
using ZodivevErov::PDFReader;

namespace {

// One scenario: what the signed revision holds, what is appended to it and the verdict that must
// follow. expected has no initialiser, so a Case filled in member by member has to set it before
// check() reads it.
struct Case {
    std::string name;
    std::function<void(TestPDF&)> update;
    Verdict expected;
    // What the update moves or adds; checked against qpdf for well-formed fixtures.
    std::set<std::int64_t> relocates;
    // When false the two qpdf comparisons are left out, so the relocates of such a row is not
    // compared with anything.
    bool wellFormed = true;
    Shape shape{};
    std::function<TestPDF(const Document&)> signedRevision = [](const Document& d) {
        return d.base();
    };
};

// Builds the signed revision, appends the row's update and audits the file with the end of the
// first revision as the signed end. The verdict is checked before qpdf is looked for, so a machine
// without qpdf still tests the audit.
void check(const Case& c)
{
    SCOPED_TRACE(c.name);
    const Document document(c.shape);
    auto pdf = c.signedRevision(document);
    // Closes the signed revision. Objects written without this call would land inside the signed
    // bytes and leave nothing for the audit to compare.
    pdf.update();
    c.update(pdf);
    const auto file = pdf.build();
    const auto outcome = audit(file.bytes, file.revisionEnds.front());
    EXPECT_EQ(outcome.verdict, c.expected);
    // Each row appends more than white space, so the audit cannot settle the verdict without
    // asking for the latest revision.
    EXPECT_TRUE(outcome.latestCalled);
    if (!c.wellFormed || !haveQpdf()) return;
    EXPECT_EQ(qpdfCheck(file.bytes), 0);
    EXPECT_EQ(relocatedByQpdf(file.bytes, file.revisionEnds.front(), file), c.relocates);
}

// Default shape, with /Annots and /Fields inline and the form in object 5. The scenarios leave
// shape at the same default, so page and form texts taken from here match their signed revision
// except for what the row changes.
const Document plain;

} // namespace

TEST(RevisionAudit, NothingButWhiteSpaceAfterTheSignedEnd)
{
    const auto file = plain.base().build();
    const auto end = static_cast<std::int64_t>(file.bytes.size());
    ASSERT_EQ(file.revisionEnds, std::vector<std::int64_t>{end});

    auto padded = file.bytes;
    for (const std::uint8_t byte : {'\r', '\n', ' ', '\0', '\t', '\f'})
        padded.push_back(byte);
    auto commented = file.bytes;
    for (const char c : std::string("% a comment\n"))
        commented.push_back(static_cast<std::uint8_t>(c));

    struct Row {
        const char* name;
        Bytes bytes;
        std::int64_t signedEnd;
        Verdict expected;
        bool latestCalled;
    };
    // A signed end 10 bytes past the file leaves no tail, as one right at its end does. The
    // comment line is more than white space, so the latest revision is asked for, and nothing in
    // it differs. The last row cuts the signed part just before the last startxref keyword, which
    // leaves no pointer to the cross-reference data.
    const Row rows[] = {
        {"signed to the end", file.bytes, end, Verdict::allowed, false},
        {"past the end", file.bytes, end + 10, Verdict::allowed, false},
        {"white-space tail", padded, end, Verdict::allowed, false},
        // The cross-reference data and the trailer read the same: allowed without an audit.
        {"a comment line", commented, end, Verdict::allowed, true},
        // Cut before its startxref the signed revision does not read.
        {"unreadable signed revision", commented,
         static_cast<std::int64_t>(
             std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size())
                 .rfind("startxref")),
         Verdict::undetermined, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto outcome = audit(row.bytes, row.signedEnd);
        EXPECT_EQ(outcome.verdict, row.expected);
        EXPECT_EQ(outcome.latestCalled, row.latestCalled);
    }

    const auto shared = std::make_shared<const Bytes>(commented);
    // The same comment line gets no verdict when the callback has no latest revision to hand over:
    // a null result is undetermined, not allowed.
    EXPECT_EQ(ZodivevErov::RevisionAudit::verdict(shared, end, [] { return nullptr; }),
              Verdict::undetermined);
}

TEST(RevisionAudit, SigningInEveryShapeIsAllowed)
{
    // The four low bits choose one layout each, which covers all 16 combinations: bits 5, for one,
    // is 0101 and makes /Annots and /AcroForm indirect, leaves /Fields inline and keeps the
    // catalog in place.
    for (int bits = 0; bits < 16; ++bits) {
        Case c;
        c.shape = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
        const bool newCatalog = (bits & 8) != 0;
        c.name = std::string("annots ") + (c.shape.annotsIndirect ? "indirect" : "inline") +
                 ", fields " + (c.shape.fieldsIndirect ? "indirect" : "inline") + ", AcroForm " +
                 (c.shape.acroFormIndirect ? "indirect" : "inline") + ", catalog " +
                 (newCatalog ? "renumbered" : "in place");
        const Document document(c.shape);
        c.update = [document, newCatalog](TestPDF& pdf) { document.sign(pdf, newCatalog); };
        c.expected = Verdict::allowed;
        // Follows what sign() writes: 10 to 16 in each shape, then the array 20 or the page 3
        // holding it, and the catalog under its old or new number. Bits 0 gives 1, 3 and 10 to 16,
        // since an inline form is rewritten along with the catalog.
        c.relocates = {
            10, 11, 12, 13, 14, 15, 16, c.shape.annotsIndirect ? 20 : 3, newCatalog ? 30 : 1};
        if (c.shape.acroFormIndirect) c.relocates.insert(5);
        if (c.shape.fieldsIndirect) c.relocates.insert(21);
        check(c);
    }
}

TEST(RevisionAudit, Scenarios)
{
    const auto content = [](const char* text) { return TestPDF::bytesOf(text); };
    const std::string stamp = "<< /Type /Annot /Subtype /Stamp /Rect [10 10 50 50] /AP << /N ";
    using enum Verdict;
    const Case cases[] = {
        // Pages and annotations.
        {"page /Contents reference",
         [&](TestPDF& p) {
             p.stream(40, "", content("BT ET")).object(3, plain.page("", "", "40 0 R"));
         },
         disallowed,
         {3, 40}},
        {"page /MediaBox",
         [](TestPDF& p) {
             p.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                         "/Annots [6 0 R 9 0 R] >>");
         },
         disallowed,
         {3}},
        {"annotation removed",
         [](TestPDF& p) {
             p.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                         "/Annots [6 0 R] >>");
         },
         disallowed,
         {3}},
        {"/FreeText added",
         [](TestPDF& p) {
             p.object(31, "<< /Type /Annot /Subtype /FreeText /Rect [10 10 50 50] /Contents (x) "
                          "/DA (/Helv 12 Tf) >>")
                 .object(3, plain.page(" 31 0 R"));
         },
         disallowed,
         {3, 31}},
        {"/Stamp showing the new widget's appearance",
         [&](TestPDF& p) {
             // sign() only places the reference to 31 in /Annots after the widget, so the row
             // itself must write the object. Its appearance is 12, the one the new signature
             // widget 11 shows.
             plain.sign(p, false, " 31 0 R");
             p.object(31, stamp + "12 0 R >> >>");
         },
         allowed,
         {1, 3, 5, 10, 11, 12, 13, 14, 15, 16, 31}},
        {"/Stamp showing the appearance of a field signed now",
         [&](TestPDF& p) {
             // Field 6 is already listed by the page and the form, so signing it needs no new
             // widget; the page is rewritten only to add the stamp.
             p.object(10, signatureValue)
                 .stream(12, "/Type /XObject /Subtype /Form /BBox [0 0 0 0]", {})
                 .object(6, Document::signatureField(" /V 10 0 R /AP << /N 12 0 R >>"))
                 .object(31, stamp + "12 0 R >> >>")
                 .object(3, plain.page(" 31 0 R"));
         },
         allowed,
         {3, 6, 10, 12, 31}},
        {"/Stamp with an appearance of its own",
         [&](TestPDF& p) {
             plain.sign(p, false, " 31 0 R");
             p.stream(32, "/Type /XObject /Subtype /Form /BBox [0 0 40 40]", content("0 g"))
                 .object(31, stamp + "32 0 R >> >>");
         },
         disallowed,
         {1, 3, 5, 10, 11, 12, 13, 14, 15, 16, 31, 32}},
        {"widget of a new signature field, one /Parent up",
         [](TestPDF& p) {
             // The widget 34 has no /FT and takes the type /Sig from its parent 33. /Fields lists
             // the parent while /Annots lists the kid, so the audit has to go up one /Parent to
             // tell what the annotation is.
             p.object(33, "<< /FT /Sig /T (Parent) /Kids [34 0 R] >>")
                 .object(34, "<< /Type /Annot /Subtype /Widget /Parent 33 0 R /Rect [0 0 0 0] >>")
                 .object(3, plain.page(" 34 0 R"))
                 .object(5, plain.acroForm(" 33 0 R"));
         },
         allowed,
         {3, 5, 33, 34}},

        // A signature value inside an object stream frames nothing in the file.
        {"signature widget whose value is packed in an object stream",
         [](TestPDF& p) {
             p.xref(TestPDF::XRefForm::stream)
                 .packedObject(10, signatureValue)
                 .object(11, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Packed) /V 10 0 R "
                             "/Rect [0 0 0 0] /P 3 0 R >>")
                 .object(3, plain.page(" 11 0 R"));
         },
         disallowed,
         {3, 10, 11},
         false},

        // Fields.
        {"empty signature field signed",
         [](TestPDF& p) {
             p.object(10, signatureValue)
                 .stream(12, "/Type /XObject /Subtype /Form /BBox [0 0 0 0]", {})
                 .object(6, Document::signatureField(" /V 10 0 R /AP << /N 12 0 R >> /AS /N"));
         },
         allowed,
         {6, 10, 12}},
        {"empty signature field renamed",
         [](TestPDF& p) {
             // The text matches signatureField() in all but /T, so the new name alone decides.
             p.object(6, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Other) /Rect [0 0 0 0] "
                         "/P 3 0 R /F 132 >>");
         },
         disallowed,
         {6}},
        {"text field made read-only",
         [](TestPDF& p) { p.object(9, Document::textField("5")); },
         allowed,
         {9}},
        {"text field flag other than read-only",
         [](TestPDF& p) { p.object(9, Document::textField("6")); },
         disallowed,
         {9}},
        {"document information and XMP",
         [&](TestPDF& p) {
             p.object(7, "<< /Producer (Other) /ModDate (D:20260101000000Z) >>")
                 .stream(8, "/Type /Metadata /Subtype /XML", content("<x:xmpmeta>2</x:xmpmeta>"));
         },
         allowed,
         {7, 8}},
        {"content stream rewritten",
         [&](TestPDF& p) { p.stream(4, "", content("BT /F1 12 Tf 72 700 Td (Paid) Tj ET")); },
         disallowed,
         {4}},
        {"content stream rewritten unchanged",
         [&](TestPDF& p) {
             // The stream and the field get new places in the file with the content they had, so a
             // new offset is no change in itself.
             p.stream(4, "", content("BT /F1 12 Tf 72 700 Td (Hello) Tj ET"))
                 .object(9, Document::textField());
         },
         allowed,
         {4, 9}},

        // What the audit cannot read.
        {"page-tree cycle",
         [](TestPDF& p) { p.object(9, Document::textField("5")); },
         undetermined,
         {9},
         false,
         {},
         [](const Document& d) {
             // Node 2 lists itself as a kid. The update alone, which sets the read-only bit, would
             // be allowed, so the undetermined verdict comes from the walk over the page tree.
             return d.base("<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>");
         }},
        // The same page listed twice is walked once.
        {"a page twice in /Kids",
         [](TestPDF& p) { p.object(9, Document::textField("5")); },
         allowed,
         {9},
         false,
         {},
         [](const Document& d) {
             return d.base("<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>");
         }},
        {"direct dictionary in /Annots",
         [](TestPDF& p) { p.object(3, plain.page(" << /Subtype /Text /Rect [0 0 9 9] >>")); },
         undetermined,
         {3},
         false},
        {"added annotation missing from the cross-reference data",
         [](TestPDF& p) { p.object(3, plain.page(" 40 0 R")); },
         undetermined,
         {3},
         false},
        {"later trailer without /Root",
         [](TestPDF& p) { p.object(7, "<< /Producer (Other) >>").trailer("/Info 7 0 R"); },
         undetermined,
         {7},
         false},

        // The walk runs to its end: a disallowed change decides wherever it is, and what could
        // not be read decides only when nothing else does.
        {"a disallowed change before an unreadable object",
         [&](TestPDF& p) { p.stream(4, "", content("BT ET")).object(9, "<< /Ff (4"); },
         disallowed,
         {4, 9},
         false},
        {"an unreadable object before a disallowed change",
         [](TestPDF& p) { p.object(4, "[1 2").object(9, Document::textField("6")); },
         disallowed,
         {4, 9},
         false},
        {"an unreadable object before an allowed change",
         [](TestPDF& p) { p.object(4, "[1 2").object(9, Document::textField("5")); },
         undetermined,
         {4, 9},
         false},
        {"an unreadable page before a disallowed change",
         [](TestPDF& p) { p.object(3, "<< /Type /Page (").object(9, Document::textField("6")); },
         disallowed,
         {3, 9},
         false},

        // Object streams.
        {"object moved into an object stream is compared",
         [](TestPDF& p) {
             p.xref(TestPDF::XRefForm::stream).packedObject(9, Document::textField("6"));
         },
         disallowed,
         {9}},
        {"object moved into an object stream unchanged",
         [](TestPDF& p) {
             p.xref(TestPDF::XRefForm::hybrid)
                 .packedObject(9, Document::textField())
                 .packedObject(6, Document::signatureField());
         },
         allowed,
         {6, 9}},
        {"member of an object stream that did not move is skipped",
         [](TestPDF& p) { p.xref(TestPDF::XRefForm::stream).object(7, "<< /Producer (Other) >>"); },
         allowed,
         {7},
         false,
         {},
         [](const Document& d) {
             // The array [1 2 is never closed and cannot be read, but it was there before and
             // stays at its place, so the update to 7 is judged without it.
             auto pdf = d.base();
             pdf.xref(TestPDF::XRefForm::stream).packedObject(40, "[1 2");
             return pdf;
         }},
        {"the same unreadable member at a new place is compared",
         [](TestPDF& p) { p.xref(TestPDF::XRefForm::stream).packedObject(40, "[1 2"); },
         undetermined,
         {40},
         false,
         {},
         [](const Document& d) {
             // The update writes the same broken text again, in a new object stream. The new place
             // forces a comparison, and an object that cannot be read leaves the verdict open.
             auto pdf = d.base();
             pdf.xref(TestPDF::XRefForm::stream).packedObject(40, "[1 2");
             return pdf;
         }},
    };
    for (const auto& c : cases)
        check(c);
}

// An object the update frees reads as null: a page's content stream deleted is a change no signer
// makes; the document information deleted is one a signer may make. An annotation the update adds
// to a page but lists as free is missing from the cross-reference data.
TEST(RevisionAudit, DeletedObjects)
{
    using enum Verdict;
    // relocates is empty for the first two because relocatedByQpdf() goes through the numbers qpdf
    // lists for the whole file, and a freed object is not among them.
    const Case cases[] = {
        {"content stream deleted", [](TestPDF& p) { p.freeObject(4); }, disallowed, {}},
        {"document information deleted", [](TestPDF& p) { p.freeObject(7); }, allowed, {}},
        {"added annotation listed as free",
         [](TestPDF& p) { p.object(3, plain.page(" 40 0 R")).freeObject(40); },
         undetermined,
         {3},
         false},
    };
    for (const auto& c : cases)
        check(c);
}

// A certification's /P, and the /P of a field lock a signature of the revision carries, narrow
// what later revisions may change; a lock on a field nobody signed narrows nothing.
TEST(RevisionAudit, CertificationAndLocksNarrowTheChanges)
{
    using enum Verdict;
    // The byte range [0 1 2 3] is not the text withFramedByteRanges() looks for, so audit() leaves
    // it as written. p is either empty or a whole /P entry, with or without /Action before it in
    // the method's own parameters, and brings its leading space along.
    const auto transform = [](const std::string& method, const std::string& p) {
        return "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange "
               "[0 1 2 3] /Contents <00> /Reference [<< /Type /SigRef /TransformMethod /" +
               method + " /TransformParams << /Type /TransformParams" + p + " /V /1.2 >> >>] >>";
    };
    // Document repeats this in each catalog it writes, so a later signing that rewrites the
    // catalog keeps the certification instead of dropping /Perms.
    const std::string certified = " /Perms << /DocMDP 40 0 R >>";
    // Only the four characters of /Sig are replaced, so the space after them stays. The
    // placeholder byte range is untouched, and audit() still frames the time stamp as it does a
    // signature.
    const auto timeStamp =
        std::string(signatureValue).replace(signatureValue.find("/Sig "), 4, "/DocTimeStamp");
    const std::string stamp = "<< /Type /Annot /Subtype /Stamp /Rect [10 10 50 50] /AP << /N "
                              "12 0 R >> >>";
    struct Row {
        std::string name;
        std::string catalogEntries;
        // Object 40 and what else the signed revision holds.
        std::function<void(TestPDF&, const Document&)> signedRevision;
        std::function<void(TestPDF&, const Document&)> update;
        Verdict expected;
    };
    // p is captured by copy because it is a parameter of a call that is over when the row runs;
    // transform, captured by reference, lives as long as the test.
    const auto certification = [&](const std::string& p) {
        return [&, p](TestPDF& pdf, const Document&) { pdf.object(40, transform("DocMDP", p)); };
    };
    const auto signing = [](TestPDF& pdf, const Document& d) { d.sign(pdf); };
    const auto stamping = [&](TestPDF& pdf, const Document& d) {
        d.sign(pdf, false, "", timeStamp);
        pdf.object(7, "<< /Producer (Other) /ModDate (D:20260101000000Z) >>")
            .stream(8, "/Type /Metadata /Subtype /XML",
                    TestPDF::bytesOf("<x:xmpmeta>2</x:xmpmeta>"));
    };
    const auto lockedBy = [&](const std::string& p) {
        return [&, p](TestPDF& pdf, const Document&) {
            // The lock counts because field 6 carries the signature 40 as its /V; the last row
            // puts a lock on the same field without a /V and the signing is allowed.
            pdf.object(40, transform("FieldMDP", " /Action /All" + p))
                .object(6, Document::signatureField(" /V 40 0 R"));
        };
    };
    // The rows go from strict to loose: /P 1 lets a time stamp through but no signature, /P 2 adds
    // signing but neither a stamp nor a read-only field, /P 3 the read-only field too. Without /P
    // a certification lets a signature through as /P 2 does, and so does a field lock.
    const std::vector<Row> rows{
        {"/P 1, then a signature", certified, certification(" /P 1"), signing, disallowed},
        {"/P 1, then a time stamp with information and XMP", certified, certification(" /P 1"),
         stamping, allowed},
        {"/P 1, then an empty field signed", certified, certification(" /P 1"),
         [](TestPDF& pdf, const Document&) {
             pdf.object(10, signatureValue).object(6, Document::signatureField(" /V 10 0 R"));
         },
         disallowed},
        {"/P 2, then a signature", certified, certification(" /P 2"), signing, allowed},
        {"no /P, then a signature", certified, certification(""), signing, allowed},
        {"/P 2, then a stamp showing the new signature", certified, certification(" /P 2"),
         [&](TestPDF& pdf, const Document& d) {
             d.sign(pdf, false, " 31 0 R");
             pdf.object(31, stamp);
         },
         disallowed},
        {"/P 2, then a text field made read-only", certified, certification(" /P 2"),
         [](TestPDF& pdf, const Document&) { pdf.object(9, Document::textField("5")); },
         disallowed},
        {"/P 3, then a text field made read-only", certified, certification(" /P 3"),
         [](TestPDF& pdf, const Document&) { pdf.object(9, Document::textField("5")); }, allowed},
        {"field lock /P 1, then a signature", "", lockedBy(" /P 1"), signing, disallowed},
        {"field lock without /P, then a signature", "", lockedBy(""), signing, allowed},
        {"lock of a field nobody signed", "",
         [](TestPDF& pdf, const Document&) {
             pdf.object(6, Document::signatureField(" /Lock << /Type /SigFieldLock /Action /All "
                                                    "/P 1 >>"));
         },
         signing, allowed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Document document({}, row.catalogEntries);
        auto pdf = document.base();
        // The file has three revisions: the base, one with the certification or lock, and the
        // update under test. The signed end is therefore revisionEnds[1]; the first entry would
        // make object 40 part of the audited change.
        pdf.update();
        row.signedRevision(pdf, document);
        pdf.update();
        row.update(pdf, document);
        const auto file = pdf.build();
        EXPECT_EQ(audit(file.bytes, file.revisionEnds[1]).verdict, row.expected);
    }
}
