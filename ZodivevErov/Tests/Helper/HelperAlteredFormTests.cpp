// The form decides how viewers draw fields that have no appearance of their own, or all of them
// when it asks for new appearances; the page's annotation order decides which one is on top. A
// later update may only add to the form as signing does: fields, the signature flags, and
// resources no field's text style names.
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

const std::string fontResources = "/Resources << /Font << /F1 5 0 R >> >>";
const std::string courier = "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>";

// A text field (7) on the page whose value viewers draw themselves, with the text style `da`,
// and the form (6) whose entries are `formEntries`.
Base withTextField(const std::string& formEntries, const std::string& da,
                   const std::string& fieldEntries = "")
{
    return {.pageEntries = fontResources + " /Contents 4 0 R /Annots [7 0 R]",
            .catalogEntries = " /AcroForm 6 0 R",
            .more = [=](TestPDF& pdf) {
                pdf.object(6, "<< /Fields [7 0 R] " + formEntries + " >>")
                    .object(7, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (" +
                                   signedText + ") /Rect [72 560 500 620] /P 3 0 R /F 4 /DA (" +
                                   da + ")" + fieldEntries + " >>");
            }};
}

// Object n's text as the file's newest revision holds it, with `from` replaced by `to`: an
// update that changes nothing else (the signature's own field stays in the form).
std::string edited(const Bytes& file, std::int64_t n, const std::string& from,
                   const std::string& to)
{
    auto text = ZodivevErov::PDFReader::parse(file).objectBody(n);
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(AlteredForm, ResourcesAndAppearanceRequests)
{
    const std::string helvetica = "/DR << /Font << /Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g)";
    const auto helveticaField = signedDocument(withTextField(helvetica, "/Helv 24 Tf 0 g"));
    const auto styleOfItsOwn = signedDocument(withTextField(helvetica, "/F9 24 Tf 0 g"));
    const auto insideTheCatalog = signedDocument(
        {.pageEntries = fontResources + " /Contents 4 0 R /Annots [7 0 R]",
         .catalogEntries = " /AcroForm << /Fields [7 0 R] " + helvetica + " >>",
         .more = [](TestPDF& pdf) {
             pdf.object(7, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Amount) /V (" +
                               alteredText +
                               ") /Rect [72 560 500 620] /P 3 0 R /F 4 /DA (/Helv 24 Tf 0 g) /AP "
                               "<< /N 22 0 R >> >>")
                 .stream(22, "/Type /XObject /Subtype /Form /BBox [0 0 428 60] " + fontResources,
                         TestPDF::bytesOf("BT /F1 24 Tf 2 20 Td (" + signedText + ") Tj ET"));
         }});
    const std::vector<Row> rows{
        {"the form renumbered with its font remapped",
         updated(helveticaField,
                 [&](TestPDF& pdf) {
                     pdf.object(60, edited(helveticaField, 6, "/Helv 5 0 R", "/Helv 61 0 R"))
                         .object(61, courier)
                         .object(1,
                                 edited(helveticaField, 1, "/AcroForm 6 0 R", "/AcroForm 60 0 R"));
                 }),
         Integrity::changedLater, Witness::popplerPixels},
        {"a font added under a name a field's style uses",
         updated(styleOfItsOwn,
                 [&](TestPDF& pdf) {
                     pdf.object(6,
                                edited(styleOfItsOwn, 6, "/Helv 5 0 R", "/Helv 5 0 R /F9 61 0 R"))
                         .object(61, courier);
                 }),
         Integrity::changedLater, Witness::popplerPixels},
        {"new appearances asked for in a form inside the catalog",
         updated(insideTheCatalog,
                 [&](TestPDF& pdf) {
                     pdf.object(1, edited(insideTheCatalog, 1, "/DA (/Helv 0 Tf 0 g)",
                                          "/DA (/Helv 0 Tf 0 g) /NeedAppearances true"));
                 }),
         Integrity::changedLater, Witness::popplerText},
        {"new appearances declined where none were asked for",
         updated(insideTheCatalog,
                 [&](TestPDF& pdf) {
                     pdf.object(1, edited(insideTheCatalog, 1, "/DA (/Helv 0 Tf 0 g)",
                                          "/DA (/Helv 0 Tf 0 g) /NeedAppearances false"));
                 }),
         Integrity::valid},
        // What poppler's own signer adds to an existing form.
        {"a font added under a name no style uses",
         updated(helveticaField,
                 [&](TestPDF& pdf) {
                     pdf.object(6, edited(helveticaField, 6, "/Helv 5 0 R",
                                          "/Helv 5 0 R /popplerfont 61 0 R"))
                         .object(61, courier);
                 }),
         Integrity::valid},
    };
    for (const auto& row : rows)
        check(row);
}

TEST(AlteredForm, AnnotationsKeepTheirOrder)
{
    const auto square = [](const std::string& colour) {
        return "<< /Type /Annot /Subtype /Square /Rect [60 560 400 760] /F 4 /C [" + colour +
               "] /AP << /N 22 0 R >> >>";
    };
    const auto signed1 = signedDocument(
        {.pageEntries = fontResources + " /Contents 4 0 R /Annots [20 0 R 21 0 R]",
         .more = [&](TestPDF& pdf) {
             pdf.object(20, square("1 0 0"))
                 .object(21, "<< /Type /Annot /Subtype /Square /Rect [60 560 400 760] /F 4 /AP << "
                             "/N 23 0 R >> >>")
                 .stream(22, "/Type /XObject /Subtype /Form /BBox [0 0 340 200]",
                         TestPDF::bytesOf("1 0 0 rg 0 0 340 200 re f"))
                 .stream(23, "/Type /XObject /Subtype /Form /BBox [0 0 340 200]",
                         TestPDF::bytesOf("0 0 1 rg 0 0 340 200 re f"));
         }});
    check({"two stacked annotations swapped",
           updated(signed1,
                   [](TestPDF& pdf) {
                       pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " +
                                         fontResources +
                                         " /Contents 4 0 R /Annots [21 0 R 20 0 R] >>");
                   }),
           Integrity::changedLater, Witness::popplerPixels});
}
