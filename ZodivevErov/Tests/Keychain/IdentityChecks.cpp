/*
 * Checks a freshly minted certificate from two sides. The openssl program must print the expected
 * names, dates and extensions, and libcrypto must verify the signature under the certificate's own
 * key. The project's ASN.1 reader then checks the exact encoding, which the printed text does not
 * show. Dates are compared with fixed text, so the identity must be created while the signing
 * clock is set to fixedNow().
 */
#include "Keychain/IdentityChecks.hpp"

#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <memory>

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKI.hpp"
#include "ZodivevErov/ASN1.hpp"

namespace KeychainTests {

using namespace ZodivevErov;

std::chrono::sys_seconds fixedNow()
{
    return TestSupport::utc(2026, 3, 1, 12);
}

namespace {

void expectOpenSSLText(const Bytes& certificate, const std::string& label)
{
    if (!TestSupport::haveProgram("openssl")) {
        ADD_FAILURE_AT(__FILE__, __LINE__) << "openssl not installed";
        return;
    }
    TestSupport::TemporaryDirectory directory;
    const auto file = directory.path() / "certificate.der";
    TestSupport::writeFile(file, certificate);
    // The utf8 name option makes openssl accept and print names as UTF-8, so a label with accents
    // can be found unescaped. Error output is merged in so that a failure message shows it.
    const auto text = TestSupport::runCommand("openssl x509 -inform DER -noout -text -nameopt "
                                              "utf8 -in " +
                                              TestSupport::quoted(file) + " 2>&1");
    EXPECT_EQ(text.exitCode, 0) << text.output;
    // Five minutes before 12:00 is 11:55. The end is 1825 days, or 5 * 365, after 12:00 on 1 March
    // 2026; the leap day of 2028 brings it to 28 February 2031.
    for (const std::string& line :
         {"Subject: CN=" + label + "\n", "Issuer: CN=" + label + "\n",
          std::string("Signature Algorithm: ecdsa-with-SHA256"), std::string("Version: 3 (0x2)"),
          std::string("Not Before: Mar  1 11:55:00 2026 GMT"),
          std::string("Not After : Feb 28 12:00:00 2031 GMT"), std::string("ASN1 OID: prime256v1"),
          std::string("X509v3 Basic Constraints: \n                CA:FALSE\n"),
          std::string("X509v3 Key Usage: \n                Digital Signature\n")}) {
        EXPECT_NE(text.output.find(line), std::string::npos) << line << "\n" << text.output;
    }
    // openssl prints this word beside a critical extension. A label containing it would fail here
    // too.
    EXPECT_EQ(text.output.find("critical"), std::string::npos) << text.output;
    const auto parsed = TestSupport::runCommand("openssl asn1parse -inform DER -in " +
                                                TestSupport::quoted(file) + " 2>&1");
    EXPECT_EQ(parsed.exitCode, 0) << parsed.output;
    EXPECT_NE(parsed.output.find("X509v3 Basic Constraints"), std::string::npos);
}

void expectSelfSigned(const Bytes& certificate)
{
    // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a copy.
    const unsigned char* cursor = certificate.data();
    std::unique_ptr<X509, decltype(&X509_free)> x509(
        d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())), X509_free);
    ASSERT_NE(x509, nullptr);
    EXPECT_EQ(X509_verify(x509.get(), X509_get0_pubkey(x509.get())), 1);
}

} // namespace

void expectMintedCertificate(const Bytes& certificate, const std::string& label)
{
    expectOpenSSLText(certificate, label);
    expectSelfSigned(certificate);
    // Certificate ::= SEQUENCE { tbs SEQUENCE { [0] version, serial, ..., [3] extensions }, ... }
    const auto root = ASN1::parse(certificate);
    ASSERT_TRUE(root);
    // Encoding the parsed tree again must give the same bytes, so a length in a longer form than
    // needed would show up.
    EXPECT_EQ(ASN1::DER::encode(*root), certificate); // DER throughout
    const ASN1::Node& tbs = *root->child(0);
    const auto serial = tbs.child(1)->content();
    ASSERT_GE(serial.size(), 1U);
    EXPECT_LE(serial.size(), 20U);
    // A leading zero is allowed only to keep the number positive: 00 8F is minimal, 00 7F is not.
    if (serial.size() > 1) {
        EXPECT_FALSE(serial[0] == 0 && serial[1] < 0x80) << "serial not minimal";
    }
    EXPECT_LT(serial[0], 0x80) << "serial negative";
    // Counting from 0, the version is child 0, the serial 1 and the [3] wrapper 7; its only child
    // is the list of extensions.
    const ASN1::Node& extensions = *tbs.child(7)->child(0);
    ASSERT_EQ(extensions.children().size(), 2U);
    // The value directly follows the identifier because neither extension carries a critical flag,
    // which would otherwise be child 1.
    const auto basicConstraints = extensions.child(0)->child(1)->content();
    EXPECT_EQ(Bytes(basicConstraints.begin(), basicConstraints.end()), (Bytes{0x30, 0x00}));
    const auto keyUsage = extensions.child(1)->child(1)->content();
    // A BIT STRING of two octets: seven unused bits, then 0x80, which sets only bit 0,
    // digitalSignature.
    EXPECT_EQ(Bytes(keyUsage.begin(), keyUsage.end()), (Bytes{0x03, 0x02, 0x07, 0x80}));
}

} // namespace KeychainTests
