#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Helper/Shared/HelperPDFScannerDetail.hpp"

#include "ZodivevErov/BatonEnvelope.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

#include "Support/Hex.hpp"
#include "Support/TestPDF.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestSignedPDF.hpp"
#include "Support/TestTrustScenario.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a crafted file can make the verdict and the helper say about a signature nobody could
// check: never a signed state.
namespace {

namespace Scanner = Helper::HelperPDFScanner;
namespace SignatureInspector = ZodivevErov::SignatureInspector;
using namespace TestSupport;
using Helper::HelperPDFStatus;
using SignatureInspector::Integrity;
using SignatureInspector::QualificationVerdict;
using SignatureInspector::SignatureInfo;
using TrustKind = SignatureInspector::TrustStatus::Kind;
using ZodivevErov::Bytes;

const std::string unchecked = "This signature could not be checked.";

HelperPDFStatus tampered(const std::string& reason)
{
    return HelperPDFStatus{HelperPDFStatus::Tampered{reason}};
}

// The test signer's CA listed as a ZertES provider, so that its signatures reach a regime case.
const ZodivevErov::TrustContext& listedTestCA()
{
    static const ZodivevErov::TrustContext trust =
        trustContext({{cmsTestIdentities().ca.der, ZodivevErov::TrustAnchorRegime::zertes, "CH",
                       "Test Provider", ZodivevErov::TrustAnchorServiceKind::qca}},
                     {cmsTestIdentities().ca.der});
    return trust;
}

struct Judged {
    std::vector<SignatureInfo> signatures;
    Scanner::DetailedInspection inspection;
};

// The library's verdicts under the listed CA, and what the helper makes of them.
Judged judged(const Bytes& file)
{
    const auto shared = std::make_shared<const Bytes>(file);
    const auto report = SignatureInspector::inspectReport(shared, listedTestCA());
    const auto envelope = ZodivevErov::BatonEnvelope::inspect(
        shared, std::span<const SignatureInfo>(report.signatures));
    return {report.signatures, Scanner::detail::classify(report, envelope)};
}

// The unsigned document with a signature dictionary of these entries added by an update.
Bytes withSignatureDictionary(const std::string& entries)
{
    auto update = TestPDF::appendingTo(std::make_shared<const Bytes>(unsignedPDF()));
    const auto number = update.base()->nextObjectNumber;
    return update
        .object(number, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached " +
                            entries + " >>")
        .build()
        .bytes;
}

// A CMS made over another document, ready to be pasted.
const Bytes& foreignCMS()
{
    static const Bytes cms = appendSignature(unsignedPDF({.fillerBytes = 64})).value;
    return cms;
}

} // namespace

TEST(UncheckedSignature, IsNeverShownAsSigned)
{
    const auto pasted = [](std::string numbers) {
        return appendSignature(
                   unsignedPDF(),
                   {.byteRange = {.numbers = [numbers](const auto&) { return numbers; }},
                    .value = [](const Bytes&) { return foreignCMS(); }})
            .bytes;
    };
    const auto unfilled = [](std::size_t capacity) {
        return appendSignature(unsignedPDF(), {.contentsCapacity = capacity,
                                               .value = [](const Bytes&) { return Bytes{}; }})
            .bytes;
    };
    struct Case {
        const char* name;
        Bytes file;
        Integrity integrity;
        TrustKind trust;
        QualificationVerdict verdict;
        HelperPDFStatus status;
        std::vector<std::string> signers;
    };
    const Case cases[] = {
        // The control: the same signer, signing in place, reaches its regime.
        {"signed in place",
         appendSignature(unsignedPDF()).bytes,
         Integrity::valid,
         TrustKind::trustedZertES,
         QualificationVerdict::standardOrUntrusted,
         HelperPDFStatus{
             HelperPDFStatus::Advanced{{"RSA Signer", 0, "Swiss ZertES", std::nullopt}}},
         {"RSA Signer"}},
        {"a CMS pasted under [0 0 0 0]",
         pasted("0 0 0 0"),
         Integrity::notChecked,
         TrustKind::untrustedIssuer,
         QualificationVerdict::invalid,
         tampered(unchecked),
         {}},
        {"a CMS pasted without /ByteRange",
         withSignatureDictionary("/Contents <" + toHex(foreignCMS()) + ">"),
         Integrity::notChecked,
         TrustKind::untrustedIssuer,
         QualificationVerdict::invalid,
         tampered(unchecked),
         {}},
        {"empty /Contents",
         unfilled(0),
         Integrity::notChecked,
         TrustKind::unverified,
         QualificationVerdict::invalid,
         tampered(unchecked),
         {}},
        {"zero /Contents",
         unfilled(4096),
         Integrity::notChecked,
         TrustKind::unverified,
         QualificationVerdict::invalid,
         tampered(unchecked),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = judged(c.file);
        ASSERT_EQ(result.signatures.size(), 1u);
        const auto& signature = result.signatures.front();
        EXPECT_EQ(signature.integrity(), c.integrity);
        EXPECT_EQ(signature.trust().kind(), c.trust);
        EXPECT_EQ(signature.verdict(), c.verdict);
        EXPECT_EQ(result.inspection.status, c.status);
        EXPECT_EQ(result.inspection.signers, c.signers);
    }
}
