/*
 * Builds CMS signatures and time-stamp tokens over one short document and checks what SignedCMS
 * reads from them and concludes about them. Each test starts from a spec for a well-formed object,
 * changes the fields of interest, encodes it and passes the bytes to facts, covers or
 * verifyTimeStampToken. Expected digests are computed separately with digestOf, and token verdicts
 * are also compared with the openssl program where it is installed. The specs are made afresh for
 * each use, so a change in one case does not reach another.
 */
#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/SignedCMS.hpp"

#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKI.hpp"
#include "Support/TestPKICMS.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace ZodivevErov;
using namespace TestSupport;

namespace {

const Bytes& document()
{
    // Static because callers get a reference: the octets are built on the first call and stay
    // valid until the program ends.
    static const Bytes bytes = {'%', 'P', 'D', 'F', '-', '1', '.',
                                '7', ' ', 'b', 'y', 't', 'e', 's'};
    return bytes;
}

Bytes changed(const Bytes& bytes)
{
    // The length stays the same, so a verdict that differs from the one for document() comes from
    // the content and not from its size.
    return withLastByteChanged(bytes);
}

SignedDataSpec detachedSpec()
{
    return detachedSignature(document());
}

// adbe.pkcs7.sha1: the SignedData carries the SHA-1 of the document and signs those 20 octets.
SignedDataSpec sha1SchemeSpec()
{
    // Starts from the detached spec and then embeds content. With detached left true, the 20
    // octets would not travel in the CMS and encapDataContent would stay empty.
    SignedDataSpec spec = detachedSpec();
    spec.content = digestOf(document(), "SHA1");
    spec.detached = false;
    return spec;
}

TimeStampSpec tokenSpec()
{
    return timeStampOver(document());
}

std::filesystem::path writePEMCertificate(const std::filesystem::path& directory,
                                          const std::string& name, const Bytes& der)
{
    // Goes through a DER file because the input is DER while the -CAfile option of openssl reads
    // PEM. Needs the openssl program, so callers check for it first.
    writeFile(directory / (name + ".der"), der);
    const auto pem = directory / (name + ".pem");
    (void)runCommand("openssl x509 -inform DER -in '" + (directory / (name + ".der")).string() +
                     "' -out '" + pem.string() + "'");
    return pem;
}

// What `openssl ts -verify` says of a bare token over the data, with the test CA as anchor;
// absent without the openssl program.
std::optional<bool> opensslVerifiesToken(const Bytes& token, const Bytes& data)
{
    // An absent result means the question could not be asked. It must stay distinct from false,
    // which callers compare with their own verdict.
    if (!referencePresent(haveProgram("openssl"), "openssl not installed")) return std::nullopt;
    // Holds the CA, token and data files, so it has to live until the command below has finished.
    TemporaryDirectory directory;
    const auto& dir = directory.path();
    const auto ca = writePEMCertificate(dir, "ca", cmsTestIdentities().ca.der);
    writeFile(dir / "token.der", token);
    writeFile(dir / "data", data);
    // -token_in tells openssl that the input is a bare token and not a whole TimeStampResp. Exit
    // code 0 is the only outcome that counts as verified.
    return runCommand("openssl ts -verify -token_in -in '" + (dir / "token.der").string() +
                      "' -data '" + (dir / "data").string() + "' -CAfile '" + ca.string() +
                      "' >/dev/null 2>&1")
               .exitCode == 0;
}

} // namespace

TEST(SignedCMSFacts, StatesWhatTheSignedDataCarries)
{
    const Bytes detached = makeSignedData(detachedSpec());
    const auto signature = SignedCMS::facts(detached);
    ASSERT_TRUE(signature.has_value());
    EXPECT_FALSE(signature->isTimeStampToken);
    EXPECT_EQ(signature->digestAlgorithm, SignedCMS::oidSHA256());
    EXPECT_EQ(signature->messageDigest, digestOf(document(), "SHA256"));
    EXPECT_TRUE(signature->hasSigningCertificateV2);
    // These fields belong to embedded content or to a time stamp. A detached signature has
    // neither, so a single filled one fails the check.
    EXPECT_FALSE(signature->encapDataContent || signature->imprint || signature->tstInfoBytes ||
                 signature->genTime || signature->imprintAlgorithm);

    // zero padding of a /Contents value is cut away
    Bytes padded = detached;
    padded.resize(padded.size() + 500, 0x00);
    EXPECT_EQ(SignedCMS::facts(padded)->messageDigest, signature->messageDigest);

    const auto embedded = SignedCMS::facts(makeSignedData(sha1SchemeSpec()));
    // What is embedded is the 20-octet digest and not the document itself.
    EXPECT_EQ(embedded->encapDataContent, digestOf(document(), "SHA1"));

    TimeStampSpec timeStamp = tokenSpec();
    // The imprint uses SHA-224 (28 octets) while the messageDigest stays SHA-256 (32 octets), so
    // mixing up the two digests of a token would show here.
    timeStamp.imprintDigest = "SHA224";
    timeStamp.signingCertificate = SigningCertificateForm::v1;
    const auto token = SignedCMS::facts(makeTimeStampToken(timeStamp));
    ASSERT_TRUE(token.has_value());
    EXPECT_TRUE(token->isTimeStampToken);
    EXPECT_FALSE(token->hasSigningCertificateV2);
    EXPECT_EQ(token->imprintAlgorithm, SignedCMS::oidSHA224());
    EXPECT_EQ(token->imprint, digestOf(document(), "SHA224"));
    EXPECT_EQ(token->genTime, timeStamp.genTime);
    ASSERT_TRUE(token->tstInfoBytes.has_value());
    // A token hashes in two steps: the imprint covers the document, and messageDigest covers the
    // encoded TSTInfo that contains the imprint. Comparing messageDigest with the document would
    // therefore be wrong for a token.
    EXPECT_EQ(token->messageDigest, digestOf(*token->tstInfoBytes, "SHA256"));
    // Encapsulated TSTInfo is reported in tstInfoBytes alone and not as data content as well.
    EXPECT_FALSE(token->encapDataContent.has_value());
}

TEST(SignedCMSFacts, OddShapes)
{
    using ASN1::DER::sequence;
    // a TSTInfo that does not parse still marks a token
    SignedDataSpec unreadable = detachedSpec();
    unreadable.contentType = SignedCMS::oidTSTInfo();
    unreadable.detached = false;
    // A SEQUENCE that announces 5 content octets but has 1. The content type alone makes this a
    // token, and the fields read from the TSTInfo stay empty.
    unreadable.content = {0x30, 0x05, 0x02};
    const auto token = SignedCMS::facts(makeSignedData(unreadable));
    ASSERT_TRUE(token.has_value());
    EXPECT_TRUE(token->isTimeStampToken);
    EXPECT_FALSE(token->tstInfoBytes || token->imprint || token->genTime);

    // the signer information comes from the last SET, wherever it stands
    SignedDataSpec trailing = detachedSpec();
    // Puts an empty SEQUENCE after signerInfos, so taking simply the last child would find no
    // signer. facts tolerates this shape, whereas requireCovers refuses it.
    trailing.trailingSignedDataElements = {sequence({})};
    EXPECT_EQ(SignedCMS::facts(makeSignedData(trailing))->messageDigest,
              digestOf(document(), "SHA256"));

    // two messageDigest attributes: the second counts
    SignedDataSpec twice = detachedSpec();
    twice.extraSignedAttributes = {
        signedAttribute(SignedCMS::oidMessageDigest(), {ASN1::DER::octetString(Bytes{9, 9})})};
    const Bytes twiceCMS = makeSignedData(twice);
    // Compares the two readers with each other, so they must pick the same attribute when there
    // are several. The digest value itself is not checked here.
    EXPECT_EQ(CMS::parse(twiceCMS)->messageDigest, SignedCMS::facts(twiceCMS)->messageDigest);
}

TEST(SignedCMSFacts, CoversInThreeStates)
{
    // covered has three states: true when the CMS matches the content, false when it does not, and
    // absent when that cannot be decided, as with an MD5 digest or input that is no CMS.
    struct Case {
        const char* name;
        Bytes cms;
        Bytes content;
        std::string subFilter;
        std::optional<bool> covered;
    };
    SignedDataSpec md5 = detachedSpec();
    md5.digest = "MD5";
    // Without signed attributes there is no messageDigest to compare, so the signature itself has
    // to be checked against the content. That takes the signer certificate, and without it the
    // answer is absent and not false.
    SignedDataSpec noAttributes = detachedSpec();
    noAttributes.signedAttributes = false;
    SignedDataSpec noAttributesNoSigner = noAttributes;
    noAttributesNoSigner.includeSignerCertificate = false;
    SignedDataSpec sha1NoAttributes = sha1SchemeSpec();
    sha1NoAttributes.signedAttributes = false;
    TimeStampSpec wrongTSTDigest = tokenSpec();
    // 32 octets, the length of a SHA-256 digest, so only the value is wrong. The imprint still
    // matches the document, which shows that a matching imprint alone is not enough.
    wrongTSTDigest.messageDigestOverride = Bytes(32, 0x01);
    TimeStampSpec sha224 = tokenSpec();
    sha224.imprintDigest = "SHA224";

    const Bytes detached = makeSignedData(detachedSpec());
    const Bytes sha1Scheme = makeSignedData(sha1SchemeSpec());
    // The SHA-1 object is expected to cover the document under adbe.pkcs7.detached too, so the
    // sub-filter name alone does not rule out comparing the embedded 20 octets with the document's
    // SHA-1.
    const Case cases[] = {
        {"detached, same bytes", detached, document(), "adbe.pkcs7.detached", true},
        {"detached, one byte changed", detached, changed(document()), "adbe.pkcs7.detached", false},
        {"detached with MD5", makeSignedData(md5), document(), "adbe.pkcs7.detached", std::nullopt},
        {"no signed attributes, signer verifies", makeSignedData(noAttributes), document(), "",
         true},
        {"no signed attributes, signer does not verify", makeSignedData(noAttributes),
         changed(document()), "", false},
        {"no signed attributes, no signer certificate", makeSignedData(noAttributesNoSigner),
         document(), "", std::nullopt},
        {"SHA-1 scheme", sha1Scheme, document(), "adbe.pkcs7.sha1", true},
        {"SHA-1 scheme, document changed", sha1Scheme, changed(document()), "adbe.pkcs7.sha1",
         false},
        {"20 embedded octets under another sub-filter", sha1Scheme, document(),
         "adbe.pkcs7.detached", true},
        {"SHA-1 scheme without signed attributes", makeSignedData(sha1NoAttributes), document(),
         "adbe.pkcs7.sha1", true},
        {"token", makeTimeStampToken(tokenSpec()), document(), "", true},
        {"token over other data", makeTimeStampToken(tokenSpec()), changed(document()), "", false},
        {"token whose messageDigest misses the TSTInfo", makeTimeStampToken(wrongTSTDigest),
         document(), "", false},
        {"token with a SHA-224 imprint", makeTimeStampToken(sha224), document(), "", true},
        {"not a CMS", document(), document(), "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SignedCMS::covers(c.cms, c.content, c.subFilter, {}), c.covered);
    }
}

TEST(SignedCMSFacts, VerifiesTimeStampTokens)
{
    const auto& ids = cmsTestIdentities();
    // How the openssl verdict relates to the expected one: the same, a refusal of a token accepted
    // here because it has no ESS attribute, or no comparison at all.
    enum class OpenSSL { agrees, refusesWithoutESS, notAsked };
    struct Case {
        const char* name;
        std::function<void(TimeStampSpec&)> change;
        Bytes data;
        bool verifies;
        OpenSSL reference = OpenSSL::agrees;
    };
    const Case cases[] = {
        {"SHA-256 imprint", [](TimeStampSpec&) {}, document(), true},
        {"SHA-224 imprint", [](TimeStampSpec& s) { s.imprintDigest = "SHA224"; }, document(), true},
        {"signed with SHA-512", [](TimeStampSpec& s) { s.digest = "SHA512"; }, document(), true},
        {"ESS signingCertificate",
         [](TimeStampSpec& s) { s.signingCertificate = SigningCertificateForm::v1; }, document(),
         true},
        {"other data", [](TimeStampSpec&) {}, changed(document()), false},
        {"signer certificate not in the token",
         [](TimeStampSpec& s) { s.includeAuthorityCertificate = false; }, document(), false,
         OpenSSL::notAsked},
        {"TSTInfo digest wrong", [](TimeStampSpec& s) { s.messageDigestOverride = Bytes(32, 7); },
         document(), false},
        {"no ESS attribute",
         [](TimeStampSpec& s) { s.signingCertificate = SigningCertificateForm::none; }, document(),
         true, OpenSSL::refusesWithoutESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimeStampSpec spec = tokenSpec();
        c.change(spec);
        Bytes token = makeTimeStampToken(spec);
        const auto verified = SignedCMS::verifyTimeStampToken(token, c.data);
        // Fatal, so the first row with a wrong verdict ends the test. The name given to
        // SCOPED_TRACE tells which row it was.
        ASSERT_EQ(verified.has_value(), c.verifies);
        if (verified) {
            EXPECT_EQ(verified->genTime, spec.genTime);
            EXPECT_EQ(verified->signer.der, ids.timeStamping.der);
            ASSERT_EQ(verified->certificates.size(), 1U);
        }
        // Placed after the checks on our own verdict, so a row without a reference is still
        // tested.
        if (c.reference == OpenSSL::notAsked) continue;
        const auto reference = opensslVerifiesToken(token, c.data);
        if (reference) {
            // For "no ESS attribute" verifies is true but reference is refusesWithoutESS, so
            // openssl must say false. For "other data" it is agrees and false, which gives false
            // again.
            EXPECT_EQ(*reference, c.reference == OpenSSL::agrees && c.verifies);
        }
    }
    // An ordinary signature over the same document must not pass as a token, however valid it is.
    EXPECT_FALSE(SignedCMS::verifyTimeStampToken(makeSignedData(detachedSpec()), document()));
}
