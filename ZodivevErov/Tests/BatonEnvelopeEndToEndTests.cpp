// The reader inspecting documents signed for real: by our signed-PDF builder into the slots'
// fields, and by poppler's pdfsig with an NSS database made at test time.
#include "BatonEnvelopeReaderTestSupport.hpp"
#include "PDFStructureTestSupport.hpp"
#include "Support/PdfsigReference.hpp"
#include "Support/PopplerSigner.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestCMSSources.hpp"
#include "Support/TestPKI.hpp"
#include "Support/TestSignedPDF.hpp"

#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SigningClock.hpp"

#include <gtest/gtest.h>

using namespace ZodivevErov;
using namespace BatonReaderTest;
using TestSupport::appendSignature;
using TestSupport::SignatureKind;

namespace {

using Names = std::set<std::string>;

// The envelope of A, B and C over their empty fields.
Bytes envelopeDocument()
{
    // The object numbers 10, 11 and 12 matter beyond this function: the test that adds fields
    // later lists them by number when it rewrites the form and the page.
    Layout layout;
    layout.baton = batonOf(abc());
    layout.fields = {{10, field("A")}, {11, field("B")}, {12, field("C")}};
    return documentOf(layout).build().bytes;
}

std::optional<BatonEnvelope::Status> inspect(const Bytes& file)
{
    return BatonEnvelope::inspect(shared(file));
}

} // namespace

TEST(BatonReaderEndToEnd, ReadsSlotsSignedByTheSignedPDFBuilder)
{
    // The same unsigned envelope would do for any slot; signing A first is what makes this the
    // proper turn, with B next.
    const auto base = envelopeDocument();
    const auto signedA = appendSignature(base, {.field = "A"});
    const auto status = inspect(signedA.bytes);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signedFieldNames, Names{"A"});
    EXPECT_FALSE(status->isTampered);
    ASSERT_TRUE(status->nextSlot());
    EXPECT_EQ(status->nextSlot()->fieldName(), "B");

    // A byte of the signed revision changed afterwards.
    auto changed = signedA.bytes;
    const auto at = std::search(changed.begin(), changed.end(), std::begin("/Count 1"),
                                std::end("/Count 1") - 1);
    ASSERT_NE(at, changed.end());
    // Index 7 is the digit behind "/Count ". One character replaces another, so no offset in the
    // file moves and the document can still be read; what changes is content that A's signature
    // covers.
    at[7] = '2';
    const auto tampered = inspect(changed);
    ASSERT_TRUE(tampered);
    EXPECT_TRUE(tampered->isTampered);
    // A is no longer listed either: a value in the field does not make the slot signed once the
    // signature over it fails.
    EXPECT_TRUE(tampered->signedFieldNames.empty());
}

TEST(BatonReaderEndToEnd, ADocumentTimeStampPaysForNoSlot)
{
    const auto base = envelopeDocument();
    // A's value is a time stamp, and there is no other signature.
    const auto stampedA =
        appendSignature(base, {.kind = SignatureKind::documentTimeStamp, .field = "A"});
    const auto stamped = inspect(stampedA.bytes);
    ASSERT_TRUE(stamped);
    // A filled slot without a real signature counts as tampering, not as a slot still waiting for
    // its signer.
    EXPECT_TRUE(stamped->isTampered);

    // A signed for real, then a time stamp in a field of its own.
    const auto signedA = appendSignature(base, {.field = "A"});
    // No field is named here, so the time stamp stays out of A, B and C. It changes neither the
    // signed names nor the verdict.
    const auto later = appendSignature(signedA.bytes, {.kind = SignatureKind::documentTimeStamp});
    const auto status = inspect(later.bytes);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signedFieldNames, Names{"A"});
    EXPECT_FALSE(status->isTampered);
}

TEST(BatonReaderEndToEnd, AFieldAddedUnderASignedSlotsNameCannotUnsignIt)
{
    // A signed, then an update adds empty signature fields (900, 901) to the form and the page,
    // without area, so that they show nothing and A's signature stays valid.
    const auto signedA = shared(appendSignature(envelopeDocument(), {.field = "A"}).bytes);
    // The update replaces the form and page objects whole, so the old references have to be listed
    // again or the three slots would drop out of both.
    const std::string existing = "10 0 R 11 0 R 12 0 R";
    // The rectangle must match what field() writes to the letter: if it were not found, replace
    // would throw std::out_of_range.
    const auto withoutArea = [](std::string body) {
        const std::string rect = "/Rect [10 10 210 60]";
        return body.replace(body.find(rect), rect.size(), "/Rect [0 0 0 0]");
    };
    const auto emptyA = withoutArea(field("A"));
    // `listed` sets the form's field order, and `added` brings the new objects. The page shows 900
    // in each case, even where the form reaches it through its parent 901.
    const auto updated = [&](const std::string& listed, const Objects& added) {
        auto pdf = TestSupport::TestPDF::appendingTo(signedA);
        pdf.object(4, "<< /Fields [" + listed + "] /SigFlags 3 >>")
            .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + existing +
                           " 900 0 R] >>");
        for (const auto& [number, body] : added)
            pdf.object(number, body);
        return pdf.build().bytes;
    };
    struct Case {
        const char* name;
        Bytes file;
        bool tampered;
    };
    // The second A is tried on both sides of the signed one, because a lookup that takes the first
    // or the last match would miss one of them. <FEFF0041> is the letter A in UTF-16 with its byte
    // order mark, so names have to be compared as text. A kid's full name joins its parent's with
    // a period, which makes the last case X.A and no rival of A.
    const Case cases[] = {
        {"a second A listed before the signed one", updated("900 0 R " + existing, {{900, emptyA}}),
         true},
        {"a second A listed after it", updated(existing + " 900 0 R", {{900, emptyA}}), true},
        {"a second A spelled in UTF-16",
         updated("900 0 R " + existing,
                 {{900, "<< /FT /Sig /Type /Annot /Subtype /Widget /T <FEFF0041> /Rect [0 0 0 "
                        "0] /P 3 0 R /F 132 >>"}}),
         true},
        {"a kid A under a new field X is X.A",
         updated("901 0 R " + existing, {{901, "<< /T (X) /Kids [900 0 R] >>"},
                                         {900, withoutArea(field("A", "/Parent 901 0 R"))}}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto signatures = SignatureInspector::inspect(shared(c.file));
        // A's signature is intact in each case, so a tampered verdict can come from the doubled
        // name alone and not from a broken signature.
        ASSERT_EQ(signatures.size(), 1u);
        EXPECT_EQ(signatures[0].integrity(), SignatureInspector::Integrity::valid);
        const auto status = inspect(c.file);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->isTampered, c.tampered);
        EXPECT_EQ(status->signedFieldNames, c.tampered ? Names{} : Names{"A"});
    }
}

TEST(BatonReaderEndToEnd, ReadsSlotsSignedByPdfsig)
{
    const auto* pdfsig = TestSupport::PopplerSigner::available();
    // The pointer is used below without another test, so the macro has to leave the test here.
    if (pdfsig == nullptr) ZE_REFERENCE_MISSING("pdfsig, certutil or pk12util not installed");
    const auto plain = envelopeDocument();
    const auto aes256 = StructureTest::qpdfRewrite(plain, StructureTest::encryptAES256);
    if (!aes256) ZE_REFERENCE_MISSING("qpdf is not installed");
    // The finished envelope is signed once as it is and once after encryption, so slot data has to
    // be read through decryption too.
    for (const auto& [name, file] : {std::pair{"plain", plain}, std::pair{"AES-256", *aes256}}) {
        SCOPED_TRACE(name);
        const auto signedA = pdfsig->signField(file, "A");
        ASSERT_TRUE(signedA);
        // `file != plain` holds for the encrypted file alone: signing must leave it encrypted and
        // must not encrypt the other.
        EXPECT_EQ(PDFReader::parse(shared(*signedA)).crypt.has_value(), file != plain);
        const auto status = inspect(*signedA);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->signedFieldNames, Names{"A"});
        EXPECT_FALSE(status->isTampered);

        // B is signed over `file`, not over `signedA`, so A's field is still empty when B signs.
        const auto signedB = pdfsig->signField(file, "B");
        ASSERT_TRUE(signedB);
        const auto outOfTurn = inspect(*signedB);
        ASSERT_TRUE(outOfTurn);
        EXPECT_TRUE(outOfTurn->isTampered);
    }
}

namespace {

// A one-page document without a form.
Bytes onePage()
{
    // The catalog names no form, so whatever form a prepared envelope has was put there by our
    // writer.
    return TestSupport::TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>")
        .trailer("/Root 1 0 R /ID [<00112233><44556677>]")
        .build()
        .bytes;
}

// The envelope of A and B on the first page, prepared over the source by our writer.
Bytes preparedEnvelope(const Bytes& source)
{
    // A lies at y 20 and B at y 100. signedInto repeats both rectangles, so a change here has to
    // be made there as well.
    const auto slot = [](std::int64_t index, std::string name, double y) {
        return BatonSlot(index, std::move(name), "Signer", std::nullopt, std::nullopt, std::nullopt,
                         0, BatonRect(10, y, 100, 50), std::nullopt);
    };
    return BatonEnvelope::prepare(shared(source),
                                  BatonTest::envelope({slot(0, "A", 20), slot(1, "B", 100)}));
}

// What pdfsig says of each signature field of the file, an unsigned one "".
std::vector<std::string> pdfsigVerdicts(const Bytes& file)
{
    // pdfsig reads from a path, so the octets go through a file that has to exist until the
    // verdicts are collected.
    const TestSupport::TemporaryDirectory directory;
    TestSupport::writeFile(directory.path() / "signed.pdf", file);
    std::vector<std::string> verdicts;
    for (const auto& signature : TestSupport::pdfsigSignatures(directory.path() / "signed.pdf"))
        verdicts.push_back(signature.validation);
    return verdicts;
}

// Runs its tests once with visible and once with invisible signatures, under a clock set to noon
// UTC on 1 March 2024. The slots are those of preparedEnvelope, and `field` must be one of its
// names.
class BatonWriterSigning : public testing::TestWithParam<bool> {
protected:
    // Signed into the slot's field, visibly (the parameter) or invisibly.
    Bytes signedInto(const Bytes& file, const std::string& field) const
    {
        // Left empty, this asks the sealer for an invisible signature.
        std::optional<PAdESSealer::VisibleSignature> visible;
        if (GetParam()) {
            const auto mark = Image::make(1, 1, {0xFF000000});
            visible.emplace(*mark, 0, Rect{10, field == "A" ? 20.0 : 100.0, 100, 50});
        }
        return PAdESSealer(8192, SealKind::signature)
            .sign(shared(file), signer_, visible, field, false, std::nullopt, false);
    }

    // Declared before the signer, the clock override is made first and undone last, so it is in
    // force for the signer's whole life.
    const SigningClock::Override clock_{TestSupport::utc(2024, 3, 1, 12)};
    const std::shared_ptr<CMSSource> signer_ = std::make_shared<TestSupport::OpenSSLCMSSource>();
};

} // namespace

TEST_P(BatonWriterSigning, OurSealerSignsTheSlotsInTurn)
{
    // `prepared` is kept unsigned, because the out-of-turn case further down starts from it again.
    const auto prepared = preparedEnvelope(onePage());
    const auto signedA = signedInto(prepared, "A");
    const auto afterA = inspect(signedA);
    ASSERT_TRUE(afterA);
    EXPECT_EQ(afterA->signedFieldNames, Names{"A"});
    EXPECT_FALSE(afterA->isTampered);
    ASSERT_TRUE(afterA->nextSlot());
    EXPECT_EQ(afterA->nextSlot()->fieldName(), "B");

    // B signs on top of A's result, so its revision follows the one that A signed.
    const auto signedAB = signedInto(signedA, "B");
    const auto afterB = inspect(signedAB);
    ASSERT_TRUE(afterB);
    // Names is a set: this shows who has signed, not in which order.
    EXPECT_EQ(afterB->signedFieldNames, (Names{"A", "B"}));
    EXPECT_FALSE(afterB->isTampered);
    // With both slots signed no turn is left, and nextSlot() is empty.
    EXPECT_FALSE(afterB->nextSlot());
    // B's field was edited, not rebuilt: A's signature still holds.
    for (const auto& info : SignatureInspector::inspect(ByteView(signedAB)))
        EXPECT_EQ(info.integrity(), SignatureInspector::Integrity::valid);

    // This copy lacks A's signature, so the second slot is filled while the first is still open.
    const auto outOfTurn = inspect(signedInto(prepared, "B"));
    ASSERT_TRUE(outOfTurn);
    EXPECT_TRUE(outOfTurn->isTampered);

    // The check with pdfsig stands last, so that the checks before it have run even where the
    // program is not installed.
    if (!TestSupport::haveProgram("pdfsig")) ZE_REFERENCE_MISSING("pdfsig is not installed");
    EXPECT_EQ(pdfsigVerdicts(signedA), (std::vector<std::string>{"Signature is Valid.", ""}));
    EXPECT_EQ(pdfsigVerdicts(signedAB),
              (std::vector<std::string>{"Signature is Valid.", "Signature is Valid."}));
}

// testing::Bool() supplies false and true, and the function names the two runs Invisible and
// Visible in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(VisibleAndInvisible, BatonWriterSigning, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& tested) {
                             return tested.param ? "Visible" : "Invisible";
                         });

TEST(BatonWriterPdfsig, SignsASlotOfAPreparedEnvelope)
{
    const auto* pdfsig = TestSupport::PopplerSigner::available();
    if (pdfsig == nullptr) ZE_REFERENCE_MISSING("pdfsig, certutil or pk12util not installed");
    // Encryption comes first here and the envelope is prepared over it, the reverse of
    // ReadsSlotsSignedByPdfsig. Our writer therefore has to add its objects to a file that is
    // already encrypted.
    const auto aes256Source = StructureTest::qpdfRewrite(onePage(), StructureTest::encryptAES256);
    if (!aes256Source) ZE_REFERENCE_MISSING("qpdf is not installed");
    const auto plain = preparedEnvelope(onePage());
    const auto aes256 = preparedEnvelope(*aes256Source);
    for (const auto& [name, file] : {std::pair{"plain", plain}, std::pair{"AES-256", aes256}}) {
        SCOPED_TRACE(name);
        const auto signedA = pdfsig->signField(file, "A");
        ASSERT_TRUE(signedA);
        const auto status = inspect(*signedA);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->signedFieldNames, Names{"A"});
        EXPECT_FALSE(status->isTampered);
        // The second entry is B's field, still unsigned.
        EXPECT_EQ(pdfsigVerdicts(*signedA), (std::vector<std::string>{"Signature is Valid.", ""}));
    }
}

// The first signer's slot on the last of three pages, the second's on the first: the first
// signs invisibly, the second visibly, and every signature stays valid.
TEST(BatonWriterPages, SlotsOnAnyPageAreSignedInTurn)
{
    // Lasts to the end of the test, so both signatures are made at the same set time.
    const SigningClock::Override clock(TestSupport::utc(2024, 3, 1, 12));
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>";
    const Bytes threePages = TestSupport::TestPDF()
                                 .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
                                 .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>")
                                 .object(3, page)
                                 .object(4, page)
                                 .object(5, page)
                                 .trailer("/Root 1 0 R /ID [<00112233><44556677>]")
                                 .build()
                                 .bytes;
    const auto slot = [](std::int64_t index, std::string name, std::int64_t pageIndex) {
        return BatonSlot(index, std::move(name), "Signer", std::nullopt, std::nullopt, std::nullopt,
                         pageIndex, BatonRect(10, 20, 100, 50), std::nullopt);
    };
    // Page indexes count from 0, so 2 is the third page, object 5. The turn follows the slot's
    // index and not the order of pages: Last has index 0 and signs before First.
    const Bytes prepared = BatonEnvelope::prepare(
        shared(threePages), BatonTest::envelope({slot(0, "Last", 2), slot(1, "First", 0)}));

    const auto signer = std::make_shared<TestSupport::OpenSSLCMSSource>();
    const PAdESSealer sealer(8192, SealKind::signature);
    const Bytes signedLast =
        sealer.sign(shared(prepared), signer, std::nullopt, "Last", false, std::nullopt, false);
    const auto mark = Image::make(1, 1, {0xFF000000});
    ASSERT_TRUE(mark);
    // The rectangle given here is not the slot's own, and the test still expects First to be
    // signed and the envelope untouched. This signature is added over `signedLast`, whose own
    // signature must survive it.
    const Bytes signedBoth = sealer.sign(shared(signedLast), signer,
                                         PAdESSealer::VisibleSignature(*mark, 0, {0, 0, 1, 1}),
                                         "First", false, std::nullopt, false);

    const auto status = inspect(signedBoth);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signedFieldNames, (Names{"Last", "First"}));
    EXPECT_FALSE(status->isTampered);
    const auto signatures = SignatureInspector::inspect(ByteView(signedBoth));
    // The count is asserted before the loop, which would pass without checking anything if the
    // list were empty.
    ASSERT_EQ(signatures.size(), 2U);
    for (const auto& info : signatures)
        EXPECT_EQ(info.integrity(), SignatureInspector::Integrity::valid);
    if (!TestSupport::haveProgram("pdfsig")) ZE_REFERENCE_MISSING("pdfsig is not installed");
    EXPECT_EQ(pdfsigVerdicts(signedBoth),
              (std::vector<std::string>{"Signature is Valid.", "Signature is Valid."}));
}
