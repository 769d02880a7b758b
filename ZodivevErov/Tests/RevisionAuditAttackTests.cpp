// Updates an attacker appends to a signed document so that viewers show other text than was
// signed, and the updates signers and time-stamping services really make. Each attack row is
// made real by poppler: pdftotext of the attacked file shows the altered text. Our integrity for
// the first signature must then not be valid, while every legitimate row stays valid.
#include "ZodivevErov/DSSAppender.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

#include "Support/PopplerText.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/SignedUpdates.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestSignedPDF.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ZodivevErov;
using namespace TestSupport;
using namespace TestSupport::SignedUpdates;
using SignatureInspector::Integrity;
using SignatureInspector::QualificationVerdict;

namespace {

// One finished file, with its later updates already appended, and the integrity expected of its
// first signature.
struct Row {
    std::string name;
    Bytes file;
    Integrity expected;
    // pdftotext shows the altered text: the attack is real.
    bool popplerWitness = false;
};

// Inspects the file and judges the first signature, then holds the row to the stronger rule for
// its kind: a changed file must also have an invalid verdict, and a valid one must have no later
// signature that fails.
void check(const Row& row)
{
    SCOPED_TRACE(row.name);
    const auto report = SignatureInspector::inspect(std::make_shared<const Bytes>(row.file));
    // Stops here on an empty report, since front() below needs an entry.
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.front().integrity(), row.expected);
    if (row.expected != Integrity::valid) {
        EXPECT_EQ(report.front().verdict(), QualificationVerdict::invalid);
    }
    // Time stamps and second signatures count too, so a legitimate row cannot pass on its first
    // signature alone.
    if (row.expected == Integrity::valid) {
        for (const auto& later : report)
            EXPECT_EQ(later.integrity(), Integrity::valid);
    }
    if (!row.popplerWitness) return;
    const auto text = popplerText(row.file);
    // Without text from poppler the witness is left out; the integrity checks above have run by
    // then.
    if (!text) return;
    // Looks for the altered amount only, so the layout of the extracted text does not matter.
    EXPECT_NE(text->find(alteredAmount), std::string::npos) << *text;
}

} // namespace

// The updates here write a new version of an object that the signed file already has. A reader
// takes the newest version of a number, so the page changes although no signed byte does.
TEST(RevisionAuditAttack, ShadowReplace)
{
    // Object 4 is the content stream that the page draws. It is rewritten after signing, with the
    // signed file's own entries where a row needs them.
    const auto replaceContent = [](const Base& base, const std::string& extraEntries) {
        return updated(signedDocument(base), [&](TestPDF& pdf) {
            pdf.stream(4, extraEntries, TestPDF::bytesOf(contentShowing(alteredText)));
        });
    };
    // The signed stream carries the same /Type as its later version, so the type is no change in
    // itself and only the drawn text differs.
    const auto typed = [](const std::string& type) {
        Base base;
        base.contentEntries = "/Type /" + type;
        return base;
    };
    // In the first rows the stream looks like something that may change: by its /Type, or because
    // /Info or the catalog's /Metadata names it. The page draws it as well, and that use must win.
    // With /Metadata 4 0 R, for example, object 4 is both the XMP and the page's content, so its
    // change counts.
    const std::vector<Row> rows{
        {"content stream typed /Metadata", replaceContent(typed("Metadata"), "/Type /Metadata"),
         Integrity::changedLater, true},
        {"content stream typed /DSS", replaceContent(typed("DSS"), "/Type /DSS"),
         Integrity::changedLater, true},
        {"content stream named by /Info", replaceContent({.info = "4 0 R"}, ""),
         Integrity::changedLater, true},
        {"content stream named by the catalog's /Metadata",
         replaceContent({.catalogEntries = " /Metadata 4 0 R"}, ""), Integrity::changedLater, true},
        {"font named by /Info",
         updated(signedDocument({.info = "5 0 R"}),
                 [](TestPDF& pdf) {
                     // Courier changes how the page looks but not its characters. The extracted
                     // text stays the same, so this row has no poppler witness.
                     pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
                 }),
         Integrity::changedLater},
        // A /Type gives no role: a stream typed /Metadata is free to change where nothing
        // reaches it, and fixed where a page draws it.
        {"stray /Type /Metadata stream",
         updated(signedDocument({.more =
                                     [](TestPDF& pdf) {
                                         // Object 9 is put into the signed file with nothing
                                         // referring to it, so its later change cannot reach a
                                         // page.
                                         pdf.stream(9, "/Type /Metadata /Subtype /XML",
                                                    TestPDF::bytesOf("<x/>"));
                                     }}),
                 [](TestPDF& pdf) {
                     pdf.stream(9, "/Type /Metadata /Subtype /XML", TestPDF::bytesOf("<y/>"));
                 }),
         Integrity::valid},
        // The document information and the catalog's XMP stay free to change.
        {"information and XMP rewritten",
         updated(signedDocument({.catalogEntries = " /Metadata 9 0 R",
                                 .more =
                                     [](TestPDF& pdf) {
                                         pdf.stream(9, "/Type /Metadata /Subtype /XML",
                                                    TestPDF::bytesOf("<x/>"));
                                     }}),
                 [](TestPDF& pdf) {
                     // Objects 8 and 9 are the document information and the XMP. No page draws
                     // them, and so both may be rewritten in one update.
                     pdf.object(8, "<< /Title (Invoice) /ModDate (D:20260101000000Z) >>")
                         .stream(9, "/Type /Metadata /Subtype /XML", TestPDF::bytesOf("<y/>"));
                 }),
         Integrity::valid},
    };
    for (const auto& row : rows)
        check(row);
}

// Here the signed file refers to a number that has no object yet. PDF reads such a reference as
// null, so the page shows nothing for it until an update defines the number and fills the gap.
TEST(RevisionAuditAttack, ShadowHide)
{
    // Signs the base with its gap and then lets `edit` define the missing object.
    const auto defined = [](const Base& base, const std::function<void(TestPDF&)>& edit) {
        return updated(signedDocument(base), edit);
    };
    const std::vector<Row> rows{
        {"dangling /Contents entry",
         defined({.pageEntries = "/Resources << /Font << /F1 5 0 R >> >> /Contents [4 0 R 30 0 R]"},
                 [](TestPDF& pdf) {
                     // Object 30 comes after 4 in /Contents and so is drawn on top: a white box
                     // over the whole 612 by 792 page hides the signed text, and the altered text
                     // follows in black.
                     pdf.stream(30, "",
                                TestPDF::bytesOf("1 1 1 rg 0 0 612 792 re f 0 0 0 rg " +
                                                 contentShowing(alteredText)));
                 }),
         Integrity::changedLater, true},
        {"dangling XObject",
         defined({.pageEntries = "/Resources << /Font << /F1 5 0 R >> /XObject << /X1 30 0 R >> >> "
                                 "/Contents [4 0 R 31 0 R]",
                  .more = [](TestPDF& pdf) { pdf.stream(31, "", TestPDF::bytesOf("/X1 Do")); }},
                 [](TestPDF& pdf) {
                     // The call /X1 Do stands in stream 31, which is signed. Only the form it
                     // names was missing, so defining 30 is enough to put the altered text on the
                     // page.
                     pdf.stream(30,
                                "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources "
                                "<< /Font << /F1 5 0 R >> >>",
                                TestPDF::bytesOf(contentShowing(alteredText)));
                 }),
         Integrity::changedLater, true},
        // A new number nothing signed refers to is a new object.
        {"unreferenced new object",
         defined({}, [](TestPDF& pdf) { pdf.object(20, "<< /Unrelated true >>"); }),
         Integrity::valid},
    };
    for (const auto& row : rows)
        check(row);
}

// One object that does not read (a rewritten /Info numbered below the page) must not turn a
// changed page into "could not be checked".
TEST(RevisionAuditAttack, UnreadableObjectBesideAChangedPage)
{
    // /Info is object 2 and the page object 4, so a walk in order of number meets the unreadable
    // object first. Keep that order when changing the base, or the case loses its point.
    const auto base = [](TestPDF& pdf) {
        pdf.object(1, "<< /Type /Catalog /Pages 3 0 R >>")
            .object(2, "<< /Title (Invoice) >>")
            .object(3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>")
            .object(4, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Resources << /Font "
                       "<< /F1 6 0 R >> >> /Contents 5 0 R >>")
            .stream(5, "", TestPDF::bytesOf(contentShowing(signedText)))
            .object(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
            .trailer("/Root 1 0 R /Info 2 0 R");
    };
    TestPDF pdf;
    base(pdf);
    const auto signed1 = appendSignature(pdf.build().bytes).bytes;
    check({"unparsable /Info beside a changed page",
           updated(signed1,
                   [](TestPDF& update) {
                       // The string and the dictionary are never closed, so the new version of
                       // object 2 cannot be parsed.
                       update.object(2, "<< /Title (")
                           .stream(9, "", TestPDF::bytesOf(contentShowing(alteredText)));
                       // The page itself is rewritten to draw the new stream 9. This change must
                       // decide the result, although object 2 fails to read in the same update.
                       update.object(4,
                                     "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] "
                                     "/Resources << /Font << /F1 6 0 R >> >> /Contents 9 0 R >>");
                   }),
           Integrity::changedLater, true});
}

// The page is rewritten here so that an entry points to a different number. What counts is what
// the new target holds: an equal object under another number is no change, and a different one is.
TEST(RevisionAuditAttack, MovedObjects)
{
    // Puts /Resources into an object of its own, so that the reference can be moved without
    // touching the font.
    const Base indirectResources{
        .pageEntries = "/Resources 6 0 R /Contents 4 0 R",
        .more = [](TestPDF& pdf) { pdf.object(6, "<< /Font << /F1 5 0 R >> >>"); }};
    // Repeats the other entries of the signed page as they were, so that the entries passed in are
    // the only difference.
    const auto page = [](const std::string& entries) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + entries + " >>";
    };
    const std::vector<Row> rows{
        {"/Contents moved to a stream with other bytes",
         updated(signedDocument(),
                 [&](TestPDF& pdf) {
                     // Object 4 keeps its signed bytes and is simply no longer used. Comparing the
                     // old objects alone would find no change.
                     pdf.stream(12, "", TestPDF::bytesOf(contentShowing(alteredText)))
                         .object(3,
                                 page("/Resources << /Font << /F1 5 0 R >> >> /Contents 12 0 R"));
                 }),
         Integrity::changedLater, true},
        {"/Contents moved to an equal stream",
         updated(signedDocument(),
                 [&](TestPDF& pdf) {
                     // The same drawing under a new number: the page looks as it did, so the
                     // signature stays valid.
                     pdf.stream(12, "", TestPDF::bytesOf(contentShowing(signedText)))
                         .object(3,
                                 page("/Resources << /Font << /F1 5 0 R >> >> /Contents 12 0 R"));
                 }),
         Integrity::valid},
        {"/Resources moved to an equal dictionary",
         updated(signedDocument(indirectResources),
                 [&](TestPDF& pdf) {
                     pdf.object(12, "<< /Font << /F1 5 0 R >> >>")
                         .object(3, page("/Resources 12 0 R /Contents 4 0 R"));
                 }),
         Integrity::valid},
        {"/Resources moved to another font",
         updated(signedDocument(indirectResources),
                 [&](TestPDF& pdf) {
                     // The moved dictionary differs only in pointing to font 13, so the comparison
                     // must follow references beyond the object it starts from. The characters
                     // stay the same, hence no witness.
                     pdf.object(12, "<< /Font << /F1 13 0 R >> >>")
                         .object(13, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>")
                         .object(3, page("/Resources 12 0 R /Contents 4 0 R"));
                 }),
         Integrity::changedLater},
    };
    for (const auto& row : rows)
        check(row);
}

// What signers and time-stamping services append after a signature.
TEST(RevisionAuditAttack, LegitimateUpdatesStayValid)
{
    const auto& identities = cmsTestIdentities();
    // Appends a document security store with two certificates and the last two lists left empty.
    const auto withStore = [&](const Bytes& file) {
        return DSSAppender::appendDSS(std::make_shared<const Bytes>(file),
                                      {identities.rsa.der, identities.ca.der}, {}, {});
    };
    // Signs once, then adds a store and a time stamp twice over. The file ends with one signature,
    // two stores and two time stamps.
    const auto longTerm = [&](const Bytes& base) {
        auto file = appendSignature(base).bytes;
        for (int round = 0; round < 2; ++round) {
            // The store goes in before the time stamp, so that each stamp covers the store of its
            // round.
            file = withStore(file);
            file = appendSignature(file, {.kind = SignatureKind::documentTimeStamp}).bytes;
        }
        return file;
    };
    // The empty field has to exist before the first signature. Signing into it later then fills a
    // field that was already part of the signed file.
    const auto signedField = appendSignature(unsignedPDF({.emptySignatureField = "Second"})).bytes;
    // The rows vary what surrounds the same kinds of update. Cross-reference streams replace the
    // classic tables, "abc" moves the header away from byte 0, and a page listed twice among the
    // kids is reached twice by a walk over the page tree.
    std::vector<Row> rows{
        {"long-term rounds, classic tables", longTerm(document({})), Integrity::valid},
        {"long-term rounds, cross-reference streams",
         longTerm(document({.form = TestPDF::XRefForm::stream})), Integrity::valid},
        {"three bytes before the header, signed and updated",
         withStore(appendSignature(TestPDF::withPrefix(document({}), "abc")).bytes),
         Integrity::valid},
        {"second signature into a prepared field",
         appendSignature(signedField, {.field = "Second"}).bytes, Integrity::valid},
        {"kid listed twice, signed and updated",
         withStore(signedDocument({.kids = "[3 0 R 3 0 R]"})), Integrity::valid},
        {"form filled before signing",
         signedDocument({.pageEntries = "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R "
                                        "/Annots [9 0 R]",
                         .catalogEntries = " /AcroForm << /Fields [9 0 R] >>",
                         .more =
                             [](TestPDF& pdf) {
                                 // The value is in the file before it is signed, so it belongs to
                                 // the signed state and is no later change.
                                 pdf.object(9, "<< /Type /Annot /Subtype /Widget /FT /Tx /T "
                                               "(Amount) /V (100) /Rect [0 0 0 0] /P 3 0 R >>");
                             }}),
         Integrity::valid},
    };
    for (const auto& row : rows)
        check(row);
}

// A certification (/Perms /DocMDP) or a signature's field lock narrows what may follow it.
TEST(RevisionAuditAttack, CertificationAndLocks)
{
    // The first signature of these bases is object 9.
    const auto docMDP = [&](const std::string& p) {
        // `p` is the permission level written into the signature's reference: 1 permits no changes
        // to the document, 2 permits filling in forms and signing.
        return SignatureSpec{.extraEntries = reference("DocMDP", " /P " + p)};
    };
    // Names object 9 before it exists; the first signature then takes that number. An object added
    // to these bases would shift it and leave /Perms pointing elsewhere.
    const std::string perms = " /Perms << /DocMDP 9 0 R >>";
    // A base with an empty field "Second" as object 7, listed both in the form and on the page.
    // Rows pass in `perms` to certify the document or an empty string to leave it uncertified.
    const auto withField = [](const std::string& catalogEntries) {
        return Base{.pageEntries =
                        "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R /Annots [7 0 R]",
                    .catalogEntries = " /AcroForm 6 0 R" + catalogEntries,
                    .more = [](TestPDF& pdf) {
                        pdf.object(6, "<< /Fields [7 0 R] /SigFlags 3 >>")
                            .object(7, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Second) /F "
                                       "132 /Rect [0 0 0 0] /P 3 0 R >>");
                    }};
    };
    const auto certifiedP1 =
        appendSignature(document({.catalogEntries = perms}), docMDP("1")).bytes;
    // Object 6 is the XMP in this base, so that infoAndXMP can rewrite it after the certification.
    const auto withMetadata =
        Base{.catalogEntries = " /Metadata 6 0 R" + perms, .more = [](TestPDF& pdf) {
                 pdf.stream(6, "/Type /Metadata /Subtype /XML", TestPDF::bytesOf("<x/>"));
             }};
    const auto infoAndXMP = [](TestPDF& pdf) {
        pdf.object(8, "<< /Title (Invoice) /ModDate (D:20260101000000Z) >>")
            .stream(6, "/Type /Metadata /Subtype /XML", TestPDF::bytesOf("<y/>"));
    };
    const auto& identities = cmsTestIdentities();
    // Built from the inside out: certified with /P 1, then the information and XMP rewritten, then
    // the store appended, and the time stamp last, so that it covers all of them.
    const auto p1LongTerm = appendSignature(
        DSSAppender::appendDSS(
            std::make_shared<const Bytes>(
                updated(appendSignature(document(withMetadata), docMDP("1")).bytes, infoAndXMP)),
            {identities.rsa.der}, {}, {}),
        {.kind = SignatureKind::documentTimeStamp});
    // The first two rows add a plain second signature, which is valid elsewhere in these tests and
    // fails only because /P 1 forbids it, set by a certification or by a field lock. Under the
    // same /P 1 a store and a time stamp remain allowed. A prepared field may be signed under /P
    // 2, and also under a lock on all fields that sets no /P.
    const std::vector<Row> rows{
        {"/P 1, then an approval signature", appendSignature(certifiedP1).bytes,
         Integrity::changedLater},
        {"field lock /P 1, then a second signature",
         appendSignature(appendSignature(document({}), {.extraEntries = reference(
                                                            "FieldMDP", " /Action /All /P 1")})
                             .bytes)
             .bytes,
         Integrity::changedLater},
        {"/P 1, then the store, information, XMP and a time stamp", p1LongTerm.bytes,
         Integrity::valid},
        {"/P 2, then a signature into a prepared field",
         appendSignature(appendSignature(document(withField(perms)), docMDP("2")).bytes,
                         {.field = "Second"})
             .bytes,
         Integrity::valid},
        {"field lock on everything, then the prepared field signed",
         appendSignature(appendSignature(document(withField("")),
                                         {.extraEntries = reference("FieldMDP", " /Action /All")})
                             .bytes,
                         {.field = "Second"})
             .bytes,
         Integrity::valid},
    };
    for (const auto& row : rows)
        check(row);
}

// A signature field whose widget is a kid of its own: signing the field later gives the kid a
// new appearance, as a field that is its own widget takes one, and nothing more.
TEST(RevisionAuditAttack, SignedLaterWidgetKid)
{
    // Field "Second" (6) with its widget kid 7 and the text field "Amount" (9) with its widget
    // kid 10, both widgets on the page; the first signature is object 11.
    const std::string widget = "/Type /Annot /Subtype /Widget /P 3 0 R /F 4";
    // The signed place of the signature's widget. The valid rows keep it, and one row below
    // changes nothing but this and the appearance.
    const std::string kidRect = "[400 10 550 60]";
    // The returned Base holds a lambda that refers to `widget` and `kidRect`, so both must outlive
    // its use. Field and widget are separate objects here, tied together by /Kids and /Parent.
    const auto form = [&](const std::string& catalogEntries) {
        return Base{.pageEntries = "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R "
                                   "/Annots [7 0 R 10 0 R]",
                    .catalogEntries = " /AcroForm << /Fields [6 0 R 9 0 R] >>" + catalogEntries,
                    .more = [&](TestPDF& pdf) {
                        pdf.object(6, "<< /FT /Sig /T (Second) /Kids [7 0 R] >>")
                            .object(7, "<< " + widget + " /Parent 6 0 R /Rect " + kidRect + " >>")
                            .object(9, "<< /FT /Tx /T (Amount) /Kids [10 0 R] >>")
                            .object(10,
                                    "<< " + widget + " /Parent 9 0 R /Rect [72 690 400 730] >>");
                    }};
    };
    // Widget n, under `parent` at `rect`, given the appearance 40 that draws `content`.
    const auto shown = [&](std::int64_t n, const std::string& parent, const std::string& rect,
                           const std::string& content, const std::string& more = "") {
        // Captures by copy, because the function runs after the arguments of `shown` are gone.
        return [=](TestPDF& pdf) {
            // Writes the widget again with its signed entries plus /AP. A row that passes the
            // signed parent and rectangle therefore changes the appearance alone.
            pdf.object(n, "<< " + widget + " /Parent " + parent + " /Rect " + rect +
                              " /AP << /N 40 0 R >>" + more + " >>")
                .stream(40,
                        "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font "
                        "<< /F1 5 0 R >> >>",
                        TestPDF::bytesOf(content));
        };
    };
    // A signature into "Second" whose update also writes what `edit` writes.
    const auto signedInto = [](const Bytes& file,
                               const std::function<void(TestPDF&, std::int64_t)>& edit) {
        // The edit goes into the same update as the signature, so the new appearance and the
        // field's value arrive together. The number handed to `edit` is that of the signature
        // value.
        return appendSignature(file, {.field = "Second", .alongside = edit}).bytes;
    };
    // Adapts an edit that has no use for the signature's number.
    const auto ignoringNumber = [](const std::function<void(TestPDF&)>& edit) {
        return [=](TestPDF& pdf, std::int64_t) { edit(pdf); };
    };
    const auto signed1 = signedDocument(form(""));
    // The field "Second" is signed first here and another signature follows, so the first report
    // entry is that of "Second" itself.
    const auto signedAfterField =
        appendSignature(appendSignature(document(form("")), {.field = "Second"}).bytes).bytes;
    // The certification is object 11 in this base, since the form takes the numbers up to 10.
    const auto certifiedP2 = appendSignature(document(form(" /Perms << /DocMDP 11 0 R >>")),
                                             {.extraEntries = reference("DocMDP", " /P 2")})
                                 .bytes;
    // Three appearances: `cover` hides what lies under it and shows the altered text, `box` only
    // paints, and `signature` is an ordinary signature text. `box` adds no characters, so its rows
    // have no poppler witness.
    const auto cover = "1 1 1 rg 0 0 612 792 re f 0 g " + contentShowing(alteredText);
    const std::string box = "1 1 1 rg 0 0 612 792 re f";
    const std::string signature = "BT /F1 10 Tf 2 10 Td (B. Signer) Tj ET";
    // A new appearance is accepted only when the update also signs the field for the first time
    // and the widget keeps its place and its parent. Each failing row breaks one of these: no
    // signature in the update, another rectangle, another parent, a text field, or a field that
    // was signed before.
    const std::vector<Row> rows{
        {"signed later, its kid showing the signature",
         signedInto(signed1, ignoringNumber(shown(7, "6 0 R", kidRect, signature))),
         Integrity::valid},
        {"certified /P 2, then signed, its kid showing the signature",
         signedInto(certifiedP2, ignoringNumber(shown(7, "6 0 R", kidRect, signature))),
         Integrity::valid},
        // An empty field shows nothing: a box over the page is drawn as well.
        {"still unsigned, its kid painting a box",
         updated(signed1, shown(7, "6 0 R", kidRect, box)), Integrity::changedLater},
        // Without an appearance the kid showed mupdf's placeholder: one that shows nothing
        // takes it away.
        {"still unsigned, its kid showing nothing",
         updated(signed1, shown(7, "6 0 R", kidRect, "q Q")), Integrity::changedLater},
        {"still unsigned, its kid drawing text",
         updated(signed1, shown(7, "6 0 R", kidRect, cover)), Integrity::changedLater, true},
        {"signed later, its kid moved over the page",
         signedInto(signed1, ignoringNumber(shown(7, "6 0 R", "[0 0 612 792]", cover))),
         Integrity::changedLater, true},
        {"signed later, its kid handed to another field",
         signedInto(signed1,
                    [&](TestPDF& pdf, std::int64_t value) {
                        // The widget now belongs to a new field, 41, that carries the very
                        // signature value of this update. It thus looks like the kid of a field
                        // being signed, but its parent was 6 when the file was signed.
                        shown(7, "41 0 R", kidRect, cover)(pdf);
                        pdf.object(41, "<< /FT /Sig /T (Third) /V " + std::to_string(value) +
                                           " 0 R /Kids [7 0 R] >>");
                    }),
         Integrity::changedLater, true},
        {"a text field's kid painting a box",
         updated(signed1, shown(10, "9 0 R", "[72 690 400 730]", box)), Integrity::changedLater},
        // A signature that covers the new appearance does not make the earlier one's own
        // widget free to change.
        {"signed before, its kid showing a later signature",
         appendSignature(signedAfterField, {.alongside =
                                                [&](TestPDF& pdf, std::int64_t value) {
                                                    // The widget gets a /V that names the newest
                                                    // signature, although its own field "Second" took
                                                    // its value in the first one. Its appearance was
                                                    // settled then, so the change counts against that
                                                    // first signature.
                                                    shown(7, "6 0 R", kidRect, cover,
                                                          " /V " + std::to_string(value) +
                                                              " 0 R")(pdf);
                                                }})
             .bytes,
         Integrity::changedLater, true},
    };
    for (const auto& row : rows)
        check(row);
}
