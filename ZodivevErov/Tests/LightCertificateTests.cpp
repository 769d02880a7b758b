#include "ZodivevErov/LightCertificate.hpp"
#include "ZodivevErov/SignedCMS.hpp"

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKI.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

using namespace ZodivevErov;
using namespace ZodivevErov::ASN1::DER;
using CMS::LightCertificate;
using TestSupport::CertificateSpec;
using TestSupport::fromHex;
using TestSupport::NameString;
using TestSupport::toHex;

namespace {

ZE_ASN1_OID_ACCESSOR(oidCN, 2, 5, 4, 3)

std::optional<LightCertificate> read(const Bytes& der)
{
    const auto node = ASN1::parse(der);
    return node ? LightCertificate::make(*node) : std::nullopt;
}

LightCertificate readValid(const CertificateSpec& spec)
{
    auto certificate = read(TestSupport::makeCertificate(spec).der);
    if (!certificate) throw std::runtime_error("test certificate did not parse");
    return *certificate;
}

// The certificate's elements and its TBSCertificate's elements as separate encodings, so that a
// case can change one and put the certificate together again.
struct CertificateParts {
    std::vector<Bytes> outer;
    std::vector<Bytes> tbs;

    explicit CertificateParts(const Bytes& der)
    {
        const auto node = ASN1::parse(der);
        for (const auto& child : node->children())
            outer.push_back(child.encodedBytes());
        for (const auto& child : node->children()[0].children())
            tbs.push_back(child.encodedBytes());
    }
    [[nodiscard]] Bytes joined() const
    {
        std::vector<Bytes> elements = outer;
        if (!tbs.empty()) elements[0] = sequence(tbs);
        return sequence(elements);
    }
};

Bytes bmp(std::string_view ascii)
{
    Bytes octets;
    for (const char c : ascii)
        octets.insert(octets.end(), {0x00, static_cast<std::uint8_t>(c)});
    return octets;
}

std::string text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Bytes extensionValue(const std::vector<Bytes>& elements)
{
    return sequence(elements);
}

} // namespace

TEST(LightCertificate, ReadsTheFieldsOfACertificate)
{
    CertificateSpec spec;
    spec.subject = {{"2.5.4.3", "Leaf"}, {"2.5.4.10", "Acme AG"}};
    spec.serial = 128;
    spec.notBefore = TestSupport::utc(2024, 3, 1, 12, 30, 45);
    spec.notAfter = TestSupport::utc(2051, 1, 1);
    const auto issuer = TestSupport::makeCertificate(
        {.subject = {{"2.5.4.3", "Root"}}, .key = {TestSupport::KeyKind::rsa2048}, .isCA = true});
    const auto issued = TestSupport::makeCertificate(spec, &issuer);
    const auto certificate = read(issued.der);
    ASSERT_TRUE(certificate);

    EXPECT_EQ(certificate->der, issued.der);
    EXPECT_EQ(certificate->sha256Hex,
              toHex(*SignedCMS::digest(issued.der, SignedCMS::oidSHA256())));
    EXPECT_EQ(toHex(certificate->serial), "0080");
    EXPECT_EQ(certificate->notBefore, spec.notBefore);
    EXPECT_EQ(certificate->notAfter, spec.notAfter); // GeneralizedTime from 2050 on
    EXPECT_EQ(certificate->commonName(), "Leaf");
    EXPECT_EQ(certificate->issuerCommonName(), "Root");
    EXPECT_EQ(certificate->organizationName(), "Acme AG");
    EXPECT_EQ(certificate->publicKey, TestSupport::publicKeyOf(spec.key));
    EXPECT_EQ(certificate->spkiBitStringBytes, certificate->publicKey->bits);
    EXPECT_FALSE(certificate->isCertificateAuthority);

    // The issuer's key verifies the certificate over its TBS bytes, as chain building will.
    const auto issuerCertificate = read(issuer.der);
    ASSERT_TRUE(issuerCertificate && certificate->certSignatureAlgorithm &&
                certificate->certSignatureBits);
    EXPECT_EQ(certificate->issuerDER, issuerCertificate->subjectDER);
    EXPECT_TRUE(certificate->issuer == issuerCertificate->subject);
    EXPECT_TRUE(SignerInfoVerifier::verifies(*certificate->certSignatureAlgorithm, std::nullopt,
                                             *issuerCertificate->publicKey, certificate->tbsBytes,
                                             *certificate->certSignatureBits));
}

TEST(LightCertificate, StructureOfMutatedCertificates)
{
    const Bytes base = TestSupport::makeCertificate({}).der;
    using Check = std::function<void(const LightCertificate&)>;
    struct Case {
        const char* name;
        std::function<void(CertificateParts&)> mutate;
        bool parses;
        Check check;
    };
    const Case cases[] = {
        {"as made", [](CertificateParts&) {}, true,
         [](const LightCertificate& c) {
             EXPECT_TRUE(c.certSignatureAlgorithm && c.certSignatureBits && c.subject);
         }},
        {"version 1 without [0]", [](CertificateParts& p) { p.tbs.erase(p.tbs.begin()); }, true,
         [](const LightCertificate& c) { EXPECT_EQ(c.commonName(), "Test Leaf"); }},
        {"five fields after the version", [](CertificateParts& p) { p.tbs.resize(6); }, false,
         nullptr},
        {"constructed serial",
         [](CertificateParts& p) {
             p.tbs[1] = constructed(ASN1::Identifier::universal(2), {integer(1)});
         },
         false, nullptr},
        {"primitive TBSCertificate",
         [](CertificateParts& p) {
             p.tbs.clear();
             p.outer[0] = element(ASN1::Identifier::universal(16), false, {});
         },
         false, nullptr},
        {"certificate holding only the TBS", [](CertificateParts& p) { p.outer.resize(1); }, true,
         [](const LightCertificate& c) {
             EXPECT_FALSE(c.certSignatureAlgorithm);
             EXPECT_FALSE(c.certSignatureBits);
         }},
        {"signature with unused bits",
         [](CertificateParts& p) {
             p.outer[2] = element(ASN1::Identifier::universal(3), false, fromHex("0401"));
         },
         true, [](const LightCertificate& c) { EXPECT_FALSE(c.certSignatureBits); }},
        {"subject the name model rejects",
         [](CertificateParts& p) {
             p.tbs[5] = sequence({setOf({sequence(
                 {objectIdentifier(oidCN()),
                  element(ASN1::Identifier::universal(12), false, fromHex("4dfc6c6c6572"))})})});
         },
         true,
         [](const LightCertificate& c) {
             EXPECT_FALSE(c.subject);
             EXPECT_FALSE(c.subjectDER.empty());
             EXPECT_EQ(c.commonName(), "M\xC3\xBCller"); // from the map, read as Latin-1
         }},
        {"unreadable validity", [](CertificateParts& p) { p.tbs[4] = sequence({integer(1)}); },
         true, [](const LightCertificate& c) { EXPECT_FALSE(c.notBefore || c.notAfter); }},
        {"public key with unused bits",
         [](CertificateParts& p) {
             p.tbs[6] = sequence(
                 {sequence({objectIdentifier(ASN1::ObjectIdentifier{1, 2, 840, 10045, 2, 1})}),
                  element(ASN1::Identifier::universal(3), false, fromHex("0104"))});
         },
         true,
         [](const LightCertificate& c) {
             EXPECT_FALSE(c.publicKey);
             EXPECT_TRUE(c.spkiBitStringBytes.empty());
         }},
        {"extensions missing", [](CertificateParts& p) { p.tbs.pop_back(); }, true,
         [](const LightCertificate& c) { EXPECT_FALSE(c.subjectKeyIdentifier); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CertificateParts parts(base);
        c.mutate(parts);
        const auto certificate = read(parts.joined());
        ASSERT_EQ(certificate.has_value(), c.parses);
        if (certificate) c.check(*certificate);
    }
    EXPECT_FALSE(read(integer(1)));
}

TEST(LightCertificate, ExtensionFactsAgreeWithOpenSSL)
{
    if (!TestSupport::haveProgram("openssl")) ZE_REFERENCE_MISSING("openssl not installed");
    CertificateSpec spec;
    spec.isCA = true;
    spec.pathLength = 3;
    spec.keyUsage = {"keyCertSign", "cRLSign"};
    spec.extendedKeyUsage = {"1.3.6.1.5.5.7.3.9", "1.3.6.1.5.5.7.3.8"};
    spec.policies = {"0.4.0.194112.1.1", "2.16.756.1.1"};
    spec.qcCompliance = true;
    spec.qcSSCD = true;
    spec.qcTypes = {"0.4.0.1862.1.6.2"};
    const Bytes der = TestSupport::makeCertificate(spec).der;
    const auto certificate = read(der);
    ASSERT_TRUE(certificate);

    TestSupport::TemporaryDirectory directory;
    const auto path = directory.path() / "certificate.der";
    TestSupport::writeFile(path, der);
    const auto shown = TestSupport::runCommand("openssl x509 -inform DER -noout -text -in '" +
                                               path.string() + "'");
    ASSERT_EQ(shown.exitCode, 0);
    const auto says = [&](const std::string& phrase) {
        return shown.output.find(phrase) != std::string::npos;
    };
    EXPECT_EQ(certificate->isCertificateAuthority, says("CA:TRUE"));
    EXPECT_EQ(certificate->pathLenConstraint == 3, says("pathlen:3"));
    EXPECT_EQ(certificate->isOCSPSigning, says("OCSP Signing"));
    EXPECT_EQ(certificate->isTimeStamping, says("Time Stamping"));
    ASSERT_EQ(certificate->policies.size(), 2u);
    for (const auto& policy : certificate->policies) {
        EXPECT_TRUE(says("Policy: " + policy.dotted())) << policy.dotted();
    }
    ASSERT_TRUE(certificate->subjectKeyIdentifier);
    std::string keyID;
    for (const std::uint8_t octet : *certificate->subjectKeyIdentifier) {
        static constexpr char digits[] = "0123456789ABCDEF";
        keyID += std::string(keyID.empty() ? "" : ":") + digits[octet >> 4] + digits[octet & 15];
    }
    EXPECT_TRUE(says(keyID)) << keyID;
    // OpenSSL shows qcStatements only as octets; they are checked against what was written.
    EXPECT_TRUE(certificate->isQcCompliance);
    EXPECT_TRUE(certificate->isQcSSCD);
    EXPECT_EQ(certificate->qcTypes, std::vector{CMS::oidQcTypeESeal()});
}

TEST(LightCertificate, ExtensionReadingRules)
{
    const auto raw = [](const char* oid, Bytes value, bool critical = false) {
        return TestSupport::RawExtension{oid, critical, std::move(value)};
    };
    const char* basicConstraints = "2.5.29.19";
    const ASN1::ObjectIdentifier ocspSigning{1, 3, 6, 1, 5, 5, 7, 3, 9};
    const ASN1::ObjectIdentifier policyA{2, 16, 756, 1, 1};
    const ASN1::ObjectIdentifier policyB{2, 16, 756, 1, 2};
    struct Case {
        const char* name;
        std::vector<TestSupport::RawExtension> extensions;
        std::function<void(const LightCertificate&)> check;
    };
    const Case cases[] = {
        {"pathLen of five octets is not read",
         {raw(basicConstraints,
              extensionValue({boolean(true), element(ASN1::Identifier::universal(2), false,
                                                     fromHex("0100000000"))}),
              true)},
         [](const LightCertificate& c) {
             EXPECT_TRUE(c.isCertificateAuthority);
             EXPECT_FALSE(c.pathLenConstraint);
         }},
        {"empty pathLen is 0",
         {raw(basicConstraints,
              extensionValue({boolean(true), element(ASN1::Identifier::universal(2), false, {})}))},
         [](const LightCertificate& c) { EXPECT_EQ(c.pathLenConstraint, 0); }},
        {"pathLen 0x80 reads unsigned as 128",
         {raw(basicConstraints,
              extensionValue(
                  {boolean(true), element(ASN1::Identifier::universal(2), false, fromHex("80"))}))},
         [](const LightCertificate& c) { EXPECT_EQ(c.pathLenConstraint, 128); }},
        {"pathLen without cA is not read",
         {raw(basicConstraints, extensionValue({integer(2)}))},
         [](const LightCertificate& c) {
             EXPECT_FALSE(c.isCertificateAuthority);
             EXPECT_FALSE(c.pathLenConstraint);
         }},
        {"later basicConstraints overwrites only what it carries",
         {raw(basicConstraints, extensionValue({boolean(true), integer(4)})),
          raw(basicConstraints, extensionValue({boolean(false)}))},
         [](const LightCertificate& c) {
             EXPECT_FALSE(c.isCertificateAuthority);
             EXPECT_EQ(c.pathLenConstraint, 4);
         }},
        {"EKU with a non-identifier element",
         {raw("2.5.29.37", extensionValue({integer(7), objectIdentifier(ocspSigning)}))},
         [](const LightCertificate& c) {
             EXPECT_TRUE(c.isOCSPSigning);
             EXPECT_FALSE(c.isTimeStamping);
         }},
        {"policies accumulate across extensions",
         {raw("2.5.29.32", extensionValue({sequence({objectIdentifier(policyA)}), sequence({})})),
          raw("2.5.29.32", extensionValue({sequence({objectIdentifier(policyB), sequence({})})}))},
         [&](const LightCertificate& c) {
             EXPECT_EQ(c.policies, (std::vector{policyA, policyB}));
         }},
        {"constructed key identifier is ignored, a later primitive one wins",
         {raw("2.5.29.14", octetString(fromHex("01"))), raw("2.5.29.14", sequence({})),
          raw("2.5.29.14", octetString(fromHex("0203")))},
         [](const LightCertificate& c) {
             ASSERT_TRUE(c.subjectKeyIdentifier);
             EXPECT_EQ(toHex(*c.subjectKeyIdentifier), "0203");
         }},
        {"QcType skips non-identifiers; unknown statements ignored",
         {raw("1.3.6.1.5.5.7.1.3",
              extensionValue(
                  {sequence({objectIdentifier(ASN1::ObjectIdentifier{0, 4, 0, 1862, 1, 6}),
                             sequence({integer(1), objectIdentifier(CMS::oidQcTypeESign())})}),
                   sequence({objectIdentifier(ASN1::ObjectIdentifier{0, 4, 0, 1862, 1, 5})})}))},
         [](const LightCertificate& c) {
             EXPECT_EQ(c.qcTypes, std::vector{CMS::oidQcTypeESign()});
             EXPECT_FALSE(c.isQcCompliance || c.isQcSSCD);
         }},
        {"unparsable value skips only its extension",
         {raw("2.5.29.37", fromHex("3005")),
          raw("2.5.29.37", extensionValue({objectIdentifier(ocspSigning)}))},
         [](const LightCertificate& c) { EXPECT_TRUE(c.isOCSPSigning); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CertificateSpec spec;
        spec.subjectKeyIdentifier = false;
        spec.extraExtensions = c.extensions;
        c.check(readValid(spec));
    }
}

TEST(LightCertificate, NameGetters)
{
    struct Case {
        const char* name;
        std::vector<TestSupport::NameEntry> subject;
        std::optional<std::string> commonName;
        bool subjectRead;
    };
    const Case cases[] = {
        {"BMPString CN only through the map",
         {{"2.5.4.3", text(bmp("Anna")), NameString::bmp}},
         "Anna",
         true},
        {"TeletexString CN only through the map",
         {{"2.5.4.3", "Tele", NameString::teletex}},
         "Tele",
         true},
        {"first text CN in name order",
         {{"2.5.4.3", text(bmp("Wide")), NameString::bmp},
          {"2.5.4.3", "", NameString::utf8},
          {"2.5.4.3", "Second", NameString::printable},
          {"2.5.4.3", "Third"}},
         "Second",
         true},
        {"no CN falls back to O", {{"2.5.4.10", "Acme AG"}}, "Acme AG", true},
        {"neither CN nor O", {{"2.5.4.7", "Bern"}}, std::nullopt, true},
        {"invalid UTF-8 decoded as Latin-1",
         {{"2.5.4.3", "Gr\xFC\xDF"}},
         "Gr\xC3\xBC\xC3\x9F",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CertificateSpec spec;
        spec.subject = c.subject;
        const auto certificate = readValid(spec);
        EXPECT_EQ(certificate.commonName(), c.commonName);
        EXPECT_EQ(certificate.subject.has_value(), c.subjectRead);
    }

    CertificateSpec spec;
    spec.subject = {{"2.5.4.3", text(bmp("Wide")), NameString::bmp},
                    {"2.5.4.3", "Second"},
                    {"2.5.4.11", "Unit A"},
                    {"2.5.4.11", text(bmp("Unit B")), NameString::bmp},
                    {"2.5.4.11", "Unit C", NameString::printable},
                    {"2.5.4.8", "BE"},
                    {"2.5.4.7", "Bern"},
                    {"2.5.4.97", "CHE-123.456.789"}};
    const auto certificate = readValid(spec);
    EXPECT_EQ(certificate.subjectAttributes.at(oidCN()), "Wide"); // the map keeps the first
    EXPECT_EQ(certificate.commonName(), "Second");
    EXPECT_EQ(certificate.organizationalUnitNames(),
              (std::vector<std::string>{"Unit A", "Unit C"}));
    EXPECT_EQ(certificate.stateOrProvinceName(), "BE");
    EXPECT_EQ(certificate.localityName(), "Bern");
    EXPECT_EQ(certificate.organizationIdentifier(), "CHE-123.456.789");
    EXPECT_EQ(certificate.organizationName(), std::nullopt);

    spec.subject = {{"2.5.4.11", text(bmp("Only Wide")), NameString::bmp}};
    EXPECT_EQ(readValid(spec).organizationalUnitNames(), std::vector<std::string>{"Only Wide"});
}

TEST(LightCertificate, ElectronicSealRules)
{
    const std::string eSeal = "0.4.0.1862.1.6.2";
    const std::string eSign = "0.4.0.1862.1.6.1";
    const std::string qcpN = "0.4.0.194112.1.0";
    const std::string qcpL = "0.4.0.194112.1.1";
    const std::string qcpNQSCD = "0.4.0.194112.1.2";
    const std::string qcpLQSCD = "0.4.0.194112.1.3";
    const TestSupport::NameEntry givenName{"2.5.4.42", "Max"};
    const TestSupport::NameEntry surname{"2.5.4.4", "Muster"};
    const TestSupport::NameEntry organizationID{"2.5.4.97", "NTRCH-CHE-1"};
    const auto o = [](const char* value) { return TestSupport::NameEntry{"2.5.4.10", value}; };
    const auto cn = [](const char* value) { return TestSupport::NameEntry{"2.5.4.3", value}; };
    struct Case {
        const char* name;
        std::vector<TestSupport::NameEntry> subject;
        std::vector<std::string> qcTypes;
        std::vector<std::string> policies;
        bool seal;
    };
    const Case cases[] = {
        {"1 QcType eSeal", {givenName}, {eSeal, eSign}, {qcpN}, true},
        {"2 QCP-l before QcType eSign", {givenName}, {eSign}, {qcpL}, true},
        {"3 QCP-l-qscd", {givenName}, {}, {qcpN, qcpLQSCD}, true},
        {"4 QcType eSign", {organizationID}, {eSign}, {}, false},
        {"5 QCP-n", {organizationID}, {}, {qcpN}, false},
        {"6 QCP-n-qscd", {organizationID}, {}, {qcpNQSCD}, false},
        {"7 givenName", {givenName, organizationID, o("Muster AG")}, {}, {}, false},
        {"8 surname", {surname, organizationID}, {}, {}, false},
        {"9 organizationIdentifier", {organizationID, cn("Max Muster")}, {}, {}, true},
        {"10 no organization", {cn("Muster AG Siegel")}, {}, {}, false},
        {"11 organization of white space only", {o(" \n\t"), cn("Seal")}, {}, {}, false},
        {"12 CN absent falls back to O and equals it", {o("Muster AG")}, {}, {}, true},
        {"13 CN of white space only", {o("Muster AG"), cn("\xE2\x80\x83 ")}, {}, {}, true},
        {"14 CN contains O", {o("Muster AG"), cn("Muster AG Zurich")}, {}, {}, true},
        {"14 CN equals O ignoring case", {o(" \u00DCBER AG "), cn("\u00FCber ag")}, {}, {}, true},
        {"15 German seal word", {o("Other AG"), cn("Muster AG Siegel")}, {}, {}, true},
        {"15 French seal word", {o("Other SA"), cn("SCEAU Muster")}, {}, {}, true},
        {"15 Italian seal word", {o("Other SA"), cn("Sigillo Muster")}, {}, {}, true},
        {"15 a person's name", {o("Muster AG"), cn("Max Muster")}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto certificate =
            readValid({.subject = c.subject, .policies = c.policies, .qcTypes = c.qcTypes});
        EXPECT_EQ(certificate.isElectronicSeal(), c.seal);
    }
}

TEST(LightCertificate, RegulatedSwissSeal)
{
    struct Case {
        const char* name;
        std::vector<TestSupport::NameEntry> subject;
        std::vector<std::string> policies;
        bool qcCompliance;
        bool regulated;
    };
    const Case cases[] = {
        {"seal without QcCompliance or policy", {{"2.5.4.97", "NTRCH-1"}}, {}, false, false},
        {"seal with any policy", {{"2.5.4.97", "NTRCH-1"}}, {"2.16.756.1.1"}, false, true},
        {"seal with QcCompliance", {{"2.5.4.97", "NTRCH-1"}}, {}, true, true},
        {"not a seal", {{"2.5.4.42", "Max"}}, {"2.16.756.1.1"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto certificate = readValid(
            {.subject = c.subject, .policies = c.policies, .qcCompliance = c.qcCompliance});
        EXPECT_EQ(certificate.isRegulatedSwissSeal(), c.regulated);
    }
}

TEST(LightCertificate, SystemRootsMatchOpenSSLFingerprints)
{
    const std::filesystem::path roots = "/usr/share/ca-certificates/mozilla";
    if (!TestSupport::haveProgram("openssl") || !std::filesystem::is_directory(roots)) {
        ZE_REFERENCE_MISSING("openssl or ca-certificates not installed");
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(roots))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (files.size() > 12) files.resize(12);
    TestSupport::TemporaryDirectory directory;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const auto der = directory.path() / "root.der";
        const auto quoted = TestSupport::quoted(file);
        ASSERT_EQ(TestSupport::runCommand("openssl x509 -in " + quoted + " -outform DER -out '" +
                                          der.string() + "'")
                      .exitCode,
                  0);
        const auto fingerprint =
            TestSupport::runCommand("openssl x509 -in " + quoted + " -noout -fingerprint -sha256");
        std::string expected;
        for (const char c : fingerprint.output.substr(fingerprint.output.find('=') + 1)) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                expected += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
        const auto certificate = read(TestSupport::readFile(der));
        ASSERT_TRUE(certificate);
        EXPECT_EQ(certificate->sha256Hex, expected);
        // A root signs itself: its own key verifies its TBS bytes.
        const auto algorithm = SignerInfoVerifier::secAlgorithm(
            *ASN1::parse(*certificate->certSignatureAlgorithm), std::nullopt);
        const auto key = SignerInfoVerifier::secKey(*certificate->publicKey);
        if (algorithm && key) {
            EXPECT_TRUE(
                key->verify(*algorithm, certificate->tbsBytes, *certificate->certSignatureBits));
        }
    }
}
