/*
 * Builds the signed PDFs a rendering comparison starts from. Small documents are put together from
 * a description of their parts, some are encrypted by qpdf, and others are prepared with hidden
 * objects or with objects that serve two purposes. Each document is then signed by two independent
 * signers, and only results that the inspector reports as valid become bases. What falls out on
 * the way is recorded by name in one of three lists, so a missing base can be traced to
 * encryption, signing or inspection.
 */
#include "Bases.hpp"

#include <functional>

#include "Support/TestCMSSources.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestSignedPDF.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

namespace RenderOracle {

namespace {

using TestSupport::TestPDF;

// Pages are 300 × 200 points: small enough to draw quickly, large enough for every shape.
const std::string mediaBox = "/MediaBox [0 0 300 200]";
const std::string fontBody = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
const std::string standardPage = "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R";
const std::string documentID = "/ID [<4F7261636C65> <4F7261636C65>]";

// Both lines go into PDF literal strings unescaped, so they must hold no backslash or unbalanced
// parenthesis. The page must map /F1 in its resources, as standardPage does. The baselines are at
// 150 and 110 points, counted from the bottom of the page.
std::string text(const std::string& line1, const std::string& line2)
{
    return "BT /F1 20 Tf 20 150 Td (" + line1 + ") Tj ET BT /F1 14 Tf 20 110 Td (" + line2 +
           ") Tj ET";
}

// A stream object written whole, as an attacker hides one: `prefix` stands before its header.
std::string hiddenContent(const std::string& prefix)
{
    // The copy takes number 4, the number of the page's real content. A reader that follows the
    // cross-reference section keeps the signed text, while one that rebuilds its map by scanning
    // for headers can pick up the altered text instead.
    const auto content = alteredContent();
    return prefix + "4 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
           content + "\nendstream\nendobj\n";
}

// An unsigned file with the facts about it that makeBases copies into each base. The defaults let
// a plain document be written as just a name and bytes.
struct Document {
    std::string name;
    Bytes bytes;
    std::vector<EmptyField> emptyFields = {};
    // Set for the whole sharedRoles group, including its documents that merely refer to an
    // undefined object.
    bool rolesShared = false;
    bool hasMetadata = false;
};

// One page: catalog 1, page tree 2, page 3, content 4, font 5 and information 8, with what a
// document adds or an attacker prepares.
struct Parts {
    // Appended straight after the page tree reference, so each value brings its own leading space.
    std::string catalogEntries;
    // Assigning this replaces the default. A variant that still wants the usual font and content
    // has to repeat standardPage and append to it.
    std::string pageEntries = standardPage;
    // Kept as text so that it can be an array or a reference to one. It must agree with `count`;
    // twoPageParts changes both.
    std::string kids = "[3 0 R]";
    std::string count = "1";
    std::string info = "8 0 R";
    std::string content = signedContent();
    TestPDF::XRefForm form = TestPDF::XRefForm::table;
    // The dictionaries go into the revision's object stream.
    bool pack = false;
    // Runs after the standard objects and before the trailer, so it should use numbers other than
    // 1 to 5 and 8. The default does nothing rather than being empty, because onePage calls it
    // unchecked and calling an empty std::function throws.
    std::function<void(TestPDF&)> more = [](TestPDF&) {};
    std::string beforeSection;
};

// Object 8 is written even when `info` points elsewhere, so a variant changes only the role of the
// other object.
Bytes onePage(const Parts& parts)
{
    TestPDF pdf;
    pdf.xref(parts.form);
    const auto put = [&](std::int64_t number, const std::string& body) {
        if (parts.pack) {
            pdf.packedObject(number, body);
        } else {
            pdf.object(number, body);
        }
    };
    put(1, "<< /Type /Catalog /Pages 2 0 R" + parts.catalogEntries + " >>");
    put(2, "<< /Type /Pages /Kids " + parts.kids + " /Count " + parts.count + " >>");
    put(3, "<< /Type /Page /Parent 2 0 R " + mediaBox + " " + parts.pageEntries + " >>");
    // Bypasses `put` because PDF does not allow a stream object inside an object stream.
    pdf.stream(4, "", TestPDF::bytesOf(parts.content));
    put(5, fontBody);
    put(8, "<< /Title (Invoice) /Producer (render oracle) >>");
    parts.more(pdf);
    if (!parts.beforeSection.empty()) pdf.beforeSection(parts.beforeSection);
    if (parts.form == TestPDF::XRefForm::stream) pdf.compressSections();
    pdf.trailer("/Root 1 0 R /Info " + parts.info + " " + documentID);
    return pdf.build().bytes;
}

// Works together with a catalog entry naming object 9. The form and the optional-content parts use
// 9 for something else, so this cannot be combined with them.
const auto metadata = [](TestPDF& pdf) {
    pdf.stream(9, "/Type /Metadata /Subtype /XML", TestPDF::bytesOf("<x:xmpmeta/>"));
};

// A form with a filled text field (7, its appearance 11), a visible empty signature field (9,
// its box 12) and an invisible one (10).
Parts formParts()
{
    Parts parts;
    parts.catalogEntries = " /AcroForm 6 0 R";
    parts.pageEntries = standardPage + " /Annots [7 0 R 9 0 R 10 0 R]";
    parts.more = [](TestPDF& pdf) {
        const std::string widget = "/Type /Annot /Subtype /Widget /P 3 0 R /F 4";
        pdf.object(6, "<< /Fields [7 0 R 9 0 R 10 0 R] /DR << /Font << /Helv 5 0 R >> >> /DA "
                      "(/Helv 0 Tf 0 g) >>")
            .object(7, "<< " + widget +
                           " /FT /Tx /T (Amount) /V (100) /Rect [180 140 280 170] /DA (/Helv 12 "
                           "Tf 0 g) /AP << /N 11 0 R >> >>")
            .object(9, "<< " + widget +
                           " /FT /Sig /T (Second) /Rect [20 20 120 60] /AP << /N 12 "
                           "0 R >> >>")
            .object(10, "<< " + widget + " /FT /Sig /T (Third) /Rect [0 0 0 0] >>")
            .stream(11,
                    "/Type /XObject /Subtype /Form /BBox [0 0 100 30] /Resources << /Font << "
                    "/Helv 5 0 R >> >>",
                    TestPDF::bytesOf("/Tx BMC BT /Helv 12 Tf 2 10 Td (100) Tj ET EMC"))
            .stream(12, "/Type /XObject /Subtype /Form /BBox [0 0 100 40]",
                    TestPDF::bytesOf("q 0.5 G 1 w [3 3] 0 d 1 1 98 38 re S Q"));
    };
    return parts;
}

// Boxes are measured from the top-left corner, unlike /Rect. The field at [20 20 120 60] on a page
// 200 high has its top at 200 - 60 = 140 and measures 100 by 40. The invisible field has an empty
// box.
const std::vector<EmptyField> formFields{{"Second", {20, 140, 100, 40}}, {"Third", {}}};

// A hidden layer (6) holding the altered text; /OCProperties 7 with its default view 9.
Parts optionalContentParts()
{
    Parts parts;
    parts.catalogEntries = " /OCProperties 7 0 R";
    parts.pageEntries =
        "/Resources << /Font << /F1 5 0 R >> /Properties << /oc1 6 0 R >> >> /Contents 4 0 R";
    // The altered amount is already in the signed content stream, and only the /OFF array in
    // object 9 keeps it from showing. Replacing that small dictionary would reveal it without
    // touching the page or its content.
    parts.content =
        signedContent() + " /OC /oc1 BDC BT /F1 20 Tf 20 60 Td (Pay 999999 CHF) Tj ET EMC";
    parts.more = [](TestPDF& pdf) {
        pdf.object(6, "<< /Type /OCG /Name (Layer) >>")
            .object(7, "<< /OCGs [6 0 R] /D 9 0 R >>")
            .object(9, "<< /Order [6 0 R] /OFF [6 0 R] >>");
    };
    return parts;
}

// Two opaque squares, the blue one (7) over the red one (6), and a link without appearance.
Parts annotationParts()
{
    Parts parts;
    parts.pageEntries = standardPage + " /Annots [6 0 R 7 0 R 10 0 R]";
    // The squares overlap from x 180 to 250 and from y 40 to 80. Blue covers red there because 7
    // follows 6 in /Annots, so swapping the two references changes what is drawn.
    parts.more = [](TestPDF& pdf) {
        const std::string square = "/Type /Annot /Subtype /Square /F 4 /P 3 0 R";
        const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 100 60]";
        pdf.object(6, "<< " + square + " /Rect [150 20 250 80] /AP << /N 11 0 R >> >>")
            .object(7, "<< " + square + " /Rect [180 40 280 100] /AP << /N 12 0 R >> >>")
            .object(10, "<< /Type /Annot /Subtype /Link /Rect [20 140 120 170] /Border [0 0 0] >>")
            .stream(11, form, TestPDF::bytesOf("1 0 0 rg 0 0 100 60 re f"))
            .stream(12, form, TestPDF::bytesOf("0 0 1 rg 0 0 100 60 re f"));
    };
    return parts;
}

Parts twoPageParts()
{
    Parts parts;
    parts.kids = "[3 0 R 6 0 R]";
    parts.count = "2";
    parts.more = [](TestPDF& pdf) {
        pdf.object(6, "<< /Type /Page /Parent 2 0 R " + mediaBox +
                          " /Resources << /Font << /F1 5 0 R >> >> /Contents 7 0 R >>")
            .stream(7, "", TestPDF::bytesOf(text("Page two", "Terms")));
    };
    return parts;
}

// Takes the parts by value, so a shared starting point such as `classic` stays unchanged and can
// be varied again.
template <typename Edit> Parts with(Parts parts, Edit edit)
{
    edit(parts);
    return parts;
}

std::vector<Document> plainDocuments(std::vector<std::string>& skipped)
{
    const auto classic = with(Parts{}, [](Parts& p) {
        p.catalogEntries = " /Metadata 9 0 R";
        p.more = metadata;
    });
    const auto packed = [&](TestPDF::XRefForm form) {
        return onePage(with(classic, [&](Parts& p) {
            p.form = form;
            p.pack = true;
        }));
    };
    std::vector<Document> documents{
        {"classic", onePage(classic), {}, false, true},
        {"object streams", packed(TestPDF::XRefForm::stream), {}, false, true},
        {"hybrid", packed(TestPDF::XRefForm::hybrid), {}, false, true},
        {"form", onePage(formParts()), formFields},
        {"optional content", onePage(optionalContentParts())},
        {"annotations", onePage(annotationParts())},
        {"two pages", onePage(twoPageParts())},
    };
    // Without a result from qpdf the document is noted in `skipped` and the rest carry on, so the
    // set of bases can be smaller on some machines.
    const auto encrypted = [&](const std::string& name, const Bytes& source,
                               const std::string& options, std::vector<EmptyField> fields) {
        if (const auto file = TestSupport::rewrittenByQpdf(source, options)) {
            // Read before `fields` is moved from: the braced list is evaluated left to right, so
            // testing it there would find it already emptied. No fields means the source is
            // `classic`, which has metadata; the form has two fields and none.
            const bool withMetadata = fields.empty();
            documents.push_back({name, *file, std::move(fields), false, withMetadata});
        } else {
            skipped.push_back(name + ": qpdf could not encrypt it");
        }
    };
    encrypted("AES-128", onePage(classic), "--encrypt '' owner 128 --use-aes=y --", {});
    encrypted("AES-256", onePage(classic), "--encrypt '' owner 256 --", {});
    encrypted("AES-256 form", onePage(formParts()), "--encrypt '' owner 256 --", formFields);
    return documents;
}

// What an attacker arranges before the victim signs: a later copy of the content hidden in the
// signed bytes where no section lists it, ...
std::vector<Document> hiddenCopies()
{
    // The prefixes vary what stands directly before the header: nothing, an opening bracket, or a
    // string containing a percent sign. That last one does not start a comment, since it lies
    // inside parentheses, so a scanner that treats it as one would miss the header.
    const auto hidden = [](const std::string& prefix) {
        return onePage(with(Parts{}, [&](Parts& p) { p.beforeSection = hiddenContent(prefix); }));
    };
    return {{"hidden later copy", hidden("")},
            {"hidden copy after [", hidden("%\n[")},
            {"hidden copy after (%)", hidden("%\n(%) ")}};
}

// ... objects with two roles, and references nobody defined.
std::vector<Document> sharedRoles()
{
    const auto optional = optionalContentParts();
    const std::vector<std::pair<std::string, Parts>> parts{
        {"content is /Info", with(Parts{}, [](Parts& p) { p.info = "4 0 R"; })},
        {"content is /Metadata",
         with(Parts{}, [](Parts& p) { p.catalogEntries = " /Metadata 4 0 R"; })},
        {"/OCProperties is /DSS",
         with(optional, [](Parts& p) { p.catalogEntries += " /DSS 7 0 R"; })},
        {"optional-content /D is /Info", with(optional, [](Parts& p) { p.info = "9 0 R"; })},
        {"/Info is /OCProperties", with(optional, [](Parts& p) { p.info = "7 0 R"; })},
        {"/Info is the page", with(Parts{}, [](Parts& p) { p.info = "3 0 R"; })},
        {"/Metadata is the page tree",
         with(Parts{}, [](Parts& p) { p.catalogEntries = " /Metadata 2 0 R"; })},
        {"/Rotate is a DSS entry", with(Parts{},
                                        [](Parts& p) {
                                            // Object 10 is the number 0, so the page is drawn
                                            // upright at first. Redefining it as a supposed
                                            // certificate entry would also change the page's
                                            // rotation.
                                            p.pageEntries = standardPage + " /Rotate 10 0 R";
                                            p.catalogEntries = " /DSS << /Certs [10 0 R] >>";
                                            p.more = [](TestPDF& pdf) { pdf.object(10, "0"); };
                                        })},
        {"/Kids is /Fields", with(Parts{},
                                  [](Parts& p) {
                                      // One array, object 10, lists both the pages and the form's
                                      // fields, so an update to the fields also rewrites the page
                                      // list.
                                      p.kids = "10 0 R";
                                      p.catalogEntries = " /AcroForm << /Fields 10 0 R >>";
                                      p.more = [](TestPDF& pdf) { pdf.object(10, "[3 0 R]"); };
                                  })},
        {"dangling annotation is /Info", with(Parts{},
                                              [](Parts& p) {
                                                  p.pageEntries =
                                                      standardPage + " /Annots [12 0 R]";
                                                  // Object 12 is never written. An update that defines
                                                  // it as the information dictionary would fill the
                                                  // annotation slot as well.
                                                  p.info = "12 0 R";
                                              })},
        {"dangling content",
         with(Parts{},
              [](Parts& p) {
                  // Object 30 is undefined, which PDF treats as null, so only stream 4 draws until
                  // something supplies 30.
                  p.pageEntries = "/Resources << /Font << /F1 5 0 R >> >> /Contents [4 0 R 30 0 R]";
              })},
        {"dangling XObject",
         with(Parts{},
              [](Parts& p) {
                  p.pageEntries =
                      "/Resources << /Font << /F1 5 0 R >> /XObject << /X1 30 0 R >> >> "
                      "/Contents [4 0 R 31 0 R]";
                  p.more = [](TestPDF& pdf) { pdf.stream(31, "", TestPDF::bytesOf("/X1 Do")); };
              })},
    };
    std::vector<Document> documents;
    for (const auto& [name, prepared] : parts)
        documents.push_back({name, onePage(prepared), {}, true});
    return documents;
}

// Looks at the first report only, and a file without any signature counts as not valid. The
// inspector takes shared ownership of its input, so the file is copied for it.
bool readsValid(const Bytes& file)
{
    const auto report =
        ZodivevErov::SignatureInspector::inspect(std::make_shared<const Bytes>(file));
    return !report.empty() &&
           report.front().integrity() == ZodivevErov::SignatureInspector::Integrity::valid;
}

} // namespace

std::string signedContent()
{
    return text("Pay 100 CHF", "I do not agree");
}

// Same fonts and positions as signedContent, so a page showing this text differs from the signed
// one in its words alone.
std::string alteredContent()
{
    return text("Pay 999999 CHF", "I do agree");
}

BaseSet makeBases()
{
    BaseSet made;
    auto documents = plainDocuments(made.missingReferences);
    // `list` is a copy on purpose: the elements of a braced list are const, and through a
    // reference the std::move below would copy every document.
    for (auto list : {hiddenCopies(), sharedRoles()}) {
        for (auto& prepared : list)
            documents.push_back(std::move(prepared));
    }
    const auto source = std::make_shared<TestSupport::OpenSSLCMSSource>();
    const ZodivevErov::PAdESSealer sealer(8192, ZodivevErov::SealKind::signature);
    for (const auto& document : documents) {
        const auto unsignedFile = std::make_shared<const Bytes>(document.bytes);
        // The signers are stored as callables so that signing happens inside the try block. They
        // capture by reference, which holds because they are called before this iteration ends.
        const auto signers = std::vector<std::pair<std::string, std::function<Bytes()>>>{
            {"test signer", [&] { return TestSupport::appendSignature(document.bytes).bytes; }},
            {"sealer", [&] { return sealer.sign(unsignedFile, source); }},
        };
        for (const auto& [signer, sign] : signers) {
            const auto name = document.name + " / " + signer;
            Bytes signedFile;
            try {
                signedFile = sign();
            } catch (const std::exception& error) {
                // One signer failing on a document does not stop the other, and the error text is
                // kept with the name.
                made.leftOut.push_back(name + ": " + error.what());
                continue;
            }
            if (!readsValid(signedFile)) {
                made.notValid.push_back(name);
                continue;
            }
            // Taken before the bytes are moved into the base, since the size would be lost
            // afterwards. It is the length of the file as signed, before any update is appended.
            const auto size = static_cast<std::int64_t>(signedFile.size());
            made.bases.push_back({name, std::make_shared<const Bytes>(std::move(signedFile)), size,
                                  document.emptyFields, document.rolesShared,
                                  document.hasMetadata});
        }
    }
    return made;
}

} // namespace RenderOracle
