/*
 * Seals small PDFs, built in memory or encrypted with qpdf, and judges the result two ways:
 * expectSoundSeal has our own reader and outside programs check the signatures, while string
 * searches look at the update, the bytes after the source's length. Those strings pin object
 * numbers, key order and spacing, so a change in how the sealer writes objects shows here even
 * when the file stays valid. The fixture's fixed clock makes the written dates repeatable.
 * Refusals are compared by message through thrownMessage, which gives "(no error)" when nothing is
 * thrown. Two tests seal nothing: one feeds made-up page texts to requireSameRendering, the other
 * tries the page reader itself.
 */
#include "Platform/PDFPages.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SigningClock.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/OpenSSLReference.hpp"
#include "Support/QpdfReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestCMSSources.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKI.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/Thrown.hpp"

#include "PAdESSealerTestSupport.hpp"

using namespace ZodivevErov;
using namespace TestSupport;
using namespace SealerTests;

// Pins the whole update for the plainest case. The source ends at object 3, so the new objects are
// 4 for the field and its widget, 5 for the form and 6 for the signature, while 1 and 3 are
// written again to point at them.
TEST_F(SealerTest, InvisibleSealOnAFileWithoutAForm)
{
    const auto source = std::make_shared<const Bytes>(withoutForm());
    const auto [sealed, signature] =
        PAdESSealer(8192, SealKind::signature)
            .signWithMaterial(source, signer_, std::nullopt, std::nullopt, false, std::nullopt,
                              false);
    expectSoundSeal(*source, sealed);
    EXPECT_FALSE(signature.isTestPayload);
    // The CMS handed back must be the one in the file. embedded() cuts the padding behind the CMS
    // first, so the two can be compared byte for byte.
    EXPECT_EQ(embedded(sealed).cms, signature.cms);

    const std::string update = text(ByteView(sealed).subspan(source->size()));
    const std::vector<std::string> order{"5 0 obj\n<< /Fields [4 0 R] /SigFlags 3 >>",
                                         "1 0 obj\n<< /Type /Catalog", "3 0 obj\n<< /Type /Page",
                                         "4 0 obj\n<< /Type /Annot", "6 0 obj\n<< /Type /Sig"};
    // Each search starts at the previous hit, so a head that exists but comes too early counts as
    // missing. This checks the order 5, 1, 3, 4, 6 and not just that the objects are there.
    std::size_t at = 0;
    for (const auto& head : order) {
        const auto found = update.find(head, at);
        ASSERT_NE(found, std::string::npos) << head;
        at = found;
    }
    // The closing brackets are part of the search: the form reference is added as the catalog's
    // last entry, behind the keys it already had.
    EXPECT_NE(update.find("/AcroForm 5 0 R >>"), std::string::npos);
    EXPECT_NE(update.find("/Annots [4 0 R]"), std::string::npos);
    // An invisible field has a rectangle without area but still names its page in /P. The flags
    // 132 are 4 + 128, print and locked in the PDF standard.
    EXPECT_NE(update.find("/FT /Sig /T (Signature1) /Rect [0 0 0 0] /P 3 0 R /V 6 0 R /F 132 >>"),
              std::string::npos)
        << update;
    EXPECT_NE(update.find("/SubFilter /adbe.pkcs7.detached /ByteRange ["), std::string::npos);
    // The fixture sets the clock to noon UTC on 1 March 2024, which is why a full date can be
    // expected here. With the real clock this string would differ on each run.
    EXPECT_NE(update.find("/M (D:20240301120000+00'00') /Reason (Signed with Norvel Sign) /Name "
                          "(Norvel Sign) >>"),
              std::string::npos)
        << update;

    // A second seal on the result gets the next name and leaves the first signature partial.
    const auto once = std::make_shared<const Bytes>(sealed);
    // The short call leaves the target out, so the sealer picks a free name. Signature1 is taken
    // by the first seal, which makes this one Signature2.
    const Bytes twice = PAdESSealer(8192, SealKind::signature).sign(once, signer_);
    expectSoundSeal(*once, twice);
    EXPECT_NE(text(twice).find("/T (Signature2)"), std::string::npos);
}

// Covers requests that are refused before the signer is asked. That matters where signing costs
// something, such as a card prompt or a remote call: a bad rectangle or name must not use one up.
TEST_F(SealerTest, FailuresHandOutNothingAndKeepTheirMessages)
{
    const auto source = std::make_shared<const Bytes>(withoutForm());
    const auto red = Image::make(1, 1, {0xFFFF0000});
    ASSERT_TRUE(red);
    struct Row {
        const char* name;
        std::optional<PAdESSealer::VisibleSignature> visible;
        std::optional<std::string> target;
        bool lock;
        SealKind kind;
        std::string message;
    };
    // The rectangle is printed in the message as x, y, width, height. Whole numbers get one
    // decimal (10 becomes 10.0), 1e300 becomes 1e+300 and a missing number nan. The nan row
    // matters because a comparison such as "height <= 0" is false for nan, so a check written that
    // way would let it through.
    const std::vector<Row> rows{
        {"zero width", PAdESSealer::VisibleSignature(*red, 0, {10, 20, 0, 30}), std::nullopt, false,
         SealKind::signature, "signature field has no area: (10.0, 20.0, 0.0, 30.0)"},
        {"not a number", PAdESSealer::VisibleSignature(*red, 0, {0.5, 1e300, 5, std::nan("")}),
         std::nullopt, false, SealKind::signature,
         "signature field has no area: (0.5, 1e+300, 5.0, nan)"},
        {"missing target", std::nullopt, "Nowhere", false, SealKind::signature,
         "target signature field 'Nowhere' is missing or already signed"},
        {"locking time stamp", std::nullopt, std::nullopt, true, SealKind::documentTimestamp,
         "document timestamp cannot apply a FieldMDP signature lock"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(thrownMessage([&] {
                      (void)PAdESSealer(8192, row.kind)
                          .signWithMaterial(source, signer_, row.visible, row.target, row.lock,
                                            std::nullopt, false);
                  }),
                  row.message);
    }
    // The rows share the fixture's signer, so one look at its counter after the loop covers them
    // all. The cast is to a reference and throws if the fixture ever holds another kind of source,
    // instead of passing unnoticed.
    EXPECT_EQ(dynamic_cast<OpenSSLCMSSource&>(*signer_).calls, 0);
}

// A source whose cross-reference data is broken has to be repaired while reading, and a repair may
// find other objects than a viewer does. This is the case where sealing is still allowed, because
// the page text is the same before and after.
TEST_F(SealerTest, RepairedSourceSealsWhenItRendersTheSame)
{
    // A newest table that lists nothing: the reader finds the objects by their headers.
    Bytes damaged =
        TestPDF()
            .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
            .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                       "/Resources << /Font << /F1 5 0 R >> >> >>")
            .stream(4, "", TestPDF::bytesOf("BT /F1 12 Tf 20 100 Td (Sealed text) Tj ET"))
            .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
            .trailer("/Root 1 0 R")
            .build()
            .bytes;
    // The size is taken before the tail is added, so startxref gives the offset of the tail's own
    // "xref" word. The trailer has no /Prev, so nothing leads from this empty table back to the
    // good one before it.
    const auto tail = TestPDF::bytesOf("xref\ntrailer\n<< /Root 1 0 R >>\nstartxref\n" +
                                       std::to_string(damaged.size()) + "\n%%EOF\n");
    damaged.insert(damaged.end(), tail.begin(), tail.end());
    const auto source = std::make_shared<const Bytes>(std::move(damaged));
    // Makes sure the page reader sees real text in the damaged file. If it could not open the
    // source, the comparison would let any result pass, as the "unreadable original" row of the
    // next test shows, and this test would prove nothing.
    ASSERT_EQ(Platform::PDFPages::read(*source).pageTexts, std::vector<std::string>{"Sealed text"});
    const Bytes sealed = PAdESSealer(8192, SealKind::signature).sign(source, signer_);
    // The last argument says that the source is damaged: qpdf is then expected to exit with 3 for
    // its warnings, since the update leaves the old bytes as they were.
    expectSoundSeal(*source, sealed, true);
}

// Tests the comparison alone, with page texts given directly. Extraction may return the same
// glyphs in another order or with other spacing, so those differences must pass, while a character
// or page more or less must not.
TEST(SameRendering, ComparesPageTextsApartFromWhiteSpaceAndOrder)
{
    using Platform::PDFPages::Document;
    // The contents are only a tag: the replaced reader below looks at the first byte to tell which
    // of the two documents it is asked for.
    const Bytes original{'o'};
    const Bytes sealed{'s'};
    struct Row {
        const char* name;
        Document before;
        Document after;
        bool passes;
    };
    const Document unreadable{};
    // In the second row both first pages come down to the characters a, b and c once spaces, the
    // line break and the no-break space are dropped, and both second pages to x. The page count is
    // compared too: a further page fails although its text is empty. An original that cannot be
    // read leaves nothing to compare and passes, but a sealed file that cannot be read when the
    // original could is refused.
    const std::vector<Row> rows{
        {"same", {true, false, {"Hello", ""}}, {true, false, {"Hello", ""}}, true},
        {"white space and order",
         {true, false, {"ab c\n", "x"}},
         {true, false, {"c\u00A0ba", " x\t"}},
         true},
        {"one character gained", {true, false, {"abc"}}, {true, false, {"abcd"}}, false},
        {"one character changed", {true, false, {"abc"}}, {true, false, {"abd"}}, false},
        {"a page more", {true, false, {"abc"}}, {true, false, {"abc", ""}}, false},
        {"unreadable original", unreadable, unreadable, true},
        {"unreadable sealed file", {true, false, {"abc"}}, unreadable, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The reader is replaced inside the loop because the lambda refers to the current row. It
        // must not outlive that row.
        const Platform::PDFPages::Override reader(
            [&](ByteView pdf) { return pdf.front() == 'o' ? row.before : row.after; });
        EXPECT_EQ(thrownMessage([&] { PAdESSealer::requireSameRendering(original, sealed); }),
                  row.passes ? "(no error)"
                             : "repaired source would not seal to the same document");
    }
}

// Checks the three answers callers have to tell apart: opened, closed for want of a password, and
// not a PDF at all. The last two both leave opened false, so passwordRequired is what separates
// them.
TEST(PDFPages, ReadsPagesAndTellsAPasswordApart)
{
    if (!haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    const Bytes plain = withoutForm();
    const auto pages = Platform::PDFPages::read(plain);
    EXPECT_TRUE(pages.opened);
    // A blank page still yields an entry, an empty string. The number of texts is therefore the
    // number of pages, which the comparison of renderings depends on.
    EXPECT_EQ(pages.pageTexts, std::vector<std::string>{""});

    const TemporaryDirectory directory;
    writeFile(directory.path() / "plain.pdf", plain);
    // qpdf takes the user password first, then the owner password, then the key length. A user
    // password is set, so the file cannot be opened without being given one.
    const auto encrypt =
        runCommand("qpdf --encrypt secret owner 256 -- " + quoted(directory.path() / "plain.pdf") +
                   " " + quoted(directory.path() / "locked.pdf"));
    ASSERT_EQ(encrypt.exitCode, 0);
    const auto locked = Platform::PDFPages::read(readFile(directory.path() / "locked.pdf"));
    EXPECT_FALSE(locked.opened);
    EXPECT_TRUE(locked.passwordRequired);
    const auto garbage = Platform::PDFPages::read(Bytes{'n', 'o'});
    EXPECT_FALSE(garbage.opened);
    EXPECT_FALSE(garbage.passwordRequired);
}

// Runs through the ways a catalog and a page can hold their form, fields and annotations: written
// in place, by reference, shared, dangling or of the wrong type. An array or dictionary reached by
// reference must be updated as its own object, while one written in place means a new version of
// the catalog or page around it.
TEST_F(SealerTest, FormShapes)
{
    // New objects are numbered above the highest number in use. With "indirect fields" 4 and 5 are
    // taken, so the field becomes 6; it is added to array 5, and form 4 is rewritten just for
    // /SigFlags. In "dangling form" nothing has number 9, yet the field gets 10 and the form 11:
    // reusing 9 would give the old reference a meaning it did not have. An /Annots reference that
    // leads to a dictionary is replaced by a fresh array on the page. "[ 5 0 R]" with a space is
    // an insertion into an existing empty array, "[5 0 R]" a new one.
    const std::vector<Shape> shapes{
        {"stream sections", "", "", {}, std::nullopt, {"/Type /XRef"}, true},
        {"inline form",
         " /AcroForm << /Fields [] >>",
         "",
         {},
         std::nullopt,
         {"1 0 obj\n<< /Type /Catalog", "/Fields [ 4 0 R]", "/SigFlags 3"}},
        {"indirect form",
         " /AcroForm 4 0 R",
         "",
         {{4, "<< /Fields [] /DA (/Helv 0 Tf 0 g) >>"}},
         std::nullopt,
         {"4 0 obj\n<< /Fields [ 5 0 R]", "/T (Signature1)"}},
        {"indirect fields",
         " /AcroForm 4 0 R",
         "",
         {{4, "<< /Fields 5 0 R >>"}, {5, "[]"}},
         std::nullopt,
         {"5 0 obj\n[ 6 0 R]", "4 0 obj\n<< /Fields 5 0 R", "/SigFlags 3 >>"}},
        {"inline annotations",
         "",
         " /Annots [4 0 R]",
         {{4, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] >>"}},
         std::nullopt,
         {"/Annots [4 0 R 5 0 R]"}},
        {"indirect annotations",
         "",
         " /Annots 4 0 R",
         {{4, "[]"}},
         std::nullopt,
         {"4 0 obj\n[ 5 0 R]"}},
        {"annotations naming no array",
         "",
         " /Annots 4 0 R",
         {{4, "<< >>"}},
         std::nullopt,
         {"/Annots [5 0 R]"}},
        {"shared array",
         " /AcroForm << /Fields 4 0 R >>",
         " /Annots 4 0 R",
         {{4, "[]"}},
         std::nullopt,
         {"4 0 obj\n[ 5 0 R]"}},
        {"dangling form",
         " /AcroForm 9 0 R",
         "",
         {},
         std::nullopt,
         {"<< /Fields [10 0 R] /SigFlags 3 >>", "/AcroForm 11 0 R"}},
        {"target field",
         " /AcroForm << /Fields [4 0 R] >>",
         " /Annots [4 0 R]",
         {{4, "<< /FT /Sig /T (Empty) /TU (Sign here) /Rect [10 10 60 30] /P 3 0 R /Lock << "
              "/Type /SigFieldLock /Action /Include /Fields [(Other)] >> /SV 5 0 R >>"},
          {5, "<< /Type /SV /Filter /Adobe.PPKLite >>"}},
         "Empty",
         // Edited in place: every key kept, /V, /F and an empty appearance added.
         {"4 0 obj\n<< /FT /Sig /T (Empty) /TU (Sign here) /Rect [10 10 60 30] /P 3 0 R /Lock << "
          "/Type /SigFieldLock /Action /Include /Fields [(Other)] >> /SV 5 0 R /V 7 0 R /F 132 "
          "/AP << /N 6 0 R >> >>",
          "6 0 obj\n<< /Type /XObject /Subtype /Form /BBox [0 0 0 0] /Length 0 >>"}},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const auto source = std::make_shared<const Bytes>(shapedSource(shape));
        // Declared outside the try block so that the checks below can use it. A refused shape is
        // reported and skipped, and the remaining shapes still run.
        Bytes sealed;
        try {
            sealed =
                PAdESSealer(8192, SealKind::signature)
                    .sign(source, signer_, std::nullopt, shape.target, false, std::nullopt, false);
        } catch (const SigningError& error) {
            ADD_FAILURE() << error.message();
            continue;
        }
        expectSoundSeal(*source, sealed);
        const std::string update = text(ByteView(sealed).subspan(source->size()));
        for (const auto& part : shape.expected)
            EXPECT_NE(update.find(part), std::string::npos) << part << "\n"
                                                            << update.substr(0, 900);
        // The shared array gets the widget once, and no page revision.
        if (std::string(shape.name) == "shared array") {
            EXPECT_EQ(update.find("3 0 obj"), std::string::npos);
        }
    }
}

// Checks how earlier signatures limit a new one, and how far the override, the last argument of
// sign(), goes. It lifts a ban on the document as a whole, but a named field that an earlier
// signature locked stays closed even with it.
TEST_F(SealerTest, LocksOfEarlierSignatures)
{
    // The unsigned field that the rows aim at by name. Several shapes share it as object 5, so the
    // earlier signature is what differs between them.
    const std::pair<std::int64_t, std::string> empty{
        5, "<< /FT /Sig /T (Empty) /Rect [10 10 60 30] /P 3 0 R >>"};
    // Only the entries that are read to find permissions matter here. The byte range is all zero
    // and /Contents a single byte, so this is no signature that could be verified. /P 1 in its
    // DocMDP parameters means that no changes are allowed.
    const std::pair<std::int64_t, std::string> fakeSignature{
        10, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 0 0 0] /Contents <00> /Reference "
            "[<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type /TransformParams "
            "/P 1 /V /1.2 >> >>] >>"};
    const Shape certified{"certified",
                          " /Perms << /DocMDP 10 0 R >> /AcroForm << /Fields [5 0 R] >>",
                          "",
                          {empty, fakeSignature}};
    // Field 4 counts as signed because it has a /V, and its /Lock with the action /All closes
    // every field in the document. A new signature without a target is refused as well.
    const Shape lockedDocument{
        "locked document",
        " /AcroForm << /Fields [4 0 R 5 0 R] >>",
        "",
        {{4, "<< /FT /Sig /T (Signed) /V 11 0 R /Lock << /Action /All >> >>"},
         empty,
         {11, "<< /Type /Sig /ByteRange [0 0 0 0] /Contents <00> >>"}}};
    // The same setup with the action /Include, which closes just the fields it lists. "Empty" is
    // therefore refused, while a new field under another name is accepted without the override.
    const Shape lockedField{
        "locked field",
        " /AcroForm << /Fields [4 0 R 5 0 R] >>",
        "",
        {{4, "<< /FT /Sig /T (Signed) /V 11 0 R /Lock << /Action /Include /Fields [(Empty)] >> >>"},
         empty,
         {11, "<< /Type /Sig /ByteRange [0 0 0 0] /Contents <00> >>"}}};
    // /P names object 2, the page tree, and the page has no /Annots that lists the field. Neither
    // way leads to a page, so the field cannot be matched with one.
    const Shape elsewhere{"elsewhere",
                          " /AcroForm << /Fields [5 0 R] >>",
                          "",
                          {{5, "<< /FT /Sig /T (Empty) /Rect [10 10 60 30] /P 2 0 R >>"}}};
    const Shape open{"open", " /AcroForm << /Fields [5 0 R] >>", "", {empty}};

    struct Row {
        const Shape* shape;
        std::optional<std::string> target;
        bool override;
        bool lock;
        SealKind kind;
        std::string message;
    };
    const std::string none = "(no error)";
    // The values after the shape are target, override and lock. The rows come in pairs that differ
    // in one respect: the certified document is refused without the override and accepted with it,
    // then refused again once the locked field is named. The last row asks for "Signed" in a shape
    // that has no such field, and a missing field gives the same message as one already signed.
    const std::vector<Row> rows{
        {&certified, std::nullopt, false, false, SealKind::signature,
         "certified document: DocMDP permission 1 allows no changes, not signed"},
        {&certified, std::nullopt, true, false, SealKind::signature, none},
        {&certified, "Empty", true, false, SealKind::signature,
         "target signature field 'Empty' is locked by an earlier signature"},
        {&lockedDocument, std::nullopt, false, false, SealKind::signature,
         "locked document: no further signatures are allowed"},
        {&lockedDocument, "Empty", true, false, SealKind::signature,
         "target signature field 'Empty' is locked by an earlier signature"},
        {&lockedField, "Empty", false, false, SealKind::signature,
         "target signature field 'Empty' is locked by an earlier signature"},
        {&lockedField, std::nullopt, false, false, SealKind::signature, none},
        {&elsewhere, "Empty", false, false, SealKind::signature,
         "target signature field 'Empty' belongs to a different page"},
        {&open, "Empty", false, true, SealKind::documentTimestamp,
         "document timestamp cannot apply a FieldMDP signature lock"},
        {&open, "Signed", false, false, SealKind::signature,
         "target signature field 'Signed' is missing or already signed"},
    };
    const auto stamp = std::make_shared<TimeStampSource>();
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.shape->name) + " " + row.target.value_or("-"));
        const auto source = std::make_shared<const Bytes>(shapedSource(*row.shape));
        Bytes sealed;
        EXPECT_EQ(thrownMessage([&] {
                      sealed =
                          PAdESSealer(8192, row.kind)
                              .sign(source, row.kind == SealKind::signature ? signer_ : stamp,
                                    std::nullopt, row.target, row.lock, std::nullopt, row.override);
                  }),
                  row.message);
        // Only the unchanged prefix is checked, not expectSoundSeal: that wants every signature in
        // the file to be valid, which the made-up earlier ones cannot be.
        if (row.message == none) {
            EXPECT_TRUE(std::equal(source->begin(), source->end(), sealed.begin()));
        }
    }
}

// Seals with the lock switched on into a field that has a narrower lock of its own. The lock has
// to appear twice with the same action, in the field's /Lock and in the signature's /Reference, as
// readers look at either.
TEST_F(SealerTest, LockingSignatureIntoANamedField)
{
    const Shape open{"open",
                     " /AcroForm << /Fields [5 0 R] >>",
                     " /Annots [5 0 R]",
                     {{5, "<< /FT /Sig /T (Empty) /Rect [10 10 60 30] /P 3 0 R /Lock << /Action "
                          "/Include /Fields [(A)] >> >>"}}};
    const auto source = std::make_shared<const Bytes>(shapedSource(open));
    // The location has white space around it on purpose. It is trimmed, and as the rest fits the
    // one-byte PDF text encoding, the two UTF-8 bytes of the umlaut become the single byte FC in
    // the file.
    const Bytes sealed =
        PAdESSealer(8192, SealKind::signature)
            .sign(source, signer_, std::nullopt, "Empty", true, " \n Zürich\t", false);
    expectSoundSeal(*source, sealed);
    const std::string update = text(ByteView(sealed).subspan(source->size()));
    // The new lock replaces the field's own one, in its place.
    EXPECT_NE(update.find("/P 3 0 R /Lock << /Type /SigFieldLock /Action /All >> /V "),
              std::string::npos)
        << update;
    // Looks for the old action in the whole update, so a second /Lock left beside the new one
    // would be caught too.
    EXPECT_EQ(update.find("/Include"), std::string::npos);
    EXPECT_NE(update.find(" /Reference [<< /Type /SigRef /TransformMethod /FieldMDP "
                          "/TransformParams << /Type /TransformParams /Action /All /V /1.2 >> >>] "
                          ">>"),
              std::string::npos);
    EXPECT_NE(update.find("/Location (Z\xFCrich) /Reference"), std::string::npos);
}

// The signature format follows from the source that is passed in, not from the seal kind: the same
// SealKind::signature writes another /SubFilter when the source produces CAdES.
TEST_F(SealerTest, CAdESSignatureAndDocumentTimeStamp)
{
    if (!haveProgram("openssl")) ZE_REFERENCE_MISSING("openssl not installed");
    const auto source = std::make_shared<const Bytes>(withoutForm());
    const TemporaryDirectory directory;
    writeFile(directory.path() / "ca.pem", TestPDF::bytesOf(pem({cmsTestIdentities().ca.der})));

    const Bytes cades = PAdESSealer(8192, SealKind::signature)
                            .sign(source, std::make_shared<OpenSSLCAdESCMSSource>());
    expectSoundSeal(*source, cades);
    EXPECT_NE(text(cades).find("/SubFilter /ETSI.CAdES.detached /ByteRange"), std::string::npos);
    const Embedded signature = embedded(cades);
    writeFile(directory.path() / "sig.der", signature.cms);
    writeFile(directory.path() / "ranges.bin", signature.covered);
    // The time 1709294400 is noon UTC on 1 March 2024, the same moment as the fixture's clock.
    // Without it openssl would check the certificates against today's date and the test would fail
    // once they expire. The success text is what counts here, since it names the CAdES check and
    // not just the CMS one.
    const auto verified = runCommand(
        "openssl cms -verify -binary -inform DER -in " + quoted(directory.path() / "sig.der") +
        " -content " + quoted(directory.path() / "ranges.bin") + " -CAfile " +
        quoted(directory.path() / "ca.pem") + " -cades -attime 1709294400 -out /dev/null 2>&1");
    EXPECT_NE(verified.output.find("CAdES Verification successful"), std::string::npos)
        << verified.output;

    // A location is given although a time stamp has no place for it. The time stamp's dictionary
    // must leave it out, together with the signer's name, reason and claimed time, since the token
    // carries its own time.
    const Bytes stamped = PAdESSealer(8192, SealKind::documentTimestamp)
                              .sign(source, std::make_shared<TimeStampSource>(), std::nullopt,
                                    std::nullopt, false, "Bern", false);
    const std::string update = text(ByteView(stamped).subspan(source->size()));
    EXPECT_NE(update.find("<< /Type /DocTimeStamp /Filter /Adobe.PPKLite /SubFilter /ETSI.RFC3161 "
                          "/ByteRange ["),
              std::string::npos);
    // The blank after /M is needed: the update contains the page again, and "/M" alone would be
    // found in its /MediaBox.
    for (const char* key : {"/M ", "/Reason", "/Name", "/Location"})
        EXPECT_EQ(update.find(key), std::string::npos) << key;
    // expectSoundSeal does not fit here. It checks a CMS that signs the covered bytes directly,
    // while a time stamp token signs a small structure of its own that holds their hash. The token
    // gets its own openssl check below instead.
    const auto inspected = SignatureInspector::inspect(ByteView(stamped));
    ASSERT_EQ(inspected.size(), 1u);
    EXPECT_TRUE(inspected[0].isTimestamp());
    EXPECT_EQ(inspected[0].integrity(), SignatureInspector::Integrity::valid);
    const Embedded token = embedded(stamped);
    EXPECT_EQ(opensslVerifiesTimeStamp(token.cms, token.covered, {cmsTestIdentities().ca.der},
                                       utc(2024, 3, 1, 12)),
              true);
    const auto path = directory.path() / "stamped.pdf";
    writeFile(path, stamped);
    EXPECT_EQ(runCommand("qpdf --check " + quoted(path) + " >/dev/null 2>&1").exitCode, 0);
}

// In an encrypted file the update's strings must be encrypted like the rest, but /Contents must
// stay in clear, or a reader could not verify the signature. Searches in the raw bytes show that
// the strings are no longer plain, and qpdf's decrypted view shows that they still say the right
// thing.
TEST_F(SealerTest, EncryptedSourcesGetEncryptedStringsAndAClearContents)
{
    if (!haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    struct Row {
        const char* name;
        std::string options;
    };
    const std::vector<Row> rows{
        {"AES-128", "--encrypt '' owner 128 --use-aes=y --"},
        {"AES-256", "--encrypt '' owner 256 --"},
        {"RC4-128", "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --"},
    };
    const TemporaryDirectory directory;
    // The field name is stored as UTF-16 with a byte order mark, while the caller gives the target
    // in UTF-8. The field is found only if the name is first decrypted and then converted, so both
    // steps are tested at once.
    const Shape target{"target",
                       " /AcroForm << /Fields [4 0 R] >>",
                       " /Annots [4 0 R]",
                       {{4, "<< /FT /Sig /T <FEFF017D0069006C0069006E0061> /TU (Tip) /Rect [10 "
                            "10 60 30] /P 3 0 R >>"}}};
    // The same document with the widget inside an object stream, which qpdf keeps.
    TestPDF packedPDF;
    // A cross-reference stream is required here: the classic table has no way to say that an
    // object lies inside an object stream.
    packedPDF.object(1, "<< /Type /Catalog /Pages 2 0 R" + target.catalogEntries + " >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3,
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]" + target.pageEntries + " >>")
        .packedObject(4, target.objects.front().second)
        .trailer("/Root 1 0 R /ID [<00112233><44556677>]")
        .xref(TestPDF::XRefForm::stream);
    const std::vector<std::pair<std::string, Bytes>> plains{
        {"classic", shapedSource(target)}, {"object stream", packedPDF.build().bytes}};
    for (const auto& [plainName, plain] : plains)
        for (const auto& row : rows) {
            SCOPED_TRACE(plainName + " " + row.name);
            writeFile(directory.path() / "plain.pdf", plain);
            const auto encrypted = directory.path() / "encrypted.pdf";
            ASSERT_EQ(runCommand("qpdf " + row.options + " " +
                                 quoted(directory.path() / "plain.pdf") + " " + quoted(encrypted))
                          .exitCode,
                      0);
            const auto source = std::make_shared<const Bytes>(readFile(encrypted));
            // Guards the test itself. If qpdf had unpacked the widget, this variant would repeat
            // the classic one and the case of an object inside a stream would go untested without
            // notice.
            if (plainName == "object stream") {
                const auto reader = PDFReader::parse(source);
                const auto widget = std::ranges::find_if(reader.locations, [&](const auto& entry) {
                    return reader.objectBody(entry.first).find("/FT /Sig") != std::string::npos;
                });
                ASSERT_NE(widget, reader.locations.end());
                EXPECT_EQ(widget->second.kind, PDFReader::Location::Kind::inStream);
            }
            const Bytes sealed = PAdESSealer(8192, SealKind::signature)
                                     .sign(source, signer_, std::nullopt, "\xC5\xBDilina", false,
                                           "Z\xC3\xBCrich", false);
            expectSoundSeal(*source, sealed);
            const std::string update = text(ByteView(sealed).subspan(source->size()));
            // The opening angle bracket means a hex string, the form in which encrypted strings
            // are written. A plain one would start with a round bracket.
            for (const char* key : {"/T <", "/TU <", "/M <", "/Reason <", "/Name <", "/Location <"})
                EXPECT_NE(update.find(key), std::string::npos) << key;
            // The tooltip was already in the field, so editing the field means decrypting it and
            // encrypting it again. Finding it readable would mean that it was copied out in clear.
            EXPECT_EQ(update.find("(Tip)"), std::string::npos);

            const auto path = directory.path() / "sealed.pdf";
            writeFile(path, sealed);
            const auto objects = qpdfObjects(path);
            ASSERT_FALSE(objects.is_null());
            // qpdf renumbers what it encrypts: the widget and the signature are found by their
            // keys.
            std::string widgetKey;
            std::string signatureKey;
            // Entries without a dictionary as their value, such as streams and arrays, are passed
            // over. The document holds one signature field and one signature, so it does not
            // matter that a later match would replace an earlier one.
            for (const auto& [key, value] : objects.items()) {
                if (!value.contains("value") || !value["value"].is_object()) continue;
                if (value["value"].contains("/ByteRange")) signatureKey = key;
                if (value["value"].value("/FT", "") == "/Sig") widgetKey = key;
            }
            ASSERT_FALSE(widgetKey.empty() || signatureKey.empty());
            const auto& widget = objects.at(widgetKey).at("value");
            // qpdf puts "u:" before a text string in its JSON output. The name has to come back
            // unchanged after being decrypted, matched, encrypted and decrypted again.
            EXPECT_EQ(widget.value("/T", ""), "u:\xC5\xBDilina") << widget.dump();
            EXPECT_EQ(widget.value("/TU", ""), "u:Tip");
            const auto& signature = objects.at(signatureKey).at("value");
            EXPECT_EQ(signature.value("/Location", ""), "u:Z\xC3\xBCrich") << signature.dump();
            EXPECT_EQ(signature.value("/Name", ""), "u:Norvel Sign");
            EXPECT_EQ(signature.value("/M", ""), "u:D:20240301120000+00'00'");
        }
}

// A target name that will not decrypt (an AES string that is not whole blocks) keeps its stored
// bytes: they go back as hex, not encrypted a second time, so the field keeps its name.
TEST_F(SealerTest, TargetNameThatWillNotDecryptIsWrittenBackAsStored)
{
    if (!haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    const TemporaryDirectory directory;
    writeFile(directory.path() / "plain.pdf",
              shapedSource({"target",
                            " /AcroForm << /Fields [4 0 R] >>",
                            " /Annots [4 0 R]",
                            {{4, "<< /FT /Sig /T (Empty) /Rect [10 10 60 30] /P 3 0 R >>"}}}));
    const auto encrypted = directory.path() / "encrypted.pdf";
    ASSERT_EQ(runCommand("qpdf --encrypt '' owner 128 --use-aes=y -- " +
                         quoted(directory.path() / "plain.pdf") + " " + quoted(encrypted))
                  .exitCode,
              0);
    // Twenty stored bytes in place of the encrypted name, padded so that every offset holds.
    std::string file = text(readFile(encrypted));
    // The search for the name starts at the field's /FT, so that a /T of some other object is not
    // hit. qpdf writes the keys in sorted order, which puts /T behind /FT.
    const auto name = file.find("/T <", file.find("/FT /Sig"));
    ASSERT_NE(name, std::string::npos);
    const auto end = file.find('>', name) + 1;
    // An AES string holds 16 bytes of start value and then whole blocks of 16. Twenty bytes leave
    // 4 after the start value, which is no block, so decryption has to fail.
    const std::string shortName = "/T <4142434445464748494A4B4C4D4E4F5051525354>";
    // The field name, five letters long, is stored as 16 + 16 bytes, 64 hex digits; the new one
    // has 40, so 24 blanks follow it. The file keeps its length, and the cross-reference offsets
    // behind this place stay right.
    file.replace(name, end - name, shortName + std::string(end - name - shortName.size(), ' '));
    const auto source = std::make_shared<const Bytes>(file.begin(), file.end());

    // The target is what the stored bytes 41 to 54 spell when they are read undecrypted, the
    // letters A to T. The field can be chosen by that name although it is not properly encrypted.
    const Bytes sealed = PAdESSealer(8192, SealKind::signature)
                             .sign(source, signer_, std::nullopt, "ABCDEFGHIJKLMNOPQRST", false,
                                   std::nullopt, false);
    const std::string update = text(ByteView(sealed).subspan(source->size()));
    EXPECT_NE(update.find("/T <4142434445464748494A4B4C4D4E4F5051525354>"), std::string::npos)
        << update;
    EXPECT_EQ(update.find("Signature1"), std::string::npos);
    const Embedded newest = embedded(sealed);
    EXPECT_EQ(SignedCMS::covers(newest.cms, newest.covered, "adbe.pkcs7.detached", {}), true);
}

// A turned page or a cropped field needs a second annotation, a stamp that shows the picture where
// viewers leave out the widget's own appearance. The upright row makes sure that no stamp is added
// where the widget is enough.
TEST_F(SealerTest, VisibleSeals)
{
    // The pixels are alpha, red, green, blue. The four cover opaque, half transparent and fully
    // transparent, so the picture cannot be written without an alpha mask.
    const auto picture = Image::make(2, 2, {0xFFFF0000, 0x8000FF00, 0x000000FF, 0xFF000000});
    ASSERT_TRUE(picture);
    struct Row {
        const char* name;
        std::string pageEntries;
        bool stamp;
    };
    const std::vector<Row> rows{
        {"upright", "", false},
        // Turned, the page shows the field's place elsewhere: the widget alone would not be drawn.
        {"rotated 90", " /Rotate 90", true},
        {"rotated 180", " /Rotate 180", true},
        {"rotated 270", " /Rotate 270", true},
        // The field lies partly outside the crop box, where viewers do not draw the widget.
        {"partly outside the crop box", " /CropBox [50 0 200 200]", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Shape shape{row.name, "", row.pageEntries, {}};
        const auto source = std::make_shared<const Bytes>(shapedSource(shape));
        const Bytes sealed =
            PAdESSealer(8192, SealKind::signature)
                .sign(source, signer_, PAdESSealer::VisibleSignature(*picture, 0, {10, 20, 50, 30}),
                      std::nullopt, false, std::nullopt, false);
        expectSoundSeal(*source, sealed);
        const std::string update = text(ByteView(sealed).subspan(source->size()));
        // The rectangle is given as left, top, width, height from the top left, but PDF counts
        // upwards from the bottom. On a page 200 high the top edge is 200 - 20 = 180 and the
        // bottom edge 180 - 30 = 150. The result is the same for the turned pages, because the
        // field is placed on the unturned page.
        EXPECT_NE(update.find("/Rect [10 150 60 180] /P 3 0 R /V "), std::string::npos);
        EXPECT_NE(update.find("/F 132 /AP << /N "), std::string::npos);
        // Compares "found" with "wanted", so a stamp too many fails just like a missing one. The
        // stamp has the widget's rectangle, and its flags 708 are 512 + 128 + 64 + 4: locked
        // contents, locked, read only and print.
        EXPECT_EQ(update.find("/Subtype /Stamp /Rect [10 150 60 180] /P 3 0 R /F 708 /AP << /N ") !=
                      std::string::npos,
                  row.stamp);
        // Page 3 must list both annotations, widget 4 and stamp 6. The widget comes first, so the
        // stamp is drawn over it.
        EXPECT_EQ(update.find("/Annots [4 0 R 6 0 R]") != std::string::npos, row.stamp);
    }
}

// PDF/A-1 forbids soft masks, so transparency has to become a mask that shows or hides whole
// pixels. PDF/A-2 allows them, and its row shows that the coarser mask is used only where it must
// be.
TEST_F(SealerTest, PDFA1GetsAHardMaskOnly)
{
    // One pixel is opaque and the other fully transparent. A hard mask can express both exactly,
    // but a picture without any transparency would need no mask and test nothing.
    const auto picture = Image::make(2, 1, {0xFFFF0000, 0x00000000});
    ASSERT_TRUE(picture);
    for (const int part : {1, 2}) {
        SCOPED_TRACE(part);
        // The part is known only from the XMP metadata that the catalog refers to, so the two
        // sources differ in that single digit.
        const auto source = std::make_shared<const Bytes>(
            TestPDF()
                .object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>")
                .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
                .stream(4, "/Type /Metadata /Subtype /XML",
                        TestPDF::bytesOf("<rdf:Description pdfaid:part=\"" + std::to_string(part) +
                                         "\" pdfaid:conformance=\"B\"/>"))
                .trailer("/Root 1 0 R /ID [<00112233><44556677>]")
                .build()
                .bytes);
        const Bytes sealed =
            PAdESSealer(8192, SealKind::signature)
                .sign(source, signer_, PAdESSealer::VisibleSignature(*picture, 0, {10, 20, 50, 30}),
                      std::nullopt, false, std::nullopt, false);
        expectSoundSeal(*source, sealed);
        const std::string update = text(ByteView(sealed).subspan(source->size()));
        EXPECT_EQ(update.find("/SMask") == std::string::npos, part == 1);
        EXPECT_EQ(update.find("/Mask ") != std::string::npos, part == 1);
    }
}

// Two limits on a visible seal: a field that exists already decides where the picture goes, and a
// certification decides what may be added to the page.
TEST_F(SealerTest, VisibleSealIntoANamedFieldAndUnderCertification)
{
    const auto picture = Image::make(1, 1, {0xFF0000FF});
    ASSERT_TRUE(picture);
    const auto visible = [&](Rect rect) {
        return PAdESSealer::VisibleSignature(*picture, 0, rect);
    };
    const Shape named{"named",
                      " /AcroForm << /Fields [4 0 R] >>",
                      " /Annots [4 0 R]",
                      {{4, "<< /FT /Sig /T (Empty) /Rect [20 30 80 60] /P 3 0 R >>"}}};
    const auto source = std::make_shared<const Bytes>(shapedSource(named));
    // The widget's own rectangle wins over the one given; a given one without area still fails.
    const Bytes sealed =
        PAdESSealer(8192, SealKind::signature)
            .sign(source, signer_, visible({10, 20, 50, 30}), "Empty", false, std::nullopt, false);
    expectSoundSeal(*source, sealed);
    EXPECT_NE(text(sealed).find("/Rect [20 30 80 60] /P 3 0 R /V "), std::string::npos);
    // The rectangle is checked even though the widget's own would be used in its place, so a
    // caller's mistake does not depend on the target to be noticed.
    EXPECT_EQ(thrownMessage([&] {
                  (void)PAdESSealer(8192, SealKind::signature)
                      .sign(source, signer_, visible({10, 20, 0, 30}), "Empty", false, std::nullopt,
                            false);
              }),
              "signature field has no area: (10.0, 20.0, 0.0, 30.0)");

    // Certified with permission 2: no stamp even where the widget alone is not drawn.
    const Shape certified{
        "certified",
        " /Perms << /DocMDP 10 0 R >>",
        " /Rotate 90",
        {{10, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 0 0 0] /Contents <00> "
              "/Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /P 2 >> "
              ">>] >>"}}};
    const auto certifiedSource = std::make_shared<const Bytes>(shapedSource(certified));
    const Bytes withoutStamp = PAdESSealer(8192, SealKind::signature)
                                   .sign(certifiedSource, signer_, visible({10, 20, 50, 30}),
                                         std::nullopt, false, std::nullopt, false);
    EXPECT_EQ(text(withoutStamp).find("/Subtype /Stamp"), std::string::npos);
    // The widget keeps its appearance: leaving out the stamp must not turn the visible signature
    // into an invisible one.
    EXPECT_NE(text(withoutStamp).find("/F 132 /AP << /N "), std::string::npos);
}
