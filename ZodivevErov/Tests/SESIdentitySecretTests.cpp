/*
 * Checks how a signing certificate and its PKCS#8 key are kept as PEM text and how the two become
 * an identity. The first tests exercise the encoder and decoder of the text; the later ones hand
 * DER bytes to the platform calls, which also compare the key with the certificate. Real matching
 * pairs come from pairOf, while the decoder's table makes do with tiny DER values.
 */
#include "ZodivevErov/SESIdentityDetail.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Platform/SigningIdentity.hpp"
#include "Support/TestPKI.hpp"
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/PKCS12.hpp"

namespace {

using namespace ZodivevErov;
using Platform::KeychainStatus;

struct Pair {
    Bytes certificate;
    Bytes key;
};

// The certificate is made for the key of the same index, so the parts of one pair match and those
// of pairs 11 and 12 do not.
Pair pairOf(int index)
{
    TestSupport::CertificateSpec spec;
    spec.key = {TestSupport::KeyKind::p256, index};
    return {TestSupport::makeCertificate(spec).der, TestSupport::privateKeyPKCS8(spec.key)};
}

// The body brings its own line feed, which keeps the END line apart from the last base64 line; an
// empty body puts END directly under BEGIN.
std::string block(const std::string& label, const std::string& body)
{
    return "-----BEGIN " + label + "-----\n" + body + "-----END " + label + "-----\n";
}

TEST(SESIdentitySecret, WritesPEMLinesOf64AndReadsThemBack)
{
    const Pair pair = pairOf(11);
    const std::string secret = detail::encodeIdentitySecret(pair.certificate, pair.key);
    EXPECT_TRUE(secret.starts_with("-----BEGIN CERTIFICATE-----\n")) << secret;
    EXPECT_TRUE(secret.ends_with("\n-----END PRIVATE KEY-----\n")) << secret;
    std::size_t start = 0;
    while (start < secret.size()) {
        const auto end = secret.find('\n', start);
        // Without a line feed, end would be npos and end + 1 would wrap to 0, starting the loop
        // over for ever; the assertion leaves the test first.
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 64U);
        start = end + 1;
    }
    const auto stored = detail::decodeIdentitySecret(secret);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->certificateDER, pair.certificate);
    EXPECT_EQ(stored->pkcs8DER, pair.key);
}

TEST(SESIdentitySecret, ReadsOnlyOneCertificateAndAtMostOneKey)
{
    // These five bytes, a SEQUENCE holding INTEGER 5, encode to MAMCAQU=, the text that cases
    // below split over lines or strip of its padding. They are no X.509 certificate, so the
    // readable cases show that the decoder accepts DER without parsing it as one.
    const std::string certificate = encodeBase64(Bytes{0x30, 0x03, 0x02, 0x01, 0x05}) + "\n";
    const std::string key = encodeBase64(Bytes{0x30, 0x00}) + "\n";
    const std::string both = block("CERTIFICATE", certificate) + block("PRIVATE KEY", key);
    struct Case {
        const char* name;
        std::string secret;
        bool readable;
        bool hasKey;
    };
    // A certificate is required, a key is optional, and either may come first. A stray line, a
    // repeated block or a bad label makes the whole secret unreadable, even if one of its blocks
    // could be read alone.
    const Case cases[] = {
        {"certificate then key", both, true, true},
        {"key then certificate", block("PRIVATE KEY", key) + block("CERTIFICATE", certificate),
         true, true},
        {"certificate only", block("CERTIFICATE", certificate), true, false},
        {"no final line feed", both.substr(0, both.size() - 1), true, true},
        {"base64 split over lines", block("CERTIFICATE", "MAMC\nAQU=\n"), true, false},
        {"key only", block("PRIVATE KEY", key), false, false},
        {"two certificates", block("CERTIFICATE", certificate) + both, false, false},
        {"two keys", both + block("PRIVATE KEY", key), false, false},
        {"empty", "", false, false},
        {"text before", "x\n" + both, false, false},
        {"blank line between", block("CERTIFICATE", certificate) + "\n" + block("PRIVATE KEY", key),
         false, false},
        {"blank line inside", block("CERTIFICATE", "MAMC\n\nAQU=\n"), false, false},
        {"carriage returns",
         "-----BEGIN CERTIFICATE-----\r\n" + certificate + "-----END CERTIFICATE-----\r\n", false,
         false},
        {"other label", block("EC PRIVATE KEY", key) + block("CERTIFICATE", certificate), false,
         false},
        {"end of the other label",
         "-----BEGIN CERTIFICATE-----\n" + certificate + "-----END PRIVATE KEY-----\n", false,
         false},
        {"unterminated", "-----BEGIN CERTIFICATE-----\n" + certificate, false, false},
        {"nested begin", "-----BEGIN CERTIFICATE-----\n" + block("PRIVATE KEY", key), false, false},
        {"empty body", block("CERTIFICATE", ""), false, false},
        {"loose base64", block("CERTIFICATE", "MAMCAQU\n"), false, false},
        {"white space in base64", block("CERTIFICATE", "MAMC AQU=\n"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stored = detail::decodeIdentitySecret(c.secret);
        ASSERT_EQ(stored.has_value(), c.readable);
        if (stored) {
            EXPECT_EQ(stored->pkcs8DER.has_value(), c.hasKey);
        }
    }
}

TEST(PlatformSigningIdentity, AssemblesOnlyAKeyWithItsCertificate)
{
    const Pair own = pairOf(11);
    const Pair other = pairOf(12);
    TestSupport::CertificateSpec rsa;
    rsa.key = {TestSupport::KeyKind::rsa2048, 0};
    struct Case {
        const char* name;
        Bytes certificate;
        Bytes key;
        KeychainStatus status;
        bool identity;
    };
    // Parts that cannot be used give undecodable, but a good key for a different certificate gives
    // success with no identity, so callers must test identity as well as status. The RSA row is
    // refused although its key and certificate match.
    const Case cases[] = {
        {"matching", own.certificate, own.key, KeychainStatus::success, true},
        {"another key", own.certificate, other.key, KeychainStatus::success, false},
        {"RSA key", TestSupport::makeCertificate(rsa).der, TestSupport::privateKeyPKCS8(rsa.key),
         KeychainStatus::undecodable, false},
        {"key in SEC1 form", own.certificate,
         TestSupport::privateKeyDER({TestSupport::KeyKind::p256, 11}), KeychainStatus::undecodable,
         false},
        {"trailing byte after the key", own.certificate,
         [&] {
             // The lambda changes a copy, so own.key stays intact for the other rows. The added
             // zero shows that the DER value must fill the input to its end.
             Bytes key = own.key;
             key.push_back(0);
             return key;
         }(),
         KeychainStatus::undecodable, false},
        {"no certificate", Bytes{0x30, 0x00}, own.key, KeychainStatus::undecodable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = Platform::assembleIdentity(c.certificate, c.key);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.identity.has_value(), c.identity);
    }
}

TEST(PlatformSigningIdentity, ImportsOurPKCS12UnderItsPasswordOnly)
{
    const Pair pair = pairOf(11);
    const Bytes pfx = PKCS12::make(pair.key, pair.certificate, "4f0e-pass");
    const auto imported = Platform::importPKCS12(pfx, "4f0e-pass");
    ASSERT_EQ(imported.status, KeychainStatus::success);
    ASSERT_TRUE(imported.identity);
    EXPECT_EQ(imported.identity->certificateDER, pair.certificate);
    EXPECT_EQ(imported.identity->key.pkcs8DER(), pair.key);

    EXPECT_EQ(Platform::importPKCS12(pfx, "other").status, KeychainStatus::wrongPassword);
    EXPECT_EQ(Platform::importPKCS12(Bytes(pfx.begin(), pfx.end() - 1), "4f0e-pass").status,
              KeychainStatus::undecodable);
    EXPECT_EQ(Platform::importPKCS12({}, "").status, KeychainStatus::undecodable);
    const Pair other = pairOf(12);
    // Key 12 sits beside certificate 11, so the file opens but holds no matching pair.
    // assembleIdentity reports such a mismatch differently, as success without an identity.
    EXPECT_EQ(Platform::importPKCS12(PKCS12::make(other.key, pair.certificate, ""), "").status,
              KeychainStatus::itemNotFound);
}

} // namespace
