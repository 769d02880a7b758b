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

namespace {

// The file with the newest section's /Size (in its trailer or cross-reference stream) replaced.
// That section is written after every object, so a longer number moves no offset.
Bytes withSize(const Bytes& file, std::string_view size)
{
    std::string text = SealerTests::text(file);
    const auto at = text.rfind("/Size ");
    EXPECT_NE(at, std::string::npos);
    text.replace(at, text.find_first_of(" />", at + 6) - at, "/Size " + std::string(size));
    return {text.begin(), text.end()};
}

// Catalog, page tree, page and filler objects up to object 16.
Bytes sixteenObjects(bool streamSection)
{
    Shape shape{"sixteen objects", "", "", {}};
    for (std::int64_t n = 4; n <= 16; ++n)
        shape.objects.emplace_back(n, "<< /Filler " + std::to_string(n) + " >>");
    shape.streamSections = streamSection;
    return shapedSource(shape);
}

} // namespace

// MuPDF reads no object numbered above 8,388,607, qpdf and poppler none past 2^31 - 1. A new
// field's seal without a form takes three numbers (widget, form, signature dictionary), and a
// cross-reference stream one more.
TEST_F(SealerTest, TrailerSizeWithoutRoomForTheUpdateIsRefusedBeforeSigning)
{
    struct Case {
        const char* name;
        const char* size;
        bool streamSection;
        std::string message;
    };
    const Case cases[] = {
        {"the largest 64-bit number", "9223372036854775807", false,
         "object number 9223372036854775806 leaves no object number for new objects"},
        {"the largest 32-bit number", "2147483647", false,
         "object number 2147483646 leaves no object number for new objects"},
        {"the signature dictionary one past the limit", "8388606", false,
         "object number 8388605 leaves no object number for new objects"},
        {"the cross-reference stream one past the limit", "8388605", true,
         "object number 8388604 leaves no object number for new objects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source =
            std::make_shared<const Bytes>(withSize(sixteenObjects(c.streamSection), c.size));
        EXPECT_EQ(thrownMessage(
                      [&] { (void)PAdESSealer(8192, SealKind::signature).sign(source, signer_); }),
                  c.message);
    }
    EXPECT_EQ(dynamic_cast<OpenSSLCMSSource&>(*signer_).calls, 0);

    const auto envelopeSource =
        std::make_shared<const Bytes>(withSize(sixteenObjects(false), "2147483647"));
    const BatonSlot slot(0, "A", "Signer", std::nullopt, std::nullopt, std::nullopt, 0,
                         BatonRect(10, 10, 50, 30), std::nullopt);
    EXPECT_EQ(thrownMessage([&] {
                  (void)BatonEnvelope::prepare(envelopeSource, BatonTest::envelope({slot}));
              }),
              "object number 2147483646 leaves no object number for new objects");
}

// A /Size far above the objects present still decides the numbers: a page may name an object
// below it that the file does not hold, and a new object must not become that object. The limit
// is MuPDF's, which takes no object numbered 8,388,608. pdfsig and mutool each take seconds over
// such a file (they make room for every number it claims), hence two rows only.
TEST_F(SealerTest, UpdatesNumberedUpToTheLargestNumberOtherReadersTake)
{
    if (!haveProgram("mutool")) ZE_REFERENCE_MISSING("mutool is not installed");
    struct Case {
        const char* name;
        const char* size;
        bool streamSection;
        std::int64_t signatureDictionary;
    };
    const Case cases[] = {
        {"16 objects under /Size 8,388,000", "8388000", false, 8388002},
        {"the cross-reference stream at the limit", "8388604", true, 8388606},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source =
            std::make_shared<const Bytes>(withSize(sixteenObjects(c.streamSection), c.size));
        const Bytes sealed = PAdESSealer(8192, SealKind::signature).sign(source, signer_);
        EXPECT_NE(
            text(sealed).find(std::to_string(c.signatureDictionary) + " 0 obj\n<< /Type /Sig "),
            std::string::npos);
        expectSoundSeal(*source, sealed);
        const TemporaryDirectory directory;
        writeFile(directory.path() / "sealed.pdf", sealed);
        const auto mutool =
            runCommand("mutool sign -v " + quoted(directory.path() / "sealed.pdf") + " 2>&1");
        EXPECT_EQ(mutool.exitCode, 0) << mutool.output;
        EXPECT_NE(mutool.output.find("The document is unchanged since signing."), std::string::npos)
            << mutool.output;
    }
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
