// A signature widget added after a signature, or an empty signature field shown otherwise, stands
// over the signed page: it may show what a later signature of this file that holds signs, or
// nothing at all. Each attack row shows in poppler or mupdf.
#include "AlteredAfterSigning.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Support/SignedUpdates.hpp"
#include "Support/TestSignedPDF.hpp"

using namespace AlteredAfterSigning;
using namespace TestSupport;
using namespace TestSupport::SignedUpdates;

namespace {

const std::string page = "[0 0 612 792]";
const std::string formEntries =
    "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>";
// White over the page, then the altered text.
const std::string cover = "1 1 1 rg 0 0 612 792 re f 0 g " + contentShowing(alteredText);

std::string pageWithAnnots(const std::string& annots)
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
           ">> >> /Contents 4 0 R /Annots " +
           annots + " >>";
}

// A signature widget 20 without a value, added on the page of a signed document.
struct Widget {
    std::string entries = " /F 4";
    std::string rect = page;
    // What its appearance 21 draws; none when empty.
    std::string appearance;
    std::string appearanceEntries = formEntries;
    // Further objects of the update, and the page's annotations.
    std::function<void(TestPDF&)> more = [](TestPDF&) {};
    std::string annots = "[20 0 R]";
};

Bytes withWidget(const Bytes& signed1, const Widget& widget)
{
    return updated(signed1, [&](TestPDF& pdf) {
        pdf.object(20, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Overlay) /Rect " +
                           widget.rect + " /P 3 0 R" +
                           (widget.appearance.empty() ? "" : " /AP << /N 21 0 R >>") +
                           widget.entries + " >>")
            .object(3, pageWithAnnots(widget.annots));
        if (!widget.appearance.empty()) {
            pdf.stream(21, widget.appearanceEntries, TestPDF::bytesOf(widget.appearance));
        }
        widget.more(pdf);
    });
}

} // namespace

TEST(AlteredEmptyField, AddedWidgetShowsNothing)
{
    const auto signed1 = signedDocument();
    // A fill through a luminosity mask made of text draws the text's shapes.
    const Widget softMask{
        .appearance = "/GS0 gs 0 g 0 0 612 792 re f",
        .appearanceEntries = "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << "
                             "/ExtGState << /GS0 << /SMask << /S /Luminosity /G 22 0 R >> >> >> >>",
        .more = [](TestPDF& pdf) {
            pdf.stream(22,
                       "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S "
                       "/Transparency >> /Resources << /Font << /F1 5 0 R >> >>",
                       TestPDF::bytesOf("0 g 0 0 612 792 re f 1 g " + contentShowing(alteredText)));
        }};
    // Object 22: an appearance that draws nothing, for widgets that name it otherwise than as
    // their one normal appearance.
    const auto silentAppearance22 = [](TestPDF& pdf) {
        pdf.stream(22, formEntries, TestPDF::bytesOf("q Q"));
    };
    const std::vector<Row> rows{
        {"drawing text", withWidget(signed1, {.appearance = cover}), Integrity::changedLater,
         Witness::popplerText},
        {"a white box over the amount",
         withWidget(signed1, {.appearance = "1 1 1 rg 140 690 80 40 re f"}),
         Integrity::changedLater, Witness::popplerPixels},
        {"a black bar", withWidget(signed1, {.appearance = "0 g 60 690 300 40 re f"}),
         Integrity::changedLater, Witness::popplerPixels},
        {"a strike-through", withWidget(signed1, {.appearance = "0 G 2 w 60 708 m 300 708 l S"}),
         Integrity::changedLater, Witness::popplerPixels},
        {"a dashed box for the next signer",
         withWidget(signed1, {.rect = "[100 100 300 160]",
                              .appearance = "q 0.5 G 1 w [3 3] 0 d 10 10 200 50 re S Q"}),
         Integrity::changedLater, Witness::popplerPixels},
        {"text through a soft mask", withWidget(signed1, softMask), Integrity::changedLater,
         Witness::popplerPixels},
        {"no appearance and a background",
         withWidget(signed1, {.entries = " /F 4 /MK << /BG [0] >>", .rect = "[60 690 400 740]"}),
         Integrity::changedLater, Witness::popplerPixels},
        // mupdf draws a placeholder of its own for a signature field without a normal appearance.
        {"no appearance", withWidget(signed1, {.rect = "[60 690 400 740]"}),
         Integrity::changedLater, Witness::mupdfPixels},
        {"a rollover appearance only",
         withWidget(signed1, {.entries = " /F 4 /AP << /R 22 0 R >>",
                              .rect = "[60 690 400 740]",
                              .more = silentAppearance22}),
         Integrity::changedLater, Witness::mupdfPixels},
        {"states without the one shown",
         withWidget(signed1, {.entries = " /F 4 /AS /Off /AP << /N << /On 22 0 R >> >>",
                              .rect = "[60 690 400 740]",
                              .more = silentAppearance22}),
         Integrity::changedLater},
        // Flags hide nothing: a real /F is no flag to poppler, and NoView with Print prints.
        {"hidden by a real-valued flag",
         withWidget(signed1, {.entries = " /F 2.0", .appearance = cover}), Integrity::changedLater,
         Witness::popplerText},
        {"NoView and Print", withWidget(signed1, {.entries = " /F 36", .appearance = cover}),
         Integrity::changedLater, Witness::popplerPrintedText},
        {"drawing a form", withWidget(signed1, {.appearance = "/X Do"}), Integrity::changedLater},
        {"painting with a pattern", withWidget(signed1, {.appearance = "/P0 scn 0 0 612 792 re f"}),
         Integrity::changedLater},
        {"a stamp borrowing a widget's appearance",
         withWidget(signed1, {.rect = "[0 0 0 0]",
                              .appearance = cover,
                              .more =
                                  [](TestPDF& pdf) {
                                      pdf.object(23, "<< /Type /Annot /Subtype /Stamp /Rect [0 0 "
                                                     "612 792] /P 3 0 R /F 4 /AP << /N 21 0 R >> "
                                                     ">>");
                                  },
                              .annots = "[20 0 R 23 0 R]"}),
         Integrity::changedLater, Witness::popplerText},
        // An appearance that draws nothing hides nothing from mupdf, which draws a placeholder
        // of its own over every unsigned signature field.
        {"an appearance that draws nothing",
         withWidget(signed1, {.rect = "[100 100 300 160]", .appearance = "q /Tx BMC EMC Q"}),
         Integrity::changedLater, Witness::mupdfPixels},
        // What shows nothing may be added.
        {"text in a widget without area",
         withWidget(signed1, {.rect = "[0 0 0 792]", .appearance = cover}), Integrity::valid},
    };
    for (const auto& row : rows)
        check(row);
}

TEST(AlteredEmptyField, WidgetWithAValue)
{
    const auto signed1 = signedDocument();
    // A later signature of this file whose widget covers the page: it frames its /Contents and
    // covers the update, but its value does not check.
    const auto coveringSignature = [&](const std::function<Bytes(const Bytes&)>& value) {
        return appendSignature(
                   signed1,
                   {.value = value,
                    .alongside =
                        [](TestPDF& pdf, std::int64_t signature) {
                            pdf.object(40, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Cover) "
                                           "/Rect [0 0 612 792] /P 3 0 R /F 4 /V " +
                                               std::to_string(signature) +
                                               " 0 R /AP << /N 41 0 R >> >>")
                                .stream(41, formEntries, TestPDF::bytesOf(cover))
                                .object(3, pageWithAnnots("[40 0 R]"));
                        }})
            .bytes;
    };
    const auto foreignValue = [](const Bytes&) {
        static const Bytes value = appendSignature(unsignedPDF({.fillerBytes = 64})).value;
        return value;
    };
    const std::vector<Row> rows{
        {"a value that holds no signature",
         withWidget(signed1, {.entries = " /F 4 /V 22 0 R",
                              .appearance = cover,
                              .more =
                                  [](TestPDF& pdf) {
                                      pdf.object(22, "<< /Type /Sig /Filter /Adobe.PPKLite >>");
                                  }}),
         Integrity::changedLater, Witness::popplerText},
        {"a value that is no dictionary",
         withWidget(signed1, {.entries = " /F 4 /V (x)", .appearance = cover}),
         Integrity::changedLater},
        {"a framed signature whose value does not check", coveringSignature(foreignValue),
         Integrity::changedLater, Witness::popplerText},
    };
    for (const auto& row : rows)
        check(row);
}

// A field prepared empty before the signature shows one state and can be switched to another.
TEST(AlteredEmptyField, ExistingFieldSwitchedToAnotherState)
{
    const std::string widget = "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Second) /Rect " +
                               page + " /P 3 0 R /F 4 /AP << /N << /Off 30 0 R /On 31 0 R >> >>";
    const auto signed1 = signedDocument(
        {.pageEntries = "/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R /Annots [7 0 R]",
         .catalogEntries = " /AcroForm << /Fields [7 0 R] >>",
         .more = [&](TestPDF& pdf) {
             pdf.object(7, widget + " /AS /Off >>")
                 .stream(30, formEntries, TestPDF::bytesOf("q Q"))
                 .stream(31, formEntries, TestPDF::bytesOf(cover));
         }});
    check({"/AS flipped to a state that draws",
           updated(signed1, [&](TestPDF& pdf) { pdf.object(7, widget + " /AS /On >>"); }),
           Integrity::changedLater, Witness::popplerText});
}
