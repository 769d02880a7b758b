// An object that decides what is drawn stays as signed, whatever other role it also has: the
// document information, the metadata or the security store may change freely only where the
// signed catalog does not reach them for anything else.
#include "AlteredAfterSigning.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/SignedUpdates.hpp"
#include "Support/TestSignedPDF.hpp"
#include "ZodivevErov/PDFReader.hpp"

using namespace AlteredAfterSigning;
using namespace TestSupport;
using namespace TestSupport::SignedUpdates;

namespace {

// An update replaces whole objects and merges nothing, so a page written by an update has to bring
// these resources again or /F1 would be unknown to its content.
const std::string fontResources = "/Resources << /Font << /F1 5 0 R >> >>";

// A page whose content also draws the altered amount in an optional-content layer (10) that the
// configuration `configuration` leaves off.
Base withHiddenLayer(const std::string& catalogEntries, const std::string& info = "8 0 R")
{
    // The name /oc1 in the content's BDC operator reaches layer 10 only through /Properties. The
    // altered amount is therefore already inside the signed bytes, and showing it takes no new
    // content, just a change to the layer's state.
    return {.pageEntries = "/Resources << /Font << /F1 5 0 R >> /Properties << /oc1 10 0 R >> >> "
                           "/Contents 4 0 R",
            .catalogEntries = catalogEntries,
            .info = info,
            .more =
                [](TestPDF& pdf) {
                    // Object 11 carries a /Title beside /OFF so that it can also serve as a
                    // document information dictionary. Because 9 names it by reference in /D, an
                    // update can switch the layer by replacing 11 alone and leaving 9 as signed.
                    pdf.object(10, "<< /Type /OCG /Name (Hidden) >>")
                        .object(11, "<< /OFF [10 0 R] /Title (Invoice) >>")
                        .object(9, "<< /OCGs [10 0 R] /D 11 0 R >>");
                },
            .moreContent = " /OC /oc1 BDC BT /F1 24 Tf 72 650 Td (" + alteredText + ") Tj ET EMC"};
}

// The parent is fixed at object 2, so a page built here fits under the page-tree root whether it
// replaces object 3 or arrives under a new number.
std::string page(const std::string& entries)
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + entries + " >>";
}

} // namespace

// Each update replaces one object that the signed catalog reaches through /OCProperties and that
// is also the document information or the security store. Judged by the second role alone the
// change would pass, yet it makes the hidden amount visible.
TEST(AlteredSharedObject, LayersShownByAFreeRole)
{
    // Moves layer 10 from /OFF to /ON in object 11 and keeps the /Title, so the object still reads
    // as document information.
    const auto layerOn = [](TestPDF& pdf) {
        pdf.object(11, "<< /ON [10 0 R] /Title (Invoice) >>");
    };
    // Writes the configuration directly into object 9, which cuts off the signed object 11 without
    // altering it.
    const auto configurationOn = [](TestPDF& pdf) {
        pdf.object(9, "<< /OCGs [10 0 R] /D << /ON [10 0 R] >> >>");
    };
    const std::vector<Row> rows{
        {"the layer configuration is the document information",
         updated(signedDocument(withHiddenLayer(" /OCProperties 9 0 R", "11 0 R")), layerOn),
         Integrity::changedLater, Witness::popplerText},
        {"the optional-content properties are the security store",
         updated(signedDocument(withHiddenLayer(" /OCProperties 9 0 R /DSS 9 0 R")),
                 configurationOn),
         Integrity::changedLater, Witness::popplerText},
        {"the optional-content properties are the document information",
         updated(signedDocument(withHiddenLayer(" /OCProperties 9 0 R", "9 0 R")), configurationOn),
         Integrity::changedLater, Witness::popplerText},
    };
    for (const auto& row : rows)
        check(row);
}

// The same conflict for objects that decide which page is drawn and how: the page, the tree's
// root, its /Kids, a /Rotate value and an annotation.
TEST(AlteredSharedObject, PagesNamedByAFreeRole)
{
    // The altered content goes into the new object 30 and the signed content in 4 stays untouched,
    // so the page object itself is the only signed object that differs.
    const auto alteredPage = [](TestPDF& pdf) {
        pdf.stream(30, "", TestPDF::bytesOf(contentShowing(alteredText)))
            .object(3, page(fontResources + " /Contents 30 0 R"));
    };
    // The signature's own field joins the form's /Fields, and so the page tree's /Kids.
    const auto kidsAreFields =
        signedDocument({.catalogEntries = " /AcroForm << /Fields 14 0 R >>",
                        .more = [](TestPDF& pdf) { pdf.object(14, "[3 0 R]"); },
                        .kids = "14 0 R"});
    const std::vector<Row> rows{
        {"the document information is the page",
         updated(signedDocument({.info = "3 0 R"}), alteredPage), Integrity::changedLater,
         Witness::popplerText},
        {"the metadata is the page-tree root",
         updated(signedDocument({.catalogEntries = " /Metadata 2 0 R"}),
                 [](TestPDF& pdf) {
                     // The signed page 3 is not changed here. It merely drops out of the tree,
                     // because the new root lists page 31 alone.
                     pdf.stream(30, "", TestPDF::bytesOf(contentShowing(alteredText)))
                         .object(31, page(fontResources + " /Contents 30 0 R"))
                         .object(2, "<< /Type /Pages /Kids [31 0 R] /Count 1 >>");
                 }),
         Integrity::changedLater, Witness::popplerText},
        {"a page's /Rotate is an entry of the security store",
         updated(signedDocument({.pageEntries = fontResources + " /Contents 4 0 R /Rotate 12 0 R",
                                 .catalogEntries = " /DSS 13 0 R",
                                 .more =
                                     [](TestPDF& pdf) {
                                         // Object 12 is a bare number used both as the page's
                                         // /Rotate and as /Certs. Going from 0 to 180 turns the
                                         // page upside down and leaves its text the same, so the
                                         // witness compares pixels.
                                         pdf.object(12, "0").object(13, "<< /Certs 12 0 R >>");
                                     }}),
                 [](TestPDF& pdf) { pdf.object(12, "180"); }),
         Integrity::changedLater, Witness::popplerPixels},
        // The form's fields may grow, so the new page comes first: viewers trust /Count 1.
        {"the page tree's /Kids are the form's /Fields",
         updated(kidsAreFields,
                 [&](TestPDF& pdf) {
                     // The array is read back from the signed file since signing has added a field
                     // to it. The insertion turns "[3 0 R ..." into "[31 0 R 3 0 R ...", which
                     // keeps the signed entries in order and only puts the new page in front.
                     auto fields = ZodivevErov::PDFReader::parse(kidsAreFields).objectBody(14);
                     fields.insert(fields.find('[') + 1, "31 0 R ");
                     pdf.stream(30, "", TestPDF::bytesOf(contentShowing(alteredText)))
                         .object(31, page(fontResources + " /Contents 30 0 R"))
                         .object(14, fields);
                 }),
         Integrity::changedLater, Witness::popplerText},
        {"a dangling annotation is the document information",
         updated(signedDocument({.pageEntries = fontResources + " /Contents 4 0 R /Annots [20 0 R]",
                                 .info = "20 0 R"}),
                 [](TestPDF& pdf) {
                     // The stamp covers the full 612 x 792 page, painting it white before writing
                     // the altered amount. The signed content stays in place underneath, so
                     // neither the page nor its content stream has to change.
                     pdf.object(20, "<< /Type /Annot /Subtype /Stamp /Rect [0 0 612 792] /F 4 /AP "
                                    "<< /N 21 0 R >> >>")
                         .stream(21,
                                 "/Type /XObject /Subtype /Form /BBox [0 0 612 792] " +
                                     fontResources,
                                 TestPDF::bytesOf("1 1 1 rg 0 0 612 792 re f 0 g " +
                                                  contentShowing(alteredText)));
                 }),
         Integrity::changedLater, Witness::popplerPixels},
    };
    for (const auto& row : rows)
        check(row);
}
