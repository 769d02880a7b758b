/*
 * Runs the inspector over whole files and checks the report it returns: the entries, whether the
 * list is complete, and the diagnostics. One test seals a PDF three times, each round working on
 * the bytes the round before produced, and reads the result with a trust context built from the
 * test CA. Another feeds in bare dictionary text to reach the limits on evaluation and scanning.
 * The last gives input without signatures, which must count as a complete, empty result.
 */
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SigningClock.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "Support/TestCMSSources.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestSignedPDF.hpp"
#include "Support/TestTrustScenario.hpp"

using namespace ZodivevErov;
using namespace TestSupport;
using SignatureInspector::Integrity;

namespace {

// A context that lists and bundles the test CA of the CMS identities.
const TrustContext& testCATrust()
{
    // The context is built on the first call and shared by later ones. Callers may keep the
    // returned reference, since a static object lives until the program ends.
    const Bytes& ca = cmsTestIdentities().ca.der;
    static const TrustContext trust = trustContext({{.certificate = ca}}, {ca});
    return trust;
}

} // namespace

// Whatever the sealer writes, the inspector reads back intact: a signature, a second one and a
// document time stamp over both, which gives both signatures its time.
TEST(SignatureInspectorInspect, SealedSignaturesAndDocumentTimeStampAreIntact)
{
    // Fixing the clock is what lets the trusted signing time be compared for equality further
    // down.
    const SigningClock::Override clock{utc(2024, 3, 1, 12)};
    auto file = std::make_shared<const Bytes>(unsignedPDF());
    const PAdESSealer signatures(8192, SealKind::signature);
    // The order of the three seals matters. The time stamp goes last, so it reaches the end of the
    // file and both signatures before it have a later revision.
    file =
        std::make_shared<const Bytes>(signatures.sign(file, std::make_shared<OpenSSLCMSSource>()));
    file = std::make_shared<const Bytes>(
        signatures.sign(file, std::make_shared<OpenSSLCAdESCMSSource>()));
    file = std::make_shared<const Bytes>(PAdESSealer(8192, SealKind::documentTimestamp)
                                             .sign(file, std::make_shared<TimeStampSource>()));

    const auto report = SignatureInspector::inspectReport(file, testCATrust());
    EXPECT_TRUE(report.complete);
    EXPECT_TRUE(report.diagnostics.empty());
    ASSERT_EQ(report.signatures.size(), 3u);
    for (const auto& info : report.signatures)
        EXPECT_EQ(info.integrity(), Integrity::valid) << info.subFilter();
    EXPECT_FALSE(report.signatures[0].isTimestamp());
    EXPECT_FALSE(report.signatures[1].isTimestamp());
    EXPECT_TRUE(report.signatures[2].isTimestamp());
    EXPECT_EQ(report.signatures[1].subFilter(), "ETSI.CAdES.detached");
    // The last seal alone ends at the file size. The two earlier ones end sooner and still count
    // as valid.
    EXPECT_EQ(report.signatures[2].signedEndOffset(), static_cast<std::int64_t>(file->size()));
    EXPECT_TRUE(report.signatures[2].technicalDetails().byteRangeCoversFullFile);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(report.signatures[i].trustedSigningTime(), utc(2024, 3, 1, 12)) << i;
        EXPECT_TRUE(report.signatures[i].technicalDetails().hasLaterRevisions) << i;
    }
    EXPECT_EQ(report.signatures[2].trust().kind(),
              SignatureInspector::TrustStatus::Kind::trustedTimestamp);
    EXPECT_TRUE(report.signatures[2].technicalDetails().signerBound);
    // The plain list must equal the list inside the report, here also across the two ways of
    // passing the file, as a view and as a shared pointer.
    EXPECT_EQ(SignatureInspector::inspect(ByteView(*file), testCATrust()), report.signatures);
    // Under the built-in list the authority is not anchored: its time proves nothing.
    const auto untrusted = SignatureInspector::inspect(file);
    ASSERT_EQ(untrusted.size(), 3u);
    EXPECT_EQ(untrusted[0].trustedSigningTime(), std::nullopt);
    // Integrity does not depend on trust: the time stamp is still intact although its authority is
    // unknown.
    EXPECT_EQ(untrusted[2].integrity(), Integrity::valid);
}

// Past 256 signatures, or where the scan gave up, one stand-in entry closes a list that says it
// is not complete.
TEST(SignatureInspectorInspect, ReportsWhatItDidNotEvaluate)
{
    // There is no /ByteRange and no /SubFilter, so such a dictionary is listed as a signature but
    // stays notChecked with an empty sub-filter.
    const std::string dictionary = "<</Type/Sig/Contents<00>>>\n";
    struct Case {
        std::size_t dictionaries;
        std::size_t entries;
        std::vector<std::string> diagnostics;
    };
    // The stop is expected inside dictionary 1025, at its /Contents key. One dictionary has 27
    // bytes, so the offset is 1024 * 27 + 2 + 9 = 27659.
    const auto scanStop = "signature scan stopped at offset " +
                          std::to_string(1024 * dictionary.size() + std::string("<<").size() +
                                         std::string("/Type/Sig").size());
    const Case cases[] = {
        {256, 256, {}},
        {257, 257, {"1 signatures after the first 256 were not checked"}},
        {1025, 257, {scanStop, "768 signatures after the first 256 were not checked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dictionaries);
        std::string text;
        for (std::size_t k = 0; k < c.dictionaries; ++k)
            text += dictionary;
        const auto report = SignatureInspector::inspectReport(ByteView(TestPDF::bytesOf(text)));
        EXPECT_EQ(report.complete, c.diagnostics.empty());
        EXPECT_EQ(report.diagnostics, c.diagnostics);
        ASSERT_EQ(report.signatures.size(), c.entries);
        EXPECT_EQ(report.signatures[255].subFilter(), "");
        EXPECT_EQ(report.signatures[255].integrity(), Integrity::notChecked);
        if (c.entries == 256) continue;
        const auto& standIn = report.signatures.back();
        EXPECT_EQ(standIn.subFilter(), "");
        EXPECT_EQ(standIn.integrity(), Integrity::notChecked);
        EXPECT_EQ(standIn.trust(), SignatureInspector::TrustStatus::unverified());
        EXPECT_EQ(standIn.verdict(), SignatureInspector::QualificationVerdict::invalid);
        EXPECT_EQ(standIn.signedEndOffset(), std::nullopt);
    }

    // Every "<<" before each key opens a dictionary that never closes: the scan's work budget runs
    // out after the first, real signature.
    std::string hostile = "<< /Type /Sig /Contents <3000> >>\n" + std::string(2'000'000, '<');
    // This adds 100,000 keys behind 2,000,000 opening signs. A scan that went back over the
    // openings for each key would need work in proportion to the product of both counts.
    for (int k = 0; k < 100'000; ++k)
        hostile += "/Contents()";
    const auto report = SignatureInspector::inspectReport(ByteView(TestPDF::bytesOf(hostile)));
    EXPECT_FALSE(report.complete);
    ASSERT_EQ(report.diagnostics.size(), 1u);
    // Only the start of the message is compared, because the exact offset depends on the size of
    // the budget.
    EXPECT_TRUE(report.diagnostics[0].starts_with("signature scan stopped at offset "));
    ASSERT_EQ(report.signatures.size(), 2u);
    EXPECT_EQ(report.signatures[1].trust(), SignatureInspector::TrustStatus::unverified());
}

TEST(SignatureInspectorInspect, NothingSignedGivesNothing)
{
    // The temporary PDF lives until the end of the whole expression, so the view stays usable
    // during the call.
    EXPECT_TRUE(SignatureInspector::inspect(ByteView(unsignedPDF())).empty());
    EXPECT_TRUE(SignatureInspector::inspect(std::shared_ptr<const Bytes>()).empty());
    Bytes noise(4096);
    // The formula gives scattered but repeatable bytes, for example 0 at index 0 and 187 at index
    // 1, so a failure can be reproduced.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const auto report = SignatureInspector::inspectReport(ByteView(noise));
    EXPECT_TRUE(report.complete);
    EXPECT_TRUE(report.signatures.empty());
}
