#include "BatonEnvelopeReaderTestSupport.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace BatonReaderTest;
using BatonTest::BatonEnvelope;
using BatonTest::BatonRect;
using BatonTest::BatonSlot;
using TestSupport::TestPDF;
using ZodivevErov::SigningError;
namespace detail = ZodivevErov::detail;

BatonSlot slotOn(std::int64_t index, std::string name, std::int64_t pageIndex = 0)
{
    return BatonSlot(index, std::move(name), "Signer", std::nullopt, std::nullopt, std::nullopt,
                     pageIndex, BatonRect(10, 20, 100, 50), std::nullopt);
}

// One unsigned field X on the page, in the reader tests' layout.
Bytes plainDocument()
{
    Layout layout;
    layout.fields.emplace_back(10, field("X"));
    return documentOf(layout).build().bytes;
}

Bytes certified(int permission)
{
    return documentOf(certifying(Layout{}, permission)).build().bytes;
}

Bytes fieldLocked()
{
    Layout layout;
    layout.fields.emplace_back(10, field("X", "/V 20 0 R /Lock << /Type /SigFieldLock "
                                              "/Action /All >>"));
    layout.objects.emplace_back(20, signatureValue());
    return documentOf(layout).build().bytes;
}

// A field P whose kid K carries the widget.
Bytes withKid()
{
    Layout layout;
    layout.fields.emplace_back(10, "<< /FT /Sig /T (P) /Kids [11 0 R] >>");
    layout.objects.emplace_back(
        11, "<< /Type /Annot /Subtype /Widget /T (K) /Parent 10 0 R /Rect [0 0 1 1] /P 3 0 R >>");
    return documentOf(layout).build().bytes;
}

Bytes withoutRoot()
{
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
        .trailer("");
    return pdf.build().bytes;
}

TEST(BatonWriter, ChecksTheSourceAndEverySlotInOrderBeforeBuildingAnything)
{
    struct Case {
        const char* name;
        Bytes file;
        std::vector<BatonSlot> slots;
        std::string message;
    };
    const Case cases[] = {
        {"no slots, before any reading",
         TestPDF::bytesOf("not a PDF"),
         {},
         "baton envelope requires at least one signer slot"},
        {"no /Root", withoutRoot(), {slotOn(0, "A")}, "trailer missing /Root reference"},
        {"certified, no changes",
         certified(1),
         {slotOn(0, "A")},
         "document is certified or locked and cannot accept new signature fields"},
        {"certified, form filling",
         certified(2),
         {slotOn(0, "A")},
         "document is certified or locked and cannot accept new signature fields"},
        {"certified, annotations",
         certified(3),
         {slotOn(0, "A")},
         "document is certified or locked and cannot accept new signature fields"},
        {"a field lock of the whole document",
         fieldLocked(),
         {slotOn(0, "A")},
         "document is certified or locked and cannot accept new signature fields"},
        {"names A, B, A",
         plainDocument(),
         {slotOn(0, "A"), slotOn(1, "B"), slotOn(2, "A")},
         "baton envelope contains duplicate field name A"},
        {"indexes 0, 1, 1",
         plainDocument(),
         {slotOn(0, "A"), slotOn(1, "B"), slotOn(1, "C")},
         "baton envelope contains duplicate slot index 1"},
        {"a repeated index comes before a later existing name",
         plainDocument(),
         {slotOn(0, "A"), slotOn(1, "B"), slotOn(1, "X")},
         "baton envelope contains duplicate slot index 1"},
        {"the first offending slot decides",
         plainDocument(),
         {slotOn(0, "X"), slotOn(1, "A"), slotOn(1, "A")},
         "baton field name X already exists in PDF"},
        {"an existing kid's partial name",
         withKid(),
         {slotOn(0, "A"), slotOn(1, "K")},
         "baton field name K already exists in PDF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)detail::readPreparationSource(shared(c.file), BatonTest::envelope(c.slots));
            ADD_FAILURE() << "no error";
        } catch (const SigningError& error) {
            EXPECT_EQ(error.kind(), SigningError::Kind::pdf);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(BatonWriter, PassesOnTheStructureAndEncodingErrors)
{
    const auto file = shared(plainDocument());
    try {
        (void)detail::readPreparationSource(file, BatonTest::envelope({slotOn(0, "A", 1)}));
        ADD_FAILURE() << "no error";
    } catch (const SigningError& error) {
        EXPECT_EQ(error.kind(), SigningError::Kind::pdf);
        EXPECT_FALSE(error.message().starts_with("baton"));
    }
    try {
        (void)detail::readPreparationSource(
            file, BatonTest::envelope({slotOn(0, "A"), slotOn(1, "B\xff")}));
        ADD_FAILURE() << "no error";
    } catch (const BatonEnvelope::EncodingError& error) {
        EXPECT_STREQ(error.what(), "slots[1].fieldName is not valid UTF-8");
    }
}

TEST(BatonWriter, ReadsOneStructurePerDistinctPage)
{
    TestPDF pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    for (int page = 3; page <= 5; ++page)
        pdf.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    pdf.trailer("/Root 1 0 R");
    const auto source = detail::readPreparationSource(
        shared(pdf.build().bytes),
        BatonTest::envelope({slotOn(0, "A", 2), slotOn(1, "B", 0), slotOn(2, "C", 2)}));
    ASSERT_EQ(source.pages.size(), 2U);
    EXPECT_EQ(source.pages.at(0).pageObjectNumber, 3);
    EXPECT_EQ(source.pages.at(2).pageObjectNumber, 5);
    EXPECT_EQ(source.lowestPage().pageObjectNumber, 3);
    EXPECT_EQ(source.document.rootObjectNumber, 1);
}

} // namespace
