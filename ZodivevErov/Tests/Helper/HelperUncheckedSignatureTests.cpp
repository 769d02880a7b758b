#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Helper/Shared/HelperPDFScannerDetail.hpp"

#include "ZodivevErov/BatonEnvelope.hpp"
#include "ZodivevErov/PDFByteUtilities.hpp"
#include "ZodivevErov/PDFReader.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

#include "Support/Hex.hpp"
#include "Support/PopplerText.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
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
// check, or one that a later catalog names as usage rights: never a signed state.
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
const std::string changed = "This document was changed after signing";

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

// The file with its page's text replaced and its catalog rewritten with these entries added,
// in one update.
Bytes withPageAndCatalogChanged(const Bytes& file, const std::string& pageText,
                                const std::string& catalogEntries)
{
    auto update = TestPDF::appendingTo(std::make_shared<const Bytes>(file));
    const auto& base = *update.base();
    return update
        .object(base.rootObjectNumber, ZodivevErov::PDFByteUtilities::insertBeforeClosing(
                                           base.rootDictBody, catalogEntries))
        .stream(4, "", TestPDF::bytesOf("BT /F1 24 Tf 72 700 Td (" + pageText + ") Tj ET"))
        .build()
        .bytes;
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
        bool dated;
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
         {"RSA Signer"},
         true},
        {"a CMS pasted under [0 0 0 0]",
         pasted("0 0 0 0"),
         Integrity::notChecked,
         TrustKind::untrustedIssuer,
         QualificationVerdict::invalid,
         tampered(unchecked),
         {},
         false},
        {"a CMS pasted without /ByteRange",
         withSignatureDictionary("/Contents <" + toHex(foreignCMS()) + ">"),
         Integrity::notChecked,
         TrustKind::untrustedIssuer,
         QualificationVerdict::invalid,
         tampered(unchecked),
         {},
         false},
        {"empty /Contents",
         unfilled(0),
         Integrity::notChecked,
         TrustKind::unverified,
         QualificationVerdict::invalid,
         tampered(unchecked),
         {},
         false},
        {"zero /Contents",
         unfilled(4096),
         Integrity::notChecked,
         TrustKind::unverified,
         QualificationVerdict::invalid,
         tampered(unchecked),
         {},
         false},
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
        EXPECT_EQ(result.inspection.signedDate.has_value(), c.dated);
    }
}

// A catalog written after a signature may not declare it usage rights to hide it; a grant made
// with the signature still hides it, also after a later update rewrote the catalog again.
TEST(UncheckedSignature, UsageRightsNamedAfterSigningHideNothing)
{
    const auto signedOnce = appendSignature(unsignedPDF());
    const auto renamed = withPageAndCatalogChanged(
        signedOnce.bytes, "Pay 999999 CHF",
        " /Perms << /UR3 " + std::to_string(signedOnce.signatureObject) + " 0 R >>");
    const auto granted = appendSignature(unsignedPDF(), {.usageRights = true});
    const auto filledLater =
        withPageAndCatalogChanged(granted.bytes, "Hello, signed world", " /Lang (de-CH)");
    struct Case {
        const char* name;
        Bytes file;
        std::vector<Integrity> integrities;
        HelperPDFStatus status;
    };
    const Case cases[] = {
        {"a later catalog names a changed signature",
         renamed,
         {Integrity::changedLater},
         tampered(changed)},
        {"rights granted when signed, catalog rewritten later", filledLater, {}, HelperPDFStatus{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = judged(c.file);
        std::vector<Integrity> integrities;
        for (const auto& signature : result.signatures)
            integrities.push_back(signature.integrity());
        EXPECT_EQ(integrities, c.integrities);
        EXPECT_EQ(result.inspection.status, c.status);
    }
    // The attack is real: poppler draws the new text.
    if (const auto text = popplerText(renamed)) {
        EXPECT_NE(text->find("Pay 999999 CHF"), std::string::npos);
    }
}
