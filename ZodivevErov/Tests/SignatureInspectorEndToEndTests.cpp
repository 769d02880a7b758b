// Whole files signed at test time, inspected end to end and compared with what qpdf, pdfsig and
// openssl say of the same files.
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/PDFStructure.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

#include "Support/OpenSSLReference.hpp"
#include "Support/PdfsigReference.hpp"
#include "Support/PopplerSigner.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestSignedPDF.hpp"
#include "Support/TestTrustScenario.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector;
using namespace TestSupport;

namespace {

using Integrity = SignatureInspector::Integrity;

// What pdfsig says differently on purpose.
enum class PdfsigDifference {
    none,
    verdict,       // its verdict, or where it finds the signed bytes to end
    totalDocument, // only whether the signed bytes are the whole file
};

struct Row {
    std::string name;
    Bytes file;
    std::vector<Integrity> expected; // ours, in file order
    // qpdf --check is not asked: the file is damaged on purpose.
    bool damaged = false;
    // Each row that differs from pdfsig says why.
    PdfsigDifference pdfsig = PdfsigDifference::none;
    // The newest signature's /Reason as we read it.
    std::optional<std::string> reason = std::nullopt;
};

std::vector<std::string> rawValues(const std::vector<Integrity>& integrities)
{
    std::vector<std::string> values;
    for (const auto integrity : integrities)
        values.emplace_back(rawValue(integrity));
    return values;
}

// An update that gives the page another media box: a change no signature allows.
Bytes withPageChanged(const Bytes& file)
{
    const auto shared = std::make_shared<const Bytes>(file);
    const auto structure = PDFStructure::parse(shared, 0);
    auto page = structure.pageDictBody;
    page.replace(page.find("612"), 3, "600");
    return TestPDF::appendingTo(shared).object(structure.pageObjectNumber, page).build().bytes;
}

// Every occurrence of `from` replaced by `to` of the same length.
void replaceAll(Bytes& file, const std::string& from, const std::string& to)
{
    for (auto at = std::search(file.begin(), file.end(), from.begin(), from.end());
         at != file.end(); at = std::search(at, file.end(), from.begin(), from.end())) {
        at = std::copy(to.begin(), to.end(), at);
    }
}

Bytes withTail(Bytes file, const std::string& tail)
{
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

Bytes randomBytes(std::size_t size)
{
    std::mt19937 random(11);
    Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

SignatureSpec withByteRange(ByteRangeForm form)
{
    return {.byteRange = std::move(form)};
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = [] {
        const auto document = unsignedPDF();
        const auto signed1 = appendSignature(document).bytes;
        const auto valid = Integrity::valid;
        const auto invalid = Integrity::invalid;
        const auto notChecked = Integrity::notChecked;
        std::vector<Row> made{
            {"no signature", document, {}},
            {"random bytes", randomBytes(4096), {}, true},
            {"plain", signed1, {valid}},
            {"signed byte changed",
             TestPDF::replacingLast(signed1, "signed world", "signed World"),
             {invalid}},
            {"damaged signature value",
             appendSignature(document, {.value =
                                            [](const Bytes& covered) {
                                                return withLastByteChanged(
                                                    makeSignedData(detachedSignature(covered)));
                                            }})
                 .bytes,
             {invalid}},
            {"CR LF and spaces appended", withTail(signed1, "\r\n  \r\n "), {valid}},
            // pdfsig checks the signed bytes only; the change after them is ours to judge.
            {"disallowed update",
             withPageChanged(signed1),
             {Integrity::changedLater},
             false,
             PdfsigDifference::verdict},
            {"second signature", appendSignature(signed1).bytes, {valid, valid}},
            {"raw X.509, right certificate",
             appendSignature(document, {.kind = SignatureKind::rawX509}).bytes,
             {valid}},
            {"raw X.509, wrong certificate",
             appendSignature(document,
                             {.kind = SignatureKind::rawX509,
                              .certificates = std::vector<Bytes>{cmsTestIdentities().ca.der}})
                 .bytes,
             {invalid}},
            {"raw X.509, no certificate",
             appendSignature(document,
                             {.kind = SignatureKind::rawX509, .certificates = std::vector<Bytes>{}})
                 .bytes,
             {notChecked}},
            // The usage-rights signature is not reported (and pdfsig lists no field for it).
            {"usage rights beside a signature",
             appendSignature(appendSignature(document, {.usageRights = true}).bytes).bytes,
             {valid}},
        };

        // Cross-reference data no reader can use (and no trailer to repair from), under a
        // signature that covers the whole file.
        made.push_back({"unparseable cross-reference data",
                        appendSignature(document, {.beforeSigning =
                                                       [](Bytes& file) {
                                                           replaceAll(file, "xref", "xre_");
                                                           replaceAll(file, "trailer", "trai_er");
                                                           replaceAll(file, "/Root", "/Ro_t");
                                                       }})
                            .bytes,
                        {valid},
                        true});

        for (const auto& [name, options] : std::vector<std::pair<std::string, std::string>>{
                 {"RC4-40", "--allow-weak-crypto --encrypt '' owner 40 --"},
                 {"RC4-128", "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --"},
                 {"AES-128", "--encrypt '' owner 128 --use-aes=y --"},
                 {"AES-256", "--encrypt '' owner 256 --"}}) {
            const auto encrypted = rewrittenByQpdf(document, options);
            if (!encrypted) continue;
            const auto signedEncrypted =
                appendSignature(*encrypted, {.reason = "Approved (" + name + ")"}).bytes;
            made.push_back({"encrypted " + name,
                            signedEncrypted,
                            {valid},
                            false,
                            PdfsigDifference::none,
                            "Approved (" + name + ")"});
            if (name == "AES-256") {
                made.push_back({"encrypted AES-256, changed after signing",
                                withPageChanged(signedEncrypted),
                                {Integrity::changedLater},
                                false,
                                PdfsigDifference::verdict});
            }
        }

        const auto separatedBy = [](std::string separator) {
            return withByteRange({.separator = std::move(separator)});
        };
        const auto withNumbers =
            [](std::function<std::string(const std::array<std::int64_t, 4>&)> numbers) {
                return withByteRange({.numbers = std::move(numbers)});
            };
        // pdfsig counts a file as wholly signed only when the gap between the ranges is exactly
        // /Contents with its delimiters; it hashes ranges that do not start at 0 and an array
        // of three numbers (finding a mismatch), where we take no byte range and no signed end.
        const auto none = PdfsigDifference::none;
        const std::vector<std::tuple<std::string, SignatureSpec, Integrity, PdfsigDifference>>
            variants{
                {"/ByteRange[ without a space", withByteRange({.afterKey = ""}), valid, none},
                {"spaces inside the brackets", withByteRange({.spacesInsideBrackets = true}), valid,
                 none},
                {"numbers split by CR LF", separatedBy("\r\n"), valid, none},
                {"numbers split by LF", separatedBy("\n"), valid, none},
                {"numbers split by CR", separatedBy("\r"), valid, none},
                {"numbers split by TAB", separatedBy("\t"), valid, none},
                // Form feed separates no numbers here, so no four of them are found.
                {"numbers split by FF", separatedBy("\f"), notChecked, PdfsigDifference::verdict},
                {"plus signs", withByteRange({.plusSigns = true}), valid, none},
                {"indirect array in object 12", withByteRange({.indirect = 12}), valid, none},
                {"ranges taking the delimiters", withByteRange({.rangesTakeDelimiters = true}),
                 valid, PdfsigDifference::totalDocument},
                {"first range not from 0", withByteRange({.firstOffset = 1}), notChecked,
                 PdfsigDifference::verdict},
                {"last bytes not covered", withByteRange({.uncoveredTail = 6}), valid, none},
                {"three numbers", withNumbers([](const auto& r) {
                     return std::to_string(r[0]) + " " + std::to_string(r[1]) + " " +
                            std::to_string(r[2]);
                 }),
                 notChecked, PdfsigDifference::verdict},
                {"-1 in place of a length", withNumbers([](const auto& r) {
                     return std::to_string(r[0]) + " -1 " + std::to_string(r[2]) + " " +
                            std::to_string(r[3]);
                 }),
                 notChecked, none},
            };
        for (const auto& [name, spec, integrity, difference] : variants) {
            made.push_back({"byte range: " + name,
                            appendSignature(document, spec).bytes,
                            {integrity},
                            false,
                            difference});
        }
        return made;
    }();
    return table;
}

// Ours as each row expects; then, where qpdf and pdfsig run, every file but the damaged ones
// passes qpdf --check, and wherever pdfsig gives a verdict on the digest we agree, as we do on
// where the signed bytes end and whether they reach the end of the file.
TEST(InspectionEndToEnd, RowsAgreeWithTheReferences)
{
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto ours = inspect(row.file);
        std::vector<Integrity> integrities;
        for (const auto& signature : ours)
            integrities.push_back(signature.integrity());
        EXPECT_EQ(rawValues(integrities), rawValues(row.expected));
        if (row.reason) {
            ASSERT_FALSE(ours.empty());
            EXPECT_EQ(ours.back().technicalDetails().reason, row.reason);
        }
        for (const auto& signature : ours) {
            const auto end = signature.signedEndOffset();
            EXPECT_EQ(signature.technicalDetails().byteRangeCoversFullFile,
                      end && *end == static_cast<std::int64_t>(row.file.size()));
        }
    }

    if (!haveProgram("qpdf") || !haveProgram("pdfsig"))
        ZE_REFERENCE_MISSING("qpdf or pdfsig not installed");
    const TemporaryDirectory directory;
    const auto path = directory.path() / "file.pdf";
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        writeFile(path, row.file);
        if (!row.damaged) {
            EXPECT_EQ(runCommand("qpdf --check " + quoted(path) + " >/dev/null 2>&1").exitCode, 0);
        }
        const auto ours = inspect(row.file);
        for (const auto& listed : pdfsigSignatures(path)) {
            if (!isDigestVerdict(listed.validation)) continue;
            SCOPED_TRACE("pdfsig: " + listed.validation);
            const auto paired = std::find_if(ours.begin(), ours.end(), [&](const SignatureInfo& s) {
                return s.signedEndOffset() && s.signedEndOffset() == listed.signedEnd;
            });
            if (row.pdfsig == PdfsigDifference::verdict) continue;
            ASSERT_NE(paired, ours.end()) << "no signature of ours ends where pdfsig's does";
            EXPECT_EQ(paired->integrity() == Integrity::valid,
                      listed.validation == "Signature is Valid.");
            if (row.pdfsig == PdfsigDifference::totalDocument) continue;
            EXPECT_EQ(paired->technicalDetails().byteRangeCoversFullFile, listed.totalDocument);
        }
    }
}

// The reader cannot open the damaged row's file at all, so its verdict rests on the byte range.
TEST(InspectionEndToEndFixtures, DamagedCrossReferenceDataDefeatsTheReader)
{
    const auto found = std::find_if(rows().begin(), rows().end(), [](const Row& row) {
        return row.name == "unparseable cross-reference data";
    });
    ASSERT_NE(found, rows().end());
    EXPECT_THROW((void)PDFReader::parse(found->file), SigningError);
}

// Two signatures and a document time stamp over both: the stamp is reported third, and both
// signatures take its generation time as their trusted signing time under a test anchor, at
// which openssl also accepts the token.
TEST(InspectionEndToEndTimeStamps, ADocumentTimeStampDatesTheSignaturesBeforeIt)
{
    const auto twice = appendSignature(appendSignature(unsignedPDF()).bytes).bytes;
    const auto stamped = appendSignature(twice, {.kind = SignatureKind::documentTimeStamp});
    const auto genTime = utc(2024, 3, 1, 12);
    const auto& ca = cmsTestIdentities().ca;
    const auto trust = trustContext({{.certificate = ca.der}}, {ca.der});

    const auto ours = inspect(stamped.bytes, trust);
    ASSERT_EQ(ours.size(), 3u);
    EXPECT_TRUE(ours[2].isTimestamp());
    EXPECT_EQ(ours[2].integrity(), Integrity::valid);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_FALSE(ours[k].isTimestamp());
        EXPECT_EQ(ours[k].integrity(), Integrity::valid);
        EXPECT_EQ(ours[k].trustedSigningTime(), genTime) << k;
    }
    // Without the anchor no time is trusted.
    for (const auto& signature : inspect(stamped.bytes))
        EXPECT_EQ(signature.trustedSigningTime(), std::nullopt);

    EXPECT_EQ(opensslVerifiesTimeStamp(
                  stamped.value, coveredBytes(stamped.bytes, stamped.byteRange), {ca.der}, genTime),
              true);
}

// Poppler's own signer, into a new field and into a prepared one: both we and pdfsig find the
// signature intact.
TEST(InspectionEndToEndPoppler, SignaturesByPopplersSignerAreValid)
{
    const auto* signer = PopplerSigner::available();
    if (signer == nullptr) ZE_REFERENCE_MISSING("pdfsig, certutil or pk12util not installed");
    struct Case {
        const char* name;
        std::optional<Bytes> file;
    };
    const std::vector<Case> cases{
        {"new field", signer->addSignature(unsignedPDF(), "Poppler")},
        {"prepared field",
         signer->signField(unsignedPDF({.emptySignatureField = "Second"}), "Second")},
    };
    const TemporaryDirectory directory;
    const auto path = directory.path() / "file.pdf";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.file);
        const auto ours = inspect(*c.file);
        ASSERT_EQ(ours.size(), 1u);
        EXPECT_EQ(ours.front().integrity(), Integrity::valid);
        EXPECT_TRUE(ours.front().technicalDetails().byteRangeCoversFullFile);
        writeFile(path, *c.file);
        const auto listed = pdfsigSignatures(path);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed.front().validation, "Signature is Valid.");
    }
}

} // namespace
