/*
 * Builds a two-certificate PKI at run time and checks how certificate texts become a pool and how
 * a context answers from it. The first test feeds mixed good and bad Base64 texts to the bundle
 * parser and compares SHA-256 fingerprints. The second puts a parsed pool and one made-up anchor
 * into its own context, then asks the built-in context the same questions, so an answer leaking
 * from one to the other shows up.
 */
#include "ZodivevErov/BundledSwissCerts.hpp"
#include "ZodivevErov/TrustContext.hpp"

#include "Platform/Crypto.hpp"
#include "Support/Hex.hpp"
#include "Support/TestBase64.hpp"
#include "Support/TestPKI.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ZodivevErov;
using namespace TestSupport;

namespace {

struct SmallPKI {
    // Must stay declared before the intermediate, whose initializer takes its address to be issued
    // by it; members are initialized in declaration order.
    TestCertificate root = makeCertificate(
        {.subject = {{"2.5.4.3", "Trust Test Root"}}, .key = {KeyKind::p256, 0}, .isCA = true});
    TestCertificate intermediate = makeCertificate({.subject = {{"2.5.4.3", "Trust Test CA"}},
                                                    .key = {KeyKind::p256, 1},
                                                    .serial = 2,
                                                    .isCA = true,
                                                    .pathLength = 0},
                                                   &root);
};

std::vector<std::string> fingerprints(const std::vector<CMS::LightCertificate>& certificates)
{
    std::vector<std::string> result;
    for (const auto& certificate : certificates)
        result.push_back(certificate.sha256Hex);
    return result;
}

} // namespace

TEST(BundledSwissCerts, KeepsTheCertificatesThatParseInOrder)
{
    const SmallPKI pki;
    Bytes trailing = pki.root.der;
    trailing.push_back(0);
    // Encodes to valid Base64, so it has to be dropped by the certificate parse and not by the
    // decoder.
    const Bytes notACertificate = {0x30, 0x03, 0x02, 0x01, 0x05};
    const std::vector<std::string> texts = {
        toBase64(pki.intermediate.der), "not base64!",      toBase64(pki.root.der) + "\n",
        toBase64(notACertificate),      toBase64(trailing), toBase64(pki.root.der),
    };
    // The views point into the strings above, which must outlive the parse.
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    EXPECT_EQ(
        fingerprints(BundledSwissCerts::parse(views)),
        (std::vector<std::string>{
            toHex(
                Platform::digest(Platform::DigestAlgorithm::sha256, pki.intermediate.der).value()),
            toHex(Platform::digest(Platform::DigestAlgorithm::sha256, pki.root.der).value())}));

    // Every built-in text is a certificate.
    EXPECT_EQ(BundledSwissCerts::certificates().size(), BundledSwissCerts::derBase64().size());
}

TEST(TrustContext, AnswersFromItsOwnAnchorsAndPoolOnly)
{
    const auto& builtInAnchors = TrustListAnchors::entries();
    ASSERT_FALSE(builtInAnchors.empty());
    // Both names refer into the built-in table; the assertion before keeps begin() from being
    // dereferenced on an empty one.
    const auto& [listed, listedAnchor] = *builtInAnchors.begin();

    const SmallPKI pki;
    const std::vector<std::string> texts = {toBase64(pki.intermediate.der)};
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    auto pool = BundledSwissCerts::parse(views);
    ASSERT_EQ(pool.size(), 1u);
    const auto rootFingerprint =
        toHex(Platform::digest(Platform::DigestAlgorithm::sha256, pki.root.der).value());
    const TrustAnchor testAnchor{TrustAnchorRegime::eidas, "ZZ", "Trust Test",
                                 TrustAnchorServiceKind::qca};
    const TrustContext context({{rootFingerprint, testAnchor}}, pool);

    EXPECT_EQ(context.lookup(rootFingerprint), testAnchor);
    EXPECT_FALSE(context.lookup(listed).has_value());
    EXPECT_EQ(fingerprints(context.bundledPool()), fingerprints(pool));

    const auto& builtIn = TrustContext::builtIn();
    EXPECT_EQ(builtIn.lookup(listed), listedAnchor);
    EXPECT_FALSE(builtIn.lookup(rootFingerprint).has_value());
    // Comparing addresses shows that the built-in context hands out the shared pool itself and not
    // a copy.
    EXPECT_EQ(&builtIn.bundledPool(), &BundledSwissCerts::certificates());
    EXPECT_EQ(&TrustContext::builtIn(), &builtIn);
}
