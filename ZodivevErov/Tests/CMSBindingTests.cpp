/*
 * Builds CMS messages with test keys, parses them and checks which certificate is accepted as the
 * signer. The tests start from plainSpec, change the specification or the parsed result, and
 * compare the outcome with a table or with the fixture's own values. boundSigner is tried on whole
 * messages, with OpenSSL's verdict as a second opinion where that makes sense, while matchesSID is
 * tried on edited copies of one parsed message. The remaining tests cover the fields CMS::parse
 * reads and which signing-certificate attribute takes precedence.
 */
#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/SignedCMS.hpp"

#include "Support/OpenSSLReference.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKI.hpp"
#include "Support/TestPKICMS.hpp"
#include "Support/TestPKIRevocation.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace ZodivevErov;
using namespace TestSupport;

namespace {

// The one content used for signing, for boundSigner, for OpenSSL and for the expected message
// digest; these have to see the same bytes. Being static, it can also be referred to by a view.
const Bytes& signedContent()
{
    static const Bytes bytes = {'%', 'P', 'D', 'F', '-', '1', '.', '7',
                                ' ', 's', 'i', 'g', 'n', 'e', 'd'};
    return bytes;
}

// The baseline that cases modify. What is not set here comes from the defaults of SignedDataSpec,
// which the field test below shows to include SHA-256 and identification by issuer and serial.
SignedDataSpec plainSpec(const TestCertificate& signer)
{
    SignedDataSpec spec;
    spec.signer = signer;
    spec.content = signedContent();
    return spec;
}

} // namespace

// Binding needs a certificate that answers to the signer identifier and whose key verifies the
// signature. The same certificate carried twice still binds, but two different ones that both
// match do not, and supplying the right one from outside does not settle it.
TEST(CMSBinding, BindsTheSignerItsSignatureNames)
{
    const auto& ids = cmsTestIdentities();
    // How OpenSSL's verdict relates to binds: agrees expects the same answer, differs the opposite
    // one, and notAsked leaves OpenSSL out of the case.
    enum class OpenSSL { agrees, differs, notAsked };
    struct Case {
        const char* name;
        std::function<void(SignedDataSpec&)> change;
        bool binds;
        OpenSSL reference = OpenSSL::agrees;
        // Passes the content to boundSigner. Without signed attributes the signature covers the
        // content itself, so such a message binds only when this is set.
        bool directContent = false;
        // DER certificates handed to boundSigner from outside the message, as opposed to those
        // carried within it.
        std::vector<Bytes> extraCerts = {};
    };
    const Case cases[] = {
        {"RSA, attributes in DER order", [](SignedDataSpec&) {}, true},
        {"attributes out of DER order, signed as received",
         [](SignedDataSpec& s) { s.attributesOutOfDEROrder = true; }, true},
        {"attributes out of DER order, signed sorted",
         [](SignedDataSpec& s) {
             // The attributes are written unsorted but signed in sorted form, so verifying the
             // received bytes alone fails. Binding must also try the DER-sorted encoding.
             s.attributesOutOfDEROrder = true;
             s.signedOrder = SignedOrder::derSorted;
         },
         true, OpenSSL::differs}, // OpenSSL verifies over the received encoding only
        {"indefinite lengths", [](SignedDataSpec& s) { s.indefiniteLengths = true; }, true},
        {"ECDSA P-256", [&](SignedDataSpec& s) { s.signer = ids.ecP256; }, true},
        {"ECDSA P-384 with SHA-384",
         [&](SignedDataSpec& s) {
             s.signer = ids.ecP384;
             s.digest = "SHA384";
         },
         true},
        {"raw r||s P-256",
         [&](SignedDataSpec& s) {
             // A CMS ECDSA signature is normally a DER sequence of r and s. The raw form just
             // joins the two at fixed width, 32 + 32 = 64 bytes for P-256 and 48 + 48 = 96 for
             // P-384.
             s.signer = ids.ecP256;
             s.signatureForm = SignatureForm::rawECDSA;
         },
         true, OpenSSL::differs},
        {"raw r||s P-384",
         [&](SignedDataSpec& s) {
             s.signer = ids.ecP384;
             s.signatureForm = SignatureForm::rawECDSA;
         },
         true, OpenSSL::differs},
        {"RSA-PSS", [](SignedDataSpec& s) { s.signatureForm = SignatureForm::rsaPSS; }, true},
        {"signer by subject key identifier",
         [](SignedDataSpec& s) { s.signerIdentifier = SignerIdentifierForm::subjectKeyIdentifier; },
         true},
        {"ESS signingCertificate (SHA-1)",
         [](SignedDataSpec& s) { s.signingCertificate = SigningCertificateForm::v1; }, true},
        {"ESS signingCertificateV2 with SHA-512",
         [](SignedDataSpec& s) { s.signingCertificateDigest = "SHA512"; }, true},
        {"ESS hash mismatch", [](SignedDataSpec& s) { s.wrongSigningCertificateHash = true; },
         false, OpenSSL::differs}, // -noverify skips OpenSSL's signing-certificate check
        {"two SignerInfos, the first read", [](SignedDataSpec& s) { s.secondSignerInfo = true; },
         true},
        {"no signed attributes, content given",
         [](SignedDataSpec& s) { s.signedAttributes = false; }, true, OpenSSL::agrees, true},
        {"no signed attributes, no content", [](SignedDataSpec& s) { s.signedAttributes = false; },
         false, OpenSSL::notAsked},
        {"signed with another key",
         [](SignedDataSpec& s) {
             // Only the key changes, while the certificate stays. The identifier therefore still
             // matches, and it is the signature check that has to refuse.
             s.signer.key = TestKey{KeyKind::rsa2048, 1};
         },
         false},
        {"signer certificate not carried",
         [](SignedDataSpec& s) { s.includeSignerCertificate = false; }, false, OpenSSL::notAsked},
        {"signer certificate brought from outside",
         [](SignedDataSpec& s) { s.includeSignerCertificate = false; },
         true,
         OpenSSL::notAsked,
         false,
         {ids.rsa.der}},
        {"signer certificate carried twice",
         [&](SignedDataSpec& s) {
             // The signer's certificate is carried by default as well, so listing it here makes
             // the second copy.
             s.certificates = {ids.ca.der, ids.rsa.der};
         },
         true},
        {"two carried certificates match, an outside one does not help",
         [&](SignedDataSpec& s) { s.certificates = {ids.rsaSameSerial.der}; },
         false,
         OpenSSL::notAsked,
         false,
         {ids.rsa.der}},
        {"unreadable certificate dropped",
         [](SignedDataSpec& s) { s.certificates = {ASN1::DER::sequence({ASN1::DER::integer(1)})}; },
         true, OpenSSL::notAsked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedDataSpec spec = plainSpec(ids.rsa);
        c.change(spec);
        const Bytes cms = makeSignedData(spec);
        const auto parsed = CMS::parse(cms);
        // Parsing must succeed even in the cases that do not bind, which shows that the refusal
        // comes from boundSigner.
        ASSERT_TRUE(parsed.has_value());
        std::vector<CMS::LightCertificate> extra;
        for (const Bytes& der : c.extraCerts)
            extra.push_back(light(der));
        const auto direct =
            c.directContent ? std::optional<ByteView>(signedContent()) : std::nullopt;
        const auto signer = parsed->boundSigner(direct, extra);
        ASSERT_EQ(signer.has_value(), c.binds);
        if (signer) {
            // Compared with the signer in the changed specification, since several cases replace
            // the RSA identity.
            EXPECT_EQ(signer->der, spec.signer.der);
        }
        if (c.reference == OpenSSL::notAsked) continue;
        const auto reference = opensslVerifiesCMS(cms, signedContent());
        // An empty result means that OpenSSL gave no verdict, and the case then rests on binds
        // alone.
        if (reference) {
            // For raw r||s, binds is true and the relation is differs, so OpenSSL must refuse. For
            // the ESS hash mismatch, binds is false and OpenSSL must accept.
            EXPECT_EQ(*reference, c.reference == OpenSSL::agrees ? c.binds : !c.binds);
        }
    }
}

TEST(CMSBinding, ReadsTheSignerInfoFields)
{
    const auto& ids = cmsTestIdentities();
    SignedDataSpec spec = plainSpec(ids.rsa);
    // Needed for the inequality further down: with attributes already in DER order, the received
    // and the sorted encoding would be the same.
    spec.attributesOutOfDEROrder = true;
    spec.certificates = {ids.ca.der};
    // The two tokens stamp different data, so the final comparison also notices swapped tokens.
    const Bytes tokenA = makeTimeStampToken(timeStampOver(Bytes{1}));
    const Bytes tokenB = makeTimeStampToken(timeStampOver(Bytes{2}));
    spec.signatureTimeStampTokens = {tokenA, tokenB};
    const auto parsed = CMS::parse(makeSignedData(spec));
    ASSERT_TRUE(parsed.has_value());

    const auto signer = light(ids.rsa.der);
    // The signer's certificate, carried by default, and the CA added above. The signer comes
    // first.
    ASSERT_EQ(parsed->certificates.size(), 2U);
    EXPECT_EQ(parsed->certificates[0].der, ids.rsa.der);
    EXPECT_EQ(parsed->certificates[1].der, ids.ca.der);
    EXPECT_EQ(parsed->signerIssuer, signer.issuer);
    EXPECT_EQ(parsed->signerIssuerDER, signer.issuerDER);
    EXPECT_EQ(parsed->signerSerial, Bytes{0x02});
    EXPECT_FALSE(parsed->signerKeyID.has_value());
    EXPECT_EQ(parsed->digestAlgorithm, SignedCMS::oidSHA256());
    // An RSA signature is as long as the modulus: 2048 bits / 8 = 256 bytes.
    EXPECT_EQ(parsed->signature->size(), 256U);
    EXPECT_EQ(parsed->messageDigest, digestOf(signedContent(), "SHA256"));
    EXPECT_EQ(parsed->signingTime, spec.signingTime);
    ASSERT_TRUE(parsed->signingCertificateHash.has_value());
    EXPECT_EQ(parsed->signingCertificateHash->algorithm, SignedCMS::oidSHA256());
    EXPECT_EQ(parsed->signingCertificateHash->hash, digestOf(ids.rsa.der, "SHA256"));
    ASSERT_TRUE(parsed->signedAttributes && parsed->signedAttributesSorted);
    EXPECT_NE(*parsed->signedAttributes, *parsed->signedAttributesSorted);
    EXPECT_EQ(parsed->signatureTimeStampTokens, (std::vector<Bytes>{tokenA, tokenB}));

    // The same specification is used again with the other identifier form and the older attribute,
    // so only these two choices differ from the first message.
    spec.signerIdentifier = SignerIdentifierForm::subjectKeyIdentifier;
    spec.signingCertificate = SigningCertificateForm::v1;
    const auto byKey = CMS::parse(makeSignedData(spec));
    ASSERT_TRUE(byKey.has_value());
    EXPECT_EQ(byKey->signerKeyID, signer.subjectKeyIdentifier);
    // A signer identifier is a choice between key identifier and issuer with serial, so the fields
    // of the other form must stay empty.
    EXPECT_FALSE(byKey->signerSerial || byKey->signerIssuer || byKey->signerIssuerDER);
    // The first version of the attribute has no algorithm field and implies SHA-1.
    EXPECT_EQ(byKey->signingCertificateHash->algorithm, SignedCMS::oidSHA1());
}

TEST(CMSBinding, SigningCertificateV2WinsWhateverTheOrder)
{
    const auto& ids = cmsTestIdentities();
    SignedDataSpec spec = plainSpec(ids.rsa);
    spec.signingCertificate = SigningCertificateForm::v1;
    SignedDataSpec v2 = plainSpec(ids.rsa);
    // SHA-512 tells the sources apart: the v1 attribute would give SHA-1, and a default v2
    // attribute SHA-256.
    v2.signingCertificateDigest = "SHA512";
    // the v2 attribute of another fixture, placed after the v1 attribute
    const auto v2Parsed = CMS::parse(makeSignedData(v2));
    ASSERT_TRUE(v2Parsed.has_value());
    const auto attributes = ASN1::parse(*v2Parsed->signedAttributes);
    for (const auto& attribute : attributes->children()) {
        // An attribute is a sequence whose first child is its type identifier, which is enough to
        // pick out the one to transplant.
        if (ASN1::decodeObjectIdentifier(attribute.children()[0]) ==
            SignedCMS::oidSigningCertificateV2()) {
            spec.extraSignedAttributes.push_back(attribute.encodedBytes());
        }
    }
    // Both attribute orders are tried, so a reader that simply keeps the first or the last
    // attribute it meets cannot pass by luck.
    for (const bool outOfOrder : {false, true}) {
        spec.attributesOutOfDEROrder = outOfOrder;
        const auto parsed = CMS::parse(makeSignedData(spec));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->signingCertificateHash->algorithm, SignedCMS::oidSHA512());
    }
}

TEST(CMSBinding, MatchesSignerIdentifier)
{
    const auto& ids = cmsTestIdentities();
    const auto rsa = light(ids.rsa.der);
    const auto parsed = CMS::parse(makeSignedData(plainSpec(ids.rsa)));
    ASSERT_TRUE(parsed.has_value());
    struct Case {
        const char* name;
        std::function<void(CMS::Parsed&)> change;
        bool matches;
    };
    const Case cases[] = {
        {"issuer and serial", [](CMS::Parsed&) {}, true},
        {"serial with a leading zero",
         [](CMS::Parsed& p) {
             // The fixture's serial is 0x02. As an integer, 00 02 has the same value, so the
             // comparison has to ignore leading zeros.
             p.signerSerial = Bytes{0x00, 0x02};
         },
         true},
        {"other serial", [](CMS::Parsed& p) { p.signerSerial = Bytes{0x03}; }, false},
        {"issuer by DER when the name did not read", [](CMS::Parsed& p) { p.signerIssuer.reset(); },
         true},
        {"issuer DER differs and no name",
         [](CMS::Parsed& p) {
             // With the parsed name gone, only the issuer's DER is left to compare, and one
             // flipped bit in its last byte must be enough to reject it.
             p.signerIssuer.reset();
             p.signerIssuerDER->back() ^= 1;
         },
         false},
        {"no issuer at all",
         [](CMS::Parsed& p) {
             p.signerIssuer.reset();
             p.signerIssuerDER.reset();
         },
         false},
        {"key identifier wins over issuer and serial",
         [&](CMS::Parsed& p) {
             // Issuer and serial still match here. A wrong key identifier must reject the
             // certificate without falling back to them.
             p.signerKeyID = Bytes{1, 2, 3};
         },
         false},
        {"key identifier", [&](CMS::Parsed& p) { p.signerKeyID = rsa.subjectKeyIdentifier; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy, so a removed issuer or a changed serial does not carry
        // over into the next one.
        CMS::Parsed changed = *parsed;
        c.change(changed);
        EXPECT_EQ(changed.matchesSID(rsa), c.matches);
    }
}
