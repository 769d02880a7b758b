// Signing into a field the document already has: the field and its widget are edited, so an
// earlier signature's audit finds every key it signed still in place.
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFStructure.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PAdESSealerTestSupport.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/Thrown.hpp"

using namespace ZodivevErov;
using namespace TestSupport;
using namespace SealerTests;

TEST_F(SealerTest, SigningIntoAFieldKeepsItsWidget)
{
    const std::string first = "<< /FT /Sig /T (First) /Type /Annot /Subtype /Widget "
                              "/Rect [10 10 60 40] /P 3 0 R /F 4 >>";
    const std::string widgetKeys = "/Rect [80 10 150 40] /P 3 0 R /F 4 /DA (/Helv 0 Tf 0 g) "
                                   "/Border [0 0 1] /NM (second-slot) /MK << /BC [0 0 1] >> "
                                   "/StructParent 2";
    struct Case {
        const char* name;
        Shape shape;
        std::int64_t widget; // the object that must carry the new appearance
    };
    const Case cases[] = {
        {"field and widget in one",
         {"merged",
          " /AcroForm << /Fields [4 0 R 5 0 R] >>",
          " /Annots [4 0 R 5 0 R]",
          {{4, first},
           {5, "<< /FT /Sig /T (Second) /Type /Annot /Subtype /Widget " + widgetKeys + " >>"}}},
         5},
        {"a widget kid of its own",
         {"kid",
          " /AcroForm << /Fields [4 0 R 5 0 R] >>",
          " /Annots [4 0 R 6 0 R]",
          {{4, first},
           {5, "<< /FT /Sig /T (Second) /TU (Sign here) /Kids [6 0 R] >>"},
           {6, "<< /Type /Annot /Subtype /Widget /Parent 5 0 R " + widgetKeys + " >>"}}},
         6},
    };
    const auto picture = Image::make(1, 1, {0xFF0000FF});
    ASSERT_TRUE(picture);
    for (const auto& c : cases) {
        const auto source = std::make_shared<const Bytes>(shapedSource(c.shape));
        const auto once = std::make_shared<const Bytes>(
            PAdESSealer(8192, SealKind::signature)
                .sign(source, signer_, std::nullopt, "First", false, std::nullopt, false));
        for (const bool visible : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (visible ? ", visible" : ", invisible"));
            std::optional<PAdESSealer::VisibleSignature> drawn;
            if (visible) drawn.emplace(*picture, 0, Rect{1, 1, 5, 5});
            const Bytes twice =
                PAdESSealer(8192, SealKind::signature)
                    .sign(once, signer_, drawn, "Second", false, std::nullopt, false);
            // Every signature valid, the first one included.
            expectSoundSeal(*once, twice);
            const std::string update = text(ByteView(twice).subspan(once->size()));
            const auto widgetAt = update.find(std::to_string(c.widget) + " 0 obj\n");
            ASSERT_NE(widgetAt, std::string::npos) << update;
            const std::string widget =
                update.substr(widgetAt, update.find("endobj", widgetAt) - widgetAt);
            for (const std::string kept :
                 {"/Rect [80 10 150 40]", "/P 3 0 R", "/DA (/Helv 0 Tf 0 g)", "/Border [0 0 1]",
                  "/NM (second-slot)", "/MK << /BC [0 0 1] >>", "/StructParent 2"}) {
                EXPECT_NE(widget.find(kept), std::string::npos) << kept << " in " << widget;
            }
            EXPECT_NE(widget.find("/F 132 "), std::string::npos) << widget;
            EXPECT_NE(widget.find("/AP << /N "), std::string::npos) << widget;
            EXPECT_NE(update.find("/T (Second)"), std::string::npos) << update;
            // An invisible signature replaces what the field showed with an empty form.
            EXPECT_EQ(update.find("/BBox [0 0 0 0]") != std::string::npos, !visible) << update;
        }
    }
}

namespace {

// Three pages (objects 3, 4 and 5) and an empty signature field, object 10, that the last page
// shows; the field's own entries and the last page's /Annots entry are given.
Bytes fieldOnTheLastPage(const std::string& fieldEntries, const std::string& lastPageEntries)
{
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]";
    return TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] >> >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>")
        .object(3, page + " >>")
        .object(4, page + " >>")
        .object(5, page + lastPageEntries + " >>")
        .object(10, "<< /FT /Sig /T (Last) /Type /Annot /Subtype /Widget /Rect [10 10 90 40] "
                    "/F 4" +
                        fieldEntries + " >>")
        .trailer("/Root 1 0 R /ID [<00112233><44556677>]")
        .build()
        .bytes;
}

} // namespace

// An invisible signature goes into a field on whichever page shows it: the page its /P names,
// or the page whose /Annots lists it. A visible one is drawn on the page it is given, which
// must be the field's.
TEST_F(SealerTest, SigningIntoAFieldOnAnyPage)
{
    const std::string none = "(no error)";
    const std::string elsewhere = "target signature field 'Last' belongs to a different page";
    struct Case {
        const char* name;
        std::string fieldEntries;
        std::string lastPageEntries;
        std::optional<std::int64_t> visiblePage;
        std::string message;
    };
    const Case cases[] = {
        {"/P names the last page", " /P 5 0 R", " /Annots [10 0 R]", std::nullopt, none},
        {"/P names the page tree, the last page lists it", " /P 2 0 R", " /Annots [10 0 R]",
         std::nullopt, none},
        {"/P names the page tree, no page lists it", " /P 2 0 R", "", std::nullopt, elsewhere},
        {"drawn on the field's page", " /P 5 0 R", " /Annots [10 0 R]", 2, none},
        {"drawn on the first page", " /P 5 0 R", " /Annots [10 0 R]", 0, elsewhere},
    };
    const auto picture = Image::make(1, 1, {0xFF0000FF});
    ASSERT_TRUE(picture);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source =
            std::make_shared<const Bytes>(fieldOnTheLastPage(c.fieldEntries, c.lastPageEntries));
        std::optional<PAdESSealer::VisibleSignature> visible;
        if (c.visiblePage) visible.emplace(*picture, *c.visiblePage, Rect{1, 1, 5, 5});
        Bytes sealed;
        EXPECT_EQ(thrownMessage([&] {
                      sealed =
                          PAdESSealer(8192, SealKind::signature)
                              .sign(source, signer_, visible, "Last", false, std::nullopt, false);
                  }),
                  c.message);
        if (c.message == none) expectSoundSeal(*source, sealed);
    }
}

// A document another tool wrote (qpdf's 30-page hybrid-reference sample), with a signature field
// on its last page added the way a form editor adds one.
TEST_F(SealerTest, SigningIntoAFieldOnTheLastPageOfAThirdPartyDocument)
{
    const auto path = sharedPath("corpus/qpdf/hybrid-xref.pdf");
    if (!path) ZE_REFERENCE_MISSING("no corpus/qpdf/hybrid-xref.pdf");
    const auto document = std::make_shared<const Bytes>(readFile(*path));
    const auto last = PDFStructure::parse(document, 29);
    const std::string field = std::to_string(last.maxObjectNumber + 1) + " 0 R";
    const std::string page = std::to_string(last.pageObjectNumber) + " 0 R";
    const auto form = std::make_shared<const Bytes>(
        TestPDF::appendingTo(document)
            .object(last.rootObjectNumber,
                    PDFByteUtilities::insertBeforeClosing(
                        last.rootDictBody, " /AcroForm << /Fields [" + field + "] >>"))
            .object(last.pageObjectNumber, PDFByteUtilities::insertBeforeClosing(
                                               last.pageDictBody, " /Annots [" + field + "]"))
            .object(last.maxObjectNumber + 1,
                    "<< /FT /Sig /T (Approval) /Type /Annot /Subtype /Widget "
                    "/Rect [400 40 560 90] /P " +
                        page + " /F 4 >>")
            .build()
            .bytes);
    const Bytes sealed =
        PAdESSealer(8192, SealKind::signature)
            .sign(form, signer_, std::nullopt, "Approval", false, std::nullopt, false);
    expectSoundSeal(*form, sealed);
}
