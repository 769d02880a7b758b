// The signing service: how each kind of source grades a seal (B-T, B-LT, the warning and the
// bytes-only failure), the stroke drawn before the file is read, and the password test.

#include "ZodivevErov/SigningService.hpp"

#include "Platform/Crypto.hpp"
#include "Platform/PDFPages.hpp"
#include "ZodivevErov/ByteText.hpp"
#include "ZodivevErov/OfflineValidation.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SigningClock.hpp"
#include "ZodivevErov/SigningError.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/PdfsigReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestCMSSources.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestPKIRevocation.hpp"
#include "Support/Thrown.hpp"

using namespace ZodivevErov;
using namespace TestSupport;

namespace {

using Level = SigningService::ValidationLevel;

// The smallest file the tests need: a catalog, a page tree and one page. The bytes are shared and
// const, so several signings can use one buffer without changing it for the next.
std::shared_ptr<const Bytes> onePage()
{
    return std::make_shared<const Bytes>(
        TestPDF()
            .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
            .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
            .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
            .trailer("/Root 1 0 R /ID [<00112233><44556677>]")
            .build()
            .bytes);
}

// Made once: an ECDSA-signed CRL differs with every signing.
const RevocationMaterial& material()
{
    // The middle list stays empty, so the CRL from the test CA is the only revocation evidence.
    // Later calls hand back the same bytes, which Grading relies on when it compares two signed
    // files byte for byte.
    static const RevocationMaterial made{
        {cmsTestIdentities().rsa.der, cmsTestIdentities().ca.der},
        {},
        {makeCRL({.issuer = RevocationPKI::shared().ca, .thisUpdate = utc(2024, 3, 1)})}};
    return made;
}

Bytes realCMS(ByteView content)
{
    return makeOpenSSLSignedData(cmsTestIdentities().rsa, content, utc(2024, 3, 1, 12), false);
}

// Offers material on the side but never has any.
class NoMaterialSource final : public RecordingSource, public RevocationProviding {
public:
    Bytes detachedCMS(ByteView signedBytes) override
    {
        record(signedBytes);
        return realCMS(signedBytes);
    }
    [[nodiscard]] std::optional<RevocationMaterial> revocationMaterial() const override
    {
        // The class offers the interface, so the service can expect material, and then gets none.
        // Grading wants B-T with a warning here, where a source without the interface gets B-T and
        // no warning.
        return std::nullopt;
    }
};

// A whole result that is a test payload without material, from a source that also has material
// on the side, which only the returned result may decide.
class TestPayloadResultSource final : public RecordingSource,
                                      public SignatureResultSource,
                                      public RevocationProviding {
public:
    DetachedSignature detachedSignature(ByteView signedBytes) override
    {
        record(signedBytes);
        // 0x30 0x00 is an empty DER SEQUENCE, not a signature, which is why Grading leaves out the
        // inspection and pdfsig for this source. The empty optional says no material, and true
        // marks the test payload.
        return {Bytes{0x30, 0x00}, std::nullopt, true};
    }
    [[nodiscard]] std::optional<RevocationMaterial> revocationMaterial() const override
    {
        // Usable material on purpose: a service that asked for it after taking the whole result
        // could grade the file B-LT, and the expected B-T would fail.
        return material();
    }
};

SignatureStroke stroke()
{
    return {{{{0.1, 0.5}, {0.4, 0.2}, {0.9, 0.8}}}};
}

const SignatureRequest request{stroke(), 0, {20, 30, 100, 40}};

// pdfsig's reading of the file's only signature; absent without pdfsig.
std::optional<PdfsigSignature> pdfsigVerdict(const Bytes& file)
{
    if (!referencePresent(haveProgram("pdfsig"), "pdfsig not installed")) return std::nullopt;
    const TemporaryDirectory directory;
    writeFile(directory.path() / "signed.pdf", file);
    const auto signatures = pdfsigSignatures(directory.path() / "signed.pdf");
    // ASSERT_EQ needs a function returning void, so the count is only an EXPECT and the code runs
    // on after a mismatch. The check on the return keeps front() from being called on an empty
    // vector.
    EXPECT_EQ(signatures.size(), 1U);
    return signatures.empty() ? std::nullopt : std::optional(signatures.front());
}

// GoogleTest builds a new fixture object for each test, so the clock is overridden before a test
// body starts. The fixed time is also the signing time that realCMS uses, and it keeps two
// signings of the same file comparable.
class SigningServiceTest : public testing::Test {
protected:
    const SigningClock::Override clock_{utc(2024, 3, 1, 12)};
};

} // namespace

TEST(SigningServiceLevels, RawValues)
{
    EXPECT_EQ(Level(Level::bT).rawValue(), "B-T");
    EXPECT_EQ(Level(Level::bLT).rawValue(), "B-LT");
    EXPECT_EQ(Level::fromRawValue("B-LT"), Level(Level::bLT));
    EXPECT_EQ(Level::fromRawValue("B-T"), Level(Level::bT));
    // The match is exact: another letter case, a leading blank or a longer name that begins with
    // B-LT gives no level.
    for (const char* other : {"", "b-lt", "B-LTA", "B-B", " B-T"})
        EXPECT_EQ(Level::fromRawValue(other), std::nullopt) << other;
    EXPECT_STREQ(SigningService::EnrichmentError({}).what(),
                 "The PDF is signed. Long-term validation material could not be added.");
}

// Takes each source through the same steps: the grade from signResult, the bytes from sign, then
// the finished file as seen by the DSS parser, the inspector and pdfsig. B-LT needs material that
// has certificates. Material that was offered but could not be used gives B-T with a warning.
TEST_F(SigningServiceTest, Grading)
{
    struct Row {
        const char* name;
        std::shared_ptr<CMSSource> source;
        Level level;
        bool warning;
        bool testPayload;
    };
    // auto drops the reference and the const, so this is a copy, and clearing its certificates
    // leaves the shared material intact for the other rows.
    auto withoutCertificates = material();
    withoutCertificates.certs.clear();
    const std::vector<Row> rows{
        {"plain source", std::make_shared<OpenSSLCMSSource>(), Level::bT, false, false},
        {"material on the side",
         std::make_shared<FakeRevocationSource>([](ByteView content) { return realCMS(content); },
                                                material()),
         Level::bLT, false, false},
        {"material in the result", std::make_shared<FakeResultSource>([](ByteView content) {
             return DetachedSignature{realCMS(content), material(), false};
         }),
         Level::bLT, false, false},
        {"offers material but has none", std::make_shared<NoMaterialSource>(), Level::bT, true,
         false},
        {"test payload without material", std::make_shared<TestPayloadResultSource>(), Level::bT,
         false, true},
        {"material without certificates",
         std::make_shared<FakeRevocationSource>([](ByteView content) { return realCMS(content); },
                                                withoutCertificates),
         Level::bT, true, false},
    };
    const auto pdf = onePage();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SigningService service(row.source, 8192);
        const auto result = service.signResult(pdf, request);
        EXPECT_EQ(result.validationLevel, row.level);
        EXPECT_EQ(result.warning.has_value(), row.warning);
        EXPECT_EQ(result.isTestPayload, row.testPayload);
        // Must stop the test on failure: the comparison below reads pdf->size() bytes of the
        // result, and subspan needs an offset that lies within it.
        ASSERT_GT(result.data.size(), pdf->size());
        EXPECT_TRUE(std::equal(pdf->begin(), pdf->end(), result.data.begin()));
        const auto update = ByteText::textOf(ByteView(result.data).subspan(pdf->size()));
        EXPECT_NE(update.find("/AP << /N "), std::string::npos);

        // The bytes-only operation fails exactly when the result carries the warning, and its
        // error still holds the signed file.
        try {
            // sign makes a second signature of its own, so equality with the first result depends
            // on the fixed clock and on revocation material whose bytes do not change between
            // calls.
            EXPECT_EQ(service.sign(pdf, request), result.data);
            // Reached only when nothing was thrown, so it is right only for rows without a
            // warning. With the catch block it ties the exception to the warning in both
            // directions.
            EXPECT_FALSE(row.warning);
        } catch (const SigningService::EnrichmentError& error) {
            EXPECT_TRUE(row.warning);
            EXPECT_EQ(error.signedData, result.data);
        }

        const auto reader = PDFReader::parse(result.data);
        const auto store = OfflineValidation::DSSStore::parse(&reader);
        // The store has one VRI entry for the file's one signature. Rows with a warning expect
        // zero, so a failed enrichment must not leave an entry behind.
        EXPECT_EQ(store.vriEntries.size(), row.level == Level::bLT ? 1U : 0U);
        if (row.level == Level::bLT) {
            // The store's update comes last, after the signature's.
            const auto storeAt = update.rfind("/Type /DSS");
            // Must come before the comparison: npos is the largest size_t value, so a missing
            // store would otherwise count as one that lies after the signature.
            ASSERT_NE(storeAt, std::string::npos);
            EXPECT_GT(storeAt, update.rfind("/ByteRange"));
        }
        if (row.testPayload) continue;
        // Our own inspection: the signature intact, its material found under its key.
        const auto inspected = SignatureInspector::inspect(ByteView(result.data));
        ASSERT_EQ(inspected.size(), 1U);
        EXPECT_EQ(inspected.front().integrity(), SignatureInspector::Integrity::valid);
        EXPECT_EQ(inspected.front().hasDSS(), row.level == Level::bLT);
        const auto verdict = pdfsigVerdict(result.data);
        if (!verdict) continue;
        EXPECT_EQ(verdict->validation, "Signature is Valid.");
        // The signature covers the file as it stood when it was made. At B-T that is the whole
        // document; at B-LT the store is appended afterwards and lies outside the signed ranges,
        // so pdfsig no longer reports full coverage though the signature stays valid.
        EXPECT_EQ(verdict->totalDocument, row.level == Level::bT);
    }
}

TEST_F(SigningServiceTest, StaticOperations)
{
    const auto pdf = onePage();
    const auto picture = Image::make(2, 2, {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000});
    ASSERT_TRUE(picture);
    const auto withMaterial = std::make_shared<FakeRevocationSource>(
        [](ByteView content) { return realCMS(content); }, material());
    const auto signedResult =
        SigningService::signResult(pdf, *picture, 0, {10, 10, 50, 20}, withMaterial, 8192,
                                   SealKind::signature, std::nullopt, true, "Bern", false);
    EXPECT_EQ(signedResult.validationLevel, Level::bLT);
    const auto signedText = ByteText::textOf(signedResult.data);
    EXPECT_NE(signedText.find("/Location (Bern)"), std::string::npos);
    EXPECT_NE(signedText.find("/Lock "), std::string::npos);

    // A document time stamp: invisible, no material, B-T without a warning.
    const auto stamp = std::make_shared<TimeStampSource>();
    const auto stamped =
        SigningService::seal(pdf, stamp, 8192, SealKind::documentTimestamp, std::nullopt,
                             std::nullopt, false, std::nullopt, false);
    EXPECT_NE(ByteText::textOf(stamped).find("/Type /DocTimeStamp"), std::string::npos);
    const auto inspected = SignatureInspector::inspect(ByteView(stamped));
    ASSERT_EQ(inspected.size(), 1U);
    EXPECT_TRUE(inspected.front().isTimestamp());
    EXPECT_EQ(inspected.front().integrity(), SignatureInspector::Integrity::valid);
    EXPECT_EQ(stamp->calls, 1);

    const auto none = std::make_shared<NoMaterialSource>();
    // sign returns bare bytes and has no place for a warning, so the missing material surfaces as
    // the exception, as it does with the member function.
    EXPECT_THROW((void)SigningService::sign(pdf, *picture, 0, {10, 10, 50, 20}, none, 8192,
                                            SealKind::signature, std::nullopt, false, std::nullopt,
                                            false),
                 SigningService::EnrichmentError);
}

TEST_F(SigningServiceTest, FailuresPassThrough)
{
    // Nothing to draw: the file is not read and the source never called.
    const auto counting = std::make_shared<ThrowingSource>();
    // The reader refuses these bytes with a message of its own, so getting the stroke message
    // below shows that the stroke is tested before the file is parsed.
    const auto notAPDF = std::make_shared<const Bytes>(TestPDF::bytesOf("not a PDF"));
    // Three ways to have nothing to draw: no lines, one line without points, and a real stroke
    // with a box too small for it.
    for (const auto& empty :
         {SignatureRequest({}, 0, {0, 0, 100, 40}),
          SignatureRequest(SignatureStroke{std::vector<std::vector<Point>>(1)}, 0, {0, 0, 100, 40}),
          SignatureRequest(stroke(), 0, {0, 0, 0.1, 40})}) {
        EXPECT_EQ(thrownMessage([&] { (void)SigningService(counting, 8192).sign(notAPDF, empty); }),
                  "empty signature stroke");
    }
    EXPECT_EQ(counting->calls, 0);

    // The source's and the sealer's errors come through unchanged.
    EXPECT_THROW((void)SigningService(counting, 8192).signResult(onePage(), request),
                 std::runtime_error);
    // Exactly one call: the same counter stood at 0 after the empty strokes, and the source is not
    // tried again after it throws.
    EXPECT_EQ(counting->calls, 1);
    // Compares with what the reader itself throws for the same bytes, so the wording is not
    // repeated here and a message changed by the service would show.
    EXPECT_EQ(thrownMessage([&] {
                  (void)SigningService(std::make_shared<OpenSSLCMSSource>(), 8192)
                      .signResult(notAPDF, request);
              }),
              thrownMessage([&] { (void)PDFReader::parse(notAPDF); }));
}

TEST(SigningServicePassword, RequiresPassword)
{
    int popplerCalls = 0;
    // Says a password is needed, so that a call where none belongs would show in the answer.
    const Platform::PDFPages::Override counting([&](ByteView) {
        ++popplerCalls;
        return Platform::PDFPages::Document{false, true, {}};
    });
    const auto pdf = onePage();
    EXPECT_FALSE(SigningService::requiresPassword(pdf));
    // None of these reaches poppler, not even the last one, which names /Encrypt but has no PDF
    // header.
    for (const char* junk : {"", "not a PDF", "%PDF-1.7 but nothing else", "<< /Encrypt 5 0 R >>"})
        EXPECT_FALSE(
            SigningService::requiresPassword(std::make_shared<const Bytes>(TestPDF::bytesOf(junk))))
            << junk;
    EXPECT_EQ(popplerCalls, 0);

    // Our reader refuses this file, which declares encryption: poppler decides.
    const auto damaged = std::make_shared<const Bytes>(
        TestPDF::bytesOf("%PDF-1.7\n1 0 obj\n<< /Filter /Standard >>\nendobj\ntrailer\n<< "
                         "/Encrypt 1 0 R >>\n%%EOF\n"));
    // The reader has no answer for this file, so the stub's true has to come through, after a
    // single call.
    EXPECT_TRUE(SigningService::requiresPassword(damaged));
    EXPECT_EQ(popplerCalls, 1);
}

TEST(SigningServicePassword, EncryptedFiles)
{
    if (!haveProgram("qpdf")) ZE_REFERENCE_MISSING("qpdf not installed");
    const TemporaryDirectory directory;
    writeFile(directory.path() / "plain.pdf", *onePage());
    // Each call overwrites the same encrypted.pdf, which works because the bytes are read into
    // memory before the lambda returns. The options go into the command line as they are, so they
    // must already be valid shell words.
    const auto encrypted = [&](const std::string& options) {
        const auto path = directory.path() / "encrypted.pdf";
        EXPECT_EQ(runCommand("qpdf " + options + " " + quoted(directory.path() / "plain.pdf") +
                             " " + quoted(path))
                      .exitCode,
                  0);
        return std::make_shared<const Bytes>(readFile(path));
    };
    // qpdf takes the user password, the owner password and the key length in that order. Both
    // files have an owner password; only the one whose user password has to be typed counts as
    // needing one.
    EXPECT_FALSE(SigningService::requiresPassword(encrypted("--encrypt '' owner 256 --")));
    EXPECT_TRUE(SigningService::requiresPassword(encrypted("--encrypt user owner 256 --")));

    // Poppler's own answer for a file whose encryption our reader refuses: it cannot open it
    // either, but not for want of a password.
    const auto damaged = std::make_shared<const Bytes>(
        TestPDF::bytesOf("%PDF-1.7\n1 0 obj\n<< /Filter /Standard >>\nendobj\ntrailer\n<< "
                         "/Encrypt 1 0 R >>\n%%EOF\n"));
    // The same bytes gave true in RequiresPassword, where a stub answered for poppler. No override
    // is set up here, so the false is poppler's own.
    EXPECT_FALSE(SigningService::requiresPassword(damaged));
}
