/*
 * Signs with identities from the keyring and lets outside programs judge the result: openssl for
 * the bare CMS, pdfsig for a whole sealed PDF. Both tests fix the signing clock before they load
 * an identity, so certificate dates and signing times are known. They need the keyring password in
 * the environment and stop at once without it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Keychain/IdentityChecks.hpp"
#include "Support/OpenSSLReference.hpp"
#include "Support/PdfsigReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestSignedPDF.hpp"
#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/LocalSelfSignedCMSSource.hpp"
#include "ZodivevErov/PAdESSealer.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SigningClock.hpp"

namespace {

using namespace ZodivevErov;

ZE_ASN1_OID_ACCESSOR(oidSMIMECapabilities, 1, 2, 840, 113549, 1, 9, 15)

TEST(LocalSelfSignedCMSSource, SignsDetachedContentWithTheClocksTime)
{
    ASSERT_NE(std::getenv("ZE_TEST_KEYRING_PASSWORD"), nullptr)
        << "run through scripts/with-test-keyring";
    // Stays in force until the end of the test, so the signing time inside the CMS can be compared
    // with an exact value.
    const SigningClock::Override clock(KeychainTests::fixedNow());
    const auto identity = SESIdentity::loadOrCreate("ZodivevErov test CMS source");
    LocalSelfSignedCMSSource source(identity);
    // The empty text checks that a signature over no bytes still verifies, and that it fails once
    // a single byte is added.
    for (const std::string& text : {std::string("%PDF-1.7 signed ranges"), std::string()}) {
        SCOPED_TRACE(text.size());
        const Bytes content(text.begin(), text.end());
        const Bytes cms = source.detachedCMS(content);
        EXPECT_EQ(TestSupport::opensslVerifiesCMS(cms, content), true);
        // One more byte at the end must break the signature, which shows that the content is
        // really covered although the CMS does not contain it.
        Bytes other = content;
        other.push_back('!');
        EXPECT_EQ(TestSupport::opensslVerifiesCMS(cms, other), false);
        const auto facts = SignedCMS::requireCovers(cms, content, SealKind::signature);
        EXPECT_FALSE(facts.hasSigningCertificateV2);

        const auto parsed = CMS::parse(cms);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->signingTime, KeychainTests::fixedNow());
        ASSERT_EQ(parsed->certificates.size(), 1U);
        // The one embedded certificate must be the identity's own, byte for byte.
        EXPECT_EQ(parsed->certificates.front().der, identity->secIdentity().certificateDER);
        // Exactly contentType, signingTime and messageDigest.
        const auto attributes = ASN1::parse(*parsed->signedAttributes);
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->children().size(), 3U);
        // The attribute's first child is its type. The count of three alone would not tell which
        // attributes are there, so this one is ruled out by name.
        for (const auto& attribute : attributes->children()) {
            EXPECT_NE(ASN1::decodeObjectIdentifier(*attribute.child(0)), oidSMIMECapabilities());
        }
    }
}

// Poppler names the signer and finds the signature valid only for a certificate whose serial
// fits RFC 5280's 20 octets. The serial is random: four identities all miss one whose first
// random bit is set once in sixteen runs.
TEST(LocalSelfSignedCMSSource, PdfsigAcceptsFreshIdentities)
{
    ASSERT_NE(std::getenv("ZE_TEST_KEYRING_PASSWORD"), nullptr)
        << "run through scripts/with-test-keyring";
    if (!TestSupport::haveProgram("pdfsig")) ZE_REFERENCE_MISSING("pdfsig is not installed");
    const SigningClock::Override clock(KeychainTests::fixedNow());
    const auto document = std::make_shared<const Bytes>(TestSupport::unsignedPDF());
    const TestSupport::TemporaryDirectory directory;
    for (int i = 1; i <= 4; ++i) {
        const std::string label = "Fresh local signer " + std::to_string(i);
        SCOPED_TRACE(label);
        const auto identity = SESIdentity::loadOrCreate(label);
        const Bytes sealed =
            PAdESSealer(8192, SealKind::signature)
                .sign(document, std::make_shared<LocalSelfSignedCMSSource>(identity));
        // The identity is deleted before anything is asserted, so a failed check does not leave it
        // in the keyring. The sealed bytes no longer need it.
        identity->deleteFromKeychain();
        const auto path = directory.path() / (label + ".pdf");
        TestSupport::writeFile(path, sealed);
        const auto listed = TestSupport::pdfsigSignatures(path);
        // Asserted because the lines below read the first entry.
        ASSERT_EQ(listed.size(), 1U);
        EXPECT_EQ(listed[0].validation, "Signature is Valid.");
        EXPECT_EQ(listed[0].signerName, label);
    }
}

} // namespace
