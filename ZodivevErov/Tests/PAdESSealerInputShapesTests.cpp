// Source shapes the sealer must refuse before it writes anything, or honour as they are.
#include "ZodivevErov/BatonEnvelope.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "Support/Thrown.hpp"

#include "BatonEnvelopeTestSupport.hpp"
#include "PAdESSealerTestSupport.hpp"

using namespace ZodivevErov;
using namespace TestSupport;
using namespace SealerTests;

TEST_F(SealerTest, TrailerSizeWithoutRoomForTheUpdateIsRefusedBeforeSigning)
{
    struct Case {
        const char* name;
        const char* size;
        std::string message;
    };
    const Case cases[] = {
        {"the largest number", "9223372036854775807",
         "object number 9223372036854775806 leaves no object number for new objects"},
        // Room for two numbers beside the section's two; the update needs three.
        {"three below it", "9223372036854775804",
         "object number 9223372036854775803 leaves no object number for new objects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The trailer is written after the table, so a longer /Size moves no offset.
        std::string file = text(withoutForm());
        const auto size = file.find("/Size ", file.rfind("trailer"));
        ASSERT_NE(size, std::string::npos);
        file.replace(size, file.find_first_of(" />", size + 6) - size,
                     "/Size " + std::string(c.size));
        const auto source = std::make_shared<const Bytes>(file.begin(), file.end());
        EXPECT_EQ(thrownMessage(
                      [&] { (void)PAdESSealer(8192, SealKind::signature).sign(source, signer_); }),
                  c.message);
    }
    EXPECT_EQ(dynamic_cast<OpenSSLCMSSource&>(*signer_).calls, 0);
}

TEST_F(SealerTest, BytesBeforeTheHeaderKeepTheSourcesOwnOffsets)
{
    const std::string junk = "junk a mail gateway put before the header\r\n";
    for (const bool streams : {false, true}) {
        SCOPED_TRACE(streams ? "cross-reference streams" : "tables");
        Shape shape{"shifted", "", "", {}};
        shape.streamSections = streams;
        Bytes shifted = shapedSource(shape);
        shifted.insert(shifted.begin(), junk.begin(), junk.end());
        const auto source = std::make_shared<const Bytes>(std::move(shifted));
        ASSERT_EQ(PDFReader::parse(source).headerShift, static_cast<std::int64_t>(junk.size()));

        const auto once = std::make_shared<const Bytes>(
            PAdESSealer(8192, SealKind::signature).sign(source, signer_));
        expectSoundSeal(*source, *once);
        const Bytes twice = PAdESSealer(8192, SealKind::signature).sign(once, signer_);
        expectSoundSeal(*once, twice);
        EXPECT_EQ(PDFReader::parse(std::make_shared<const Bytes>(twice)).headerShift,
                  static_cast<std::int64_t>(junk.size()));
    }
}

// A page turned upside down whose crop box shows [50 50 150 150] of its 200 by 200 media box.
// Rectangles are given from the media box's top-left corner, unrotated.
TEST_F(SealerTest, VisibleRectangleMustMeetTheCropBox)
{
    const auto picture = Image::make(1, 1, {0xFF0000FF});
    ASSERT_TRUE(picture);
    const Shape turned{"turned", "", " /Rotate 180 /CropBox [50 50 150 150]", {}};
    const auto source = std::make_shared<const Bytes>(shapedSource(turned));
    struct Case {
        const char* name;
        Rect rect;
        std::string message; // empty: sealed
    };
    const Case cases[] = {
        {"above it",
         {60, 10, 50, 30},
         "signature field lies outside the page's crop box: (60.0, 10.0, 50.0, 30.0)"},
        {"touching its top edge",
         {60, 20, 50, 30},
         "signature field lies outside the page's crop box: (60.0, 20.0, 50.0, 30.0)"},
        {"left of it",
         {0, 80, 50, 30},
         "signature field lies outside the page's crop box: (0.0, 80.0, 50.0, 30.0)"},
        {"overlapping it by 10 points", {60, 30, 50, 30}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seal = [&] {
            return PAdESSealer(8192, SealKind::signature)
                .sign(source, signer_, PAdESSealer::VisibleSignature(*picture, 0, c.rect),
                      std::nullopt, false, std::nullopt, false);
        };
        if (c.message.empty()) {
            expectSoundSeal(*source, seal());
        } else {
            const auto calls = dynamic_cast<OpenSSLCMSSource&>(*signer_).calls;
            EXPECT_EQ(thrownMessage([&] { (void)seal(); }), c.message);
            EXPECT_EQ(dynamic_cast<OpenSSLCMSSource&>(*signer_).calls, calls);
        }
    }
}

TEST(BatonPrepareShapes, SlotMustMeetTheCropBox)
{
    // Media box 200 by 200, crop box [50 50 150 150], turned upside down.
    const Shape turned{"turned", "", " /Rotate 180 /CropBox [50 50 150 150]", {}};
    const auto source = std::make_shared<const Bytes>(shapedSource(turned));
    const auto slotAt = [](BatonRect rect) {
        return BatonSlot(0, "A", "Signer", std::nullopt, std::nullopt, std::nullopt, 0, rect,
                         std::nullopt);
    };
    EXPECT_EQ(thrownMessage([&] {
                  (void)BatonEnvelope::prepare(
                      source, BatonTest::envelope({slotAt(BatonRect(60, 10, 50, 30))}));
              }),
              "baton slot A lies outside the page's crop box");
    const Bytes prepared =
        BatonEnvelope::prepare(source, BatonTest::envelope({slotAt(BatonRect(60, 30, 50, 30))}));
    EXPECT_NE(text(prepared).find("/Rect [60 140 110 170]"), std::string::npos);
}
