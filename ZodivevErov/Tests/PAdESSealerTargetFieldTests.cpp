// Signing into a field the document already has: the field and its widget are edited, so an
// earlier signature's audit finds every key it signed still in place.
#include "ZodivevErov/PAdESSealer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PAdESSealerTestSupport.hpp"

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
