/*
 * Checks how signature reports and envelope states become one status, first on hand-built values
 * and then on real PDF bytes. The helpers at the top turn short `Sig` descriptions into reports
 * for `classify`, which needs no file. Later tests go through `inspectDetailed`, which searches
 * for a marker before it runs the costly inspection; a counting inspector shows when that step was
 * skipped. The marker search has its own tests, since a missed marker would make a signed file
 * look unsigned.
 */
#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Helper/Shared/HelperPDFScannerDetail.hpp"

#include "BatonEnvelopeReaderTestSupport.hpp"
#include "Support/TestSignedPDF.hpp"

#include <gtest/gtest.h>

namespace {

namespace Scanner = Helper::HelperPDFScanner;
namespace SignatureInspector = ZodivevErov::SignatureInspector;
using Helper::HelperPDFStatus;
using Scanner::DetailedInspection;
using SignatureInspector::InspectionReport;
using SignatureInspector::Integrity;
using SignatureInspector::QualificationVerdict;
using SignatureInspector::SignatureInfo;
using SignatureInspector::TrustStatus;
using ZodivevErov::BatonEnvelope;
using ZodivevErov::SwissOfficialAuthority;
using ZodivevErov::SwissOfficialDocumentKind;
using Envelope = std::optional<BatonEnvelope::Status>;

// The defaults describe an intact signature by Anna whose issuer is not trusted, so a row names
// only what differs. Designated initialisers must follow the order of declaration, so moving a
// field here can break rows below.
struct Sig {
    std::optional<std::string> name = "Anna";
    Integrity integrity = Integrity::valid;
    TrustStatus trust = TrustStatus::unverified();
    std::optional<QualificationVerdict> verdict = QualificationVerdict::standardOrUntrusted;
    bool timestamp = false;
    bool seal = false;
    std::optional<std::chrono::sys_seconds> signingTime;
    std::optional<std::chrono::sys_seconds> trustedTime;
    std::optional<SwissOfficialAuthority> authority;
};

SignatureInfo make(const Sig& sig)
{
    // The arguments are positional and several share a type, so their order matters. The
    // `timestamp` flag has no parameter of its own: it is expressed by the sub-filter,
    // "ETSI.RFC3161" for a document time stamp.
    return SignatureInfo(
        sig.name, sig.signingTime, sig.timestamp ? "ETSI.RFC3161" : "adbe.pkcs7.detached",
        sig.integrity, false, false, sig.trust, std::nullopt, sig.verdict, sig.trustedTime,
        std::nullopt, sig.seal, sig.authority, SignatureInspector::TechnicalDetails{});
}

// Complete with no diagnostics is the default; a row must depart from one of these to describe an
// inspection that did not finish cleanly.
InspectionReport report(const std::vector<Sig>& sigs, bool complete = true,
                        std::vector<std::string> diagnostics = {})
{
    InspectionReport result;
    for (const Sig& sig : sigs)
        result.signatures.push_back(make(sig));
    result.complete = complete;
    result.diagnostics = std::move(diagnostics);
    return result;
}

BatonEnvelope annaBeaCarl()
{
    return BatonTest::envelope({BatonTest::slot(0, "A", "Anna"), BatonTest::slot(1, "B", "Bea"),
                                BatonTest::slot(2, "C", "Carl")});
}

// The slots of annaBeaCarl; `signedFields` names those signed.
Envelope envelope(std::set<std::string> signedFields, bool tampered = false)
{
    // An envelope with no signed slots still has a status here, unlike the `{}` in the rows below,
    // which means that the document has no envelope at all.
    return BatonEnvelope::Status(annaBeaCarl(), std::move(signedFields), false, tampered);
}

HelperPDFStatus tampered(std::string reason)
{
    return HelperPDFStatus{HelperPDFStatus::Tampered{std::move(reason)}};
}

// `others` leaves out the deciding signer: three counted signatures give 2.
HelperPDFStatus qualified(std::optional<std::string> signer, std::size_t others,
                          std::optional<std::string> label,
                          std::optional<SwissOfficialAuthority> authority = std::nullopt)
{
    return HelperPDFStatus{HelperPDFStatus::Qualified{
        {std::move(signer), others, std::move(label), std::move(authority)}}};
}

// The flag marks the provider as qualified. With false, as in a row below, the same list yields
// only the advanced status.
const TrustStatus zertesQualified = TrustStatus::trustedZertES("Provider", true);
const SwissOfficialAuthority criminalRecord{SwissOfficialDocumentKind::criminalRecord};
const SwissOfficialAuthority federal{SwissOfficialDocumentKind::federalAdministration};
const std::string notFullyChecked = "This document could not be fully checked";
const std::string changed = "This document was changed after signing";
// The reasons are compared as whole strings, so the full stop at the end of this one counts, as
// does its absence in the two above.
const std::string unchecked = "This signature could not be checked.";

TEST(HelperPDFScannerClassification, DecidesTheStatusInOrder)
{
    const Sig valid;
    const Sig qualifiedSig{.name = "Quirin", .trust = zertesQualified};
    // 256 qualified signatures followed by one unnamed, unchecked entry imitate a list that was
    // cut short. However good the first 256 are, the result must not be a qualified document.
    std::vector<Sig> many(256, qualifiedSig);
    many.push_back(Sig{.name = std::nullopt,
                       .integrity = Integrity::notChecked,
                       .verdict = QualificationVerdict::invalid});

    // Where several findings meet, the rows fix which one is reported: a change before revoked,
    // revoked before expired, expired before unchecked, unchecked before pending, and pending
    // before qualified. An inspection that is not complete comes before an altered envelope.
    // Changing the order of the checks in `classify` changes the reason a user reads.
    const struct {
        const char* name;
        // Time stamps are judged differently from signatures. One that was changed makes the
        // document tampered, but one that is merely unchecked is passed over, and a lone intact
        // one leaves the default status. None of them adds to the number of signers.
        InspectionReport report;
        Envelope envelope;
        // The deciding signer is the first of the highest level, not the first in the file. With
        // Anna untrusted, Eva advanced and Zora qualified, Zora is named with 2 others, yet the
        // authority is Eva's criminal record rather than Zora's federal one. With Anna, Gina and
        // Eva, where nobody is qualified, Gina is the first trusted signer and decides.
        HelperPDFStatus expected;
    } rows[] = {
        {"one untrusted signature",
         report({valid}),
         {},
         HelperPDFStatus{HelperPDFStatus::Standard{"Anna", 0}}},
        {"not checked is no signed state",
         report({valid, {.integrity = Integrity::notChecked}}),
         {},
         tampered(unchecked)},
        {"an invalid verdict over intact bytes",
         report({{.verdict = QualificationVerdict::invalid}}),
         {},
         tampered(unchecked)},
        {"expired before not checked",
         report({{.integrity = Integrity::notChecked}, {.verdict = QualificationVerdict::expired}}),
         {},
         tampered("The signer certificate expired")},
        {"not checked before pending", report({{.integrity = Integrity::notChecked}}),
         envelope({"A"}), tampered(unchecked)},
        {"a time stamp not checked is not counted",
         report({valid,
                 {.integrity = Integrity::notChecked,
                  .verdict = QualificationVerdict::invalid,
                  .timestamp = true}}),
         {},
         HelperPDFStatus{HelperPDFStatus::Standard{"Anna", 0}}},
        {"revoked over expired",
         report({{.verdict = QualificationVerdict::expired},
                 {.verdict = QualificationVerdict::revoked}}),
         {},
         tampered("The signer certificate was revoked")},
        {"a changed time stamp before a revoked signature",
         report({{.verdict = QualificationVerdict::revoked},
                 {.integrity = Integrity::changedLater, .timestamp = true}}),
         {},
         tampered(changed)},
        {"invalid integrity",
         report({valid, {.integrity = Integrity::invalid}}),
         {},
         tampered(changed)},
        {"expired",
         report({{.verdict = QualificationVerdict::expired}}),
         {},
         tampered("The signer certificate expired")},
        {"tampered envelope over valid signatures", report({qualifiedSig}), envelope({"A"}, true),
         tampered("This signature chain was altered")},
        {"pending over qualified", report({qualifiedSig}), envelope({"A"}),
         HelperPDFStatus{HelperPDFStatus::Pending{1, 3, "Bea"}}},
        {"a complete envelope falls through", report({qualifiedSig}), envelope({"A", "B", "C"}),
         qualified("Quirin", 0, "Swiss ZertES")},
        {"a lone time stamp",
         report({{.timestamp = true, .trustedTime = {}}}),
         {},
         HelperPDFStatus{}},
        {"standard, advanced, qualified: the qualified decides, authority over all",
         report({valid,
                 {.name = "Eva",
                  .trust = TrustStatus::trustedEIDAS("P", "DE", false),
                  .authority = criminalRecord},
                 {.name = "Zora",
                  .trust = TrustStatus::trustedZertESAndEIDAS("P", true),
                  .authority = federal}}),
         {},
         qualified("Zora", 2, "Swiss ZertES & EU eIDAS", criminalRecord)},
        {"the first trusted decides advanced",
         report({valid,
                 {.name = "Gina", .trust = TrustStatus::trustedSwissGovernmentPKI("P")},
                 {.name = "Eva", .trust = TrustStatus::trustedEIDAS("P", "DE", false)}}),
         {},
         HelperPDFStatus{
             HelperPDFStatus::Advanced{{"Gina", 2, "Swiss Government PKI", std::nullopt}}}},
        {"qualified by verdict alone, without label",
         report({{.verdict = QualificationVerdict::issuerTrustedUnverifiedRevocation}}),
         {},
         qualified("Anna", 0, std::nullopt)},
        {"qualified on a list but not flagged is advanced",
         report({{.trust = TrustStatus::trustedZertES("P", false)}}),
         {},
         HelperPDFStatus{HelperPDFStatus::Advanced{{"Anna", 0, "Swiss ZertES", std::nullopt}}}},
        {"not complete", report({valid}, false), {}, tampered(notFullyChecked)},
        {"complete with a diagnostic",
         report({valid}, true, {"scan"}),
         {},
         tampered(notFullyChecked)},
        {"not complete with a tampered envelope", report({valid}, false), envelope({}, true),
         tampered(notFullyChecked)},
        {"257 signatures, the first 256 qualified",
         report(many, false, {"1 signatures after the first 256 were not checked"}),
         {},
         tampered(notFullyChecked)},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Scanner::detail::classify(row.report, row.envelope).status, row.expected)
            << row.name;
    }
}

TEST(HelperPDFScannerClassification, GathersTheFactsOfCountedSignatures)
{
    using std::chrono::sys_seconds;
    const sys_seconds early{std::chrono::seconds{1700000000}};
    const sys_seconds late{std::chrono::seconds{1710000000}};
    // The first three entries count and the time stamp does not, although it bears the latest
    // time. Two of the three carry the same name in different case and spacing.
    const auto facts = Scanner::detail::classify(
        report({{.name = "  MUSTER ", .seal = true, .signingTime = late, .trustedTime = early},
                {.name = "Muster", .seal = true, .signingTime = early},
                {.name = " ", .trust = zertesQualified, .seal = true},
                {.name = "Stamp", .timestamp = true, .signingTime = late + std::chrono::hours(1)}}),
        {});
    // Trimming and ignoring case turn both spellings into the single name "Muster". The blank name
    // is left out of the signers, yet it stays in the status because its signature is the
    // qualified one. The seal flag holds because all three counted signatures are seals; the time
    // stamp, which is not one, has no say.
    EXPECT_EQ(facts, (DetailedInspection{qualified(" ", 2, "Swiss ZertES"),
                                         {"Muster"},
                                         early, // the trusted time before the claimed one
                                         3,
                                         "Swiss ZertES",
                                         true}));

    // A signature nobody could check lends its signer's name to nothing.
    const auto pasted = Scanner::detail::classify(
        report({{.name = "Pasted", .integrity = Integrity::notChecked}, {.name = "Anna"}}), {});
    EXPECT_EQ(pasted.status, tampered(unchecked));
    EXPECT_EQ(pasted.signers, std::vector<std::string>{"Anna"});

    // One seal beside one ordinary signature is not enough: the document counts as sealed only if
    // no counted signature is a personal one.
    const auto mixed = Scanner::detail::classify(report({{.seal = true}, {}}), {});
    EXPECT_FALSE(mixed.isElectronicSeal);
    EXPECT_EQ(mixed.standardLabel, std::nullopt);

    // The incomplete list's stand-in counts for nothing.
    std::vector<Sig> many(256, Sig{.trust = zertesQualified});
    // The extra entry brings the list to 257, but the count below stays at 256. The label is
    // absent although all 256 carry the same trust, so an unfinished check never shows a standard.
    many.push_back(Sig{.name = std::nullopt, .integrity = Integrity::notChecked});
    const auto partial = Scanner::detail::classify(report(many, false, {"more"}), {});
    EXPECT_EQ(partial.signatureCount, 256u);
    EXPECT_EQ(partial.standardLabel, std::nullopt);
}

// Counts the inspections run over the file.
struct CountingInspector {
    int calls = 0;
    InspectionReport operator()(const std::shared_ptr<const ZodivevErov::Bytes>& pdf)
    {
        ++calls;
        return SignatureInspector::inspectReport(pdf);
    }
};

DetailedInspection inspected(const ZodivevErov::Bytes& bytes, CountingInspector& counter)
{
    // The bytes are copied into shared ownership, so a caller may alter its own array afterwards.
    // `std::ref` matters as well: passing the counter by value could count in a copy and leave the
    // caller's `calls` at 0.
    return Scanner::detail::inspectDetailed(std::make_shared<const ZodivevErov::Bytes>(bytes),
                                            std::ref(counter));
}

TEST(HelperPDFScannerClassification, InspectsRealFiles)
{
    CountingInspector counter;
    // These 15 bytes contain a full "/ByteRange" marker, so it is the length alone that rules them
    // out, one byte below the smallest size accepted.
    const ZodivevErov::Bytes fifteen{'/', 'B', 'y', 't', 'e', 'R', 'a', 'n',
                                     'g', 'e', ' ', '[', '0', ' ', ']'};
    EXPECT_EQ(inspected(fifteen, counter), DetailedInspection{});
    EXPECT_EQ(inspected(TestSupport::unsignedPDF({.fillerBytes = 4096}), counter),
              DetailedInspection{});
    // Neither the short data nor the unsigned file reached the inspector: both were settled by the
    // checks before it.
    EXPECT_EQ(counter.calls, 0);

    const auto signedOnce = TestSupport::appendSignature(TestSupport::unsignedPDF());
    const auto one = inspected(signedOnce.bytes, counter);
    EXPECT_EQ(counter.calls, 1);
    ASSERT_TRUE(std::holds_alternative<HelperPDFStatus::Standard>(one.status.value));
    EXPECT_EQ(one.signatureCount, 1u);
    EXPECT_EQ(one.signers.size(), 1u);

    auto changedBytes = signedOnce.bytes;
    // `byteRange[1]` is the length of the first signed stretch, so 40 bytes before its end is
    // signed data. Flipping one bit there breaks the digest without changing the file's length or
    // moving any offset.
    changedBytes[static_cast<std::size_t>(signedOnce.byteRange[1]) - 40] ^= 0x01;
    EXPECT_EQ(inspected(changedBytes, counter).status, tampered(changed));

    const auto stamped = TestSupport::appendSignature(
        TestSupport::unsignedPDF(), {.kind = TestSupport::SignatureKind::documentTimeStamp});
    // An intact time stamp alone gives the same result as an unsigned file, while the changed copy
    // below is reported as tampered. A time stamp can thus lower the status but never raise it.
    EXPECT_EQ(inspected(stamped.bytes, counter), DetailedInspection{});
    auto stampedChanged = stamped.bytes;
    stampedChanged[static_cast<std::size_t>(stamped.byteRange[1]) - 40] ^= 0x01;
    EXPECT_EQ(inspected(stampedChanged, counter).status, tampered(changed));
}

// The search starts at the end and skips ahead by a table: each row puts a marker, or a near
// miss, where a wrong skip or an off-by-one at either end of the file would lose it.
TEST(HelperPDFScannerClassification, FindsEitherMarkerAnywhere)
{
    // The letter x occurs in neither marker, so a search may take its longest skips through this
    // filler, which is where an overlong one would show.
    const std::string filler(100, 'x');
    const struct Case {
        const char* name;
        std::string text;
        // The false rows matter as much as the true ones: halves of the two markers joined
        // together, or their letters repeated, must not pass for a marker.
        bool found;
    } cases[] = {
        {"at the very start", "/ByteRange" + filler, true},
        {"at the very end", filler + "/ByteRange", true},
        {"the whole data", "NorvelSign", true},
        {"envelope in the middle", filler + "NorvelSign" + filler, true},
        {"both", "NorvelSign" + filler + "/ByteRange", true},
        {"shorter than a marker", "/ByteRang", false},
        {"cut at the end", filler + "/ByteRang", false},
        {"cut at the start", "yteRange" + filler, false},
        {"case differs", filler + "/byterange" + filler, false},
        {"mixed halves", filler + "/ByteRSign" + filler + "NorvelRange", false},
        {"after a false start", filler + "//ByteRange" + filler, true},
        {"repeated prefix", "NorvelNorvelSignNorvel" + filler, true},
        {"marker bytes everywhere", "eeeeeeeeeeNNNNNNNNNN////////" + filler, false},
    };
    const auto bytesOf = [](const std::string& text) {
        return ZodivevErov::Bytes(text.begin(), text.end());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Scanner::detail::containsEitherMarker(bytesOf(c.text)), c.found);
    }

    // Every alignment of each marker in data made of the markers' own bytes, where a skip that is
    // one too long passes over it.
    for (const std::string_view marker : {Scanner::byteRangeMarker, Scanner::norvelBatonMarker}) {
        // Both markers are 10 bytes long and the text is 50, so 40 is the last start that fits and
        // the loop covers the first and the last byte of the data.
        for (std::size_t at = 0; at <= 40; ++at) {
            std::string text(50, 'a');
            // Steps of 7 through 17 characters visit each one before repeating, because 7 and 17
            // share no factor. The text starts "/nlerBgSRvyNiaeto" and repeats; it contains
            // neither marker by itself, so a hit has to come from the one placed next.
            for (std::size_t i = 0; i < text.size(); ++i)
                text[i] = "/ByteRangNorvelSi"[(i * 7) % 17];
            // Ten characters replace ten, so the text keeps its length of 50 at each position.
            text.replace(at, marker.size(), marker);
            SCOPED_TRACE(std::string(marker) + " at " + std::to_string(at));
            EXPECT_TRUE(Scanner::detail::containsEitherMarker(bytesOf(text)));
        }
    }
}

TEST(HelperPDFScannerClassification, ReadsAnEnvelopeWaitingForItsFirstSigner)
{
    BatonReaderTest::Layout layout;
    layout.baton = BatonReaderTest::batonOf(annaBeaCarl());
    const auto pending = Scanner::inspectDetailed(BatonReaderTest::fileOf(layout));
    // The values are the slots signed, the slots in total and the next signer. With no signature
    // in the report, this state has to come from the envelope alone.
    EXPECT_EQ(pending.status, (HelperPDFStatus{HelperPDFStatus::Pending{0, 3, "Anna"}}));
    EXPECT_EQ(pending.signatureCount, 0u);
}

// Slot A signed into its own field: the envelope waits for Bea; signed into field B first, the
// order is broken and the chain reads as altered.
TEST(HelperPDFScannerClassification, ReadsEnvelopesWithSignedSlots)
{
    BatonReaderTest::Layout layout;
    layout.baton = BatonReaderTest::batonOf(annaBeaCarl());
    // The field names match those of the slots in `annaBeaCarl`; that match is how a signature is
    // assigned to its signer.
    layout.fields = {{10, BatonReaderTest::field("A")},
                     {11, BatonReaderTest::field("B")},
                     {12, BatonReaderTest::field("C")}};
    // Both variants start from the same bytes, so the field that was signed is the only thing that
    // can explain their different results.
    const auto base = BatonReaderTest::documentOf(layout).build().bytes;

    const auto signedA = TestSupport::appendSignature(base, {.field = "A"});
    const auto pending = Scanner::inspectDetailed(BatonReaderTest::shared(signedA.bytes));
    EXPECT_EQ(pending.status, (HelperPDFStatus{HelperPDFStatus::Pending{1, 3, "Bea"}}));

    // Slot A is still empty when B is signed. Although the signature was added properly, the
    // skipped turn is reported as an alteration and not as pending for Anna.
    const auto signedB = TestSupport::appendSignature(base, {.field = "B"});
    const auto outOfTurn = Scanner::inspectDetailed(BatonReaderTest::shared(signedB.bytes));
    EXPECT_EQ(outOfTurn.status, tampered("This signature chain was altered"));
}

} // namespace
