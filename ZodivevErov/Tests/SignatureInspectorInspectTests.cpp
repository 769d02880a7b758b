#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SigningClock.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "Support/TestCMSSources.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestTrustScenario.hpp"

using namespace ZodivevErov;
using namespace TestSupport;
using SignatureInspector::Integrity;

namespace {

Bytes plainDocument()
{
    return TestPDF()
        .object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>")
        .trailer("/Root 1 0 R /ID [<00112233><44556677>]")
        .build()
        .bytes;
}

// A context that lists and bundles the test CA of the CMS identities.
const TrustContext& testCATrust()
{
    const Bytes& ca = cmsTestIdentities().ca.der;
    static const TrustContext trust = trustContext({{.certificate = ca}}, {ca});
    return trust;
}

} // namespace

// Whatever the sealer writes, the inspector reads back intact: a signature, a second one and a
// document time stamp over both, which gives both signatures its time.
TEST(SignatureInspectorInspect, SealedSignaturesAndDocumentTimeStampAreIntact)
{
    const SigningClock::Override clock{utc(2024, 3, 1, 12)};
    auto file = std::make_shared<const Bytes>(plainDocument());
    const PAdESSealer signatures(8192, SealKind::signature);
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
    EXPECT_EQ(report.signatures[2].signedEndOffset(), static_cast<std::int64_t>(file->size()));
    EXPECT_TRUE(report.signatures[2].technicalDetails().byteRangeCoversFullFile);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(report.signatures[i].trustedSigningTime(), utc(2024, 3, 1, 12)) << i;
        EXPECT_TRUE(report.signatures[i].technicalDetails().hasLaterRevisions) << i;
    }
    EXPECT_EQ(report.signatures[2].trust().kind(),
              SignatureInspector::TrustStatus::Kind::trustedTimestamp);
    EXPECT_TRUE(report.signatures[2].technicalDetails().signerBound);
    EXPECT_EQ(SignatureInspector::inspect(ByteView(*file), testCATrust()), report.signatures);
}
