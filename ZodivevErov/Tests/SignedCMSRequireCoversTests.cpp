/*
 * Checks the gate that a freshly returned signature or time stamp has to pass: requireCovers
 * either returns the facts of the CMS or throws a SigningError with a fixed message. A table
 * drives it with specially built objects, and outcome turns each result into a string that is
 * compared in full. Further tests look at the returned facts and at objects made by the openssl
 * program, for which OpenSSLTool prepares keys, certificates and a time-stamping configuration in
 * its own directory.
 */
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SigningError.hpp"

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
    // Function-local static, so the returned reference stays valid and each call sees the same 15
    // octets.
    static const Bytes bytes = {'%', 'P', 'D', 'F', '-', '2', '.', '0',
                                ' ', 'r', 'a', 'n', 'g', 'e', 's'};
    return bytes;
}
// Prefix shared by the refusals in these tests. Table rows give only what follows it, so a change
// of this wording is made in one place.
constexpr std::string_view P = "signature does not match this document, nothing embedded: ";

Bytes changed(const Bytes& bytes)
{
    return withLastByteChanged(bytes);
}

SignedDataSpec signatureSpec()
{
    return detachedSignature(document());
}

TimeStampSpec tokenSpec()
{
    return timeStampOver(document());
}

Bytes contentTypeAttribute(const ObjectIdentifier& type)
{
    // Gives the attribute exactly one value, the type as an OBJECT IDENTIFIER. Rows that need a
    // malformed content type call signedAttribute directly.
    return signedAttribute(SignedCMS::oidContentType(), {ASN1::DER::objectIdentifier(type)});
}

// Takes encoded values and not a digest, so that a test can also supply two values or one of the
// wrong ASN.1 type.
Bytes messageDigestAttribute(const std::vector<Bytes>& values)
{
    return signedAttribute(SignedCMS::oidMessageDigest(), values);
}

Bytes documentDigest()
{
    // Encoded as an OCTET STRING: tag 0x04, length 0x20 and the 32 digest octets, 34 in all.
    return ASN1::DER::octetString(digestOf(document(), "SHA256"));
}

// The message of the SigningError that requireCovers throws; "passed" when it returns.
std::string outcome(const Bytes& cms, const Bytes& content, SealKind kind)
{
    // Only SigningError is turned into text. Another exception type leaves this function and fails
    // the test, so it cannot be mistaken for a refusal.
    try {
        (void)SignedCMS::requireCovers(cms, content, kind);
        return "passed";
    } catch (const SigningError& error) {
        // Non-fatal, so a wrong kind is reported and the message is still returned for the
        // caller's comparison.
        EXPECT_EQ(error.kind(), SigningError::Kind::pdf);
        return error.message();
    }
}

// The openssl program run in a temporary directory where it made its own RSA signer and
// time-stamping authority (certificates and keys as PEM) and a time-stamp configuration.
class OpenSSLTool {
public:
    OpenSSLTool()
    {
        // The input files are written before any command runs, because the later command lines
        // refer to them by name.
        writeFile(path("content"), document());
        // The serial number as hexadecimal text. openssl reads it for a reply and writes back the
        // next number, so this file changes as replies are made.
        writeFile(path("serial"), Bytes{'0', '1', '\n'});
        // The serial file is given by its full path. The listed digests are those the authority
        // accepts in a request, so a query with another digest, such as SHA-1, would be rejected
        // by openssl itself.
        const std::string config =
            "[ tsa ]\ndefault_tsa = tsa1\n[ tsa1 ]\nserial = " + path("serial") +
            "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
            "digests = sha256, sha384, sha512\ness_cert_id_alg = sha256\n";
        writeFile(path("tsa.cnf"), Bytes(config.begin(), config.end()));
        // The commands are joined with &&, so ready_ becomes true only when all of them succeed.
        // The authority's certificate needs a critical extendedKeyUsage of timeStamping, or
        // openssl refuses to sign replies with it. The DER copy allows a byte comparison with the
        // signer that verifyTimeStampToken reports.
        ready_ = run("openssl req -x509 -newkey rsa:2048 -nodes -keyout signer.key -out "
                     "signer.pem -subj '/CN=OpenSSL Signer' -days 30 && "
                     "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                     "-keyout tsa.key -out tsa.pem -subj '/CN=OpenSSL TSA' -days 30 "
                     "-addext 'extendedKeyUsage=critical,timeStamping' && "
                     "openssl x509 -in tsa.pem -outform DER -out tsa.der",
                     "tsa.der")
                     .has_value();
    }

    // To be checked before run is used: the constructor does not throw when openssl fails, and
    // later commands need the keys and certificates it made.
    [[nodiscard]] bool ready() const { return ready_; }

    [[nodiscard]] std::string path(const std::string& name) const
    {
        return (directory_.path() / name).string();
    }

    // Runs the command line and gives the named output file; absent when the command fails.
    [[nodiscard]] std::optional<Bytes> run(const std::string& commandLine,
                                           const std::string& output) const
    {
        // Changing into the directory first lets command lines use bare file names. The output
        // name is resolved against the same directory when it is read back.
        if (runCommand("cd '" + directory_.path().string() + "' && " + commandLine +
                       " >/dev/null 2>&1")
                .exitCode != 0) {
            return std::nullopt;
        }
        return readFile(path(output));
    }

private:
    // A member, so files left by one command, such as request.tsq, are still there for the next
    // one. It is constructed before the constructor body writes into it.
    TemporaryDirectory directory_;
    bool ready_ = false;
};

} // namespace

TEST(SignedCMSRequireCovers, RefusesWithOneMessagePerFault)
{
    using ASN1::DER::octetString;
    using ASN1::DER::sequence;
    const auto& ids = cmsTestIdentities();
    // Each call starts from a fresh valid spec, so a row contains just the fault that its own
    // change brings in.
    const auto sign = [](const std::function<void(SignedDataSpec&)>& change) {
        SignedDataSpec spec = signatureSpec();
        change(spec);
        return makeSignedData(spec);
    };
    const auto stamp = [](const std::function<void(TimeStampSpec&)>& change) {
        TimeStampSpec spec = tokenSpec();
        change(spec);
        return makeTimeStampToken(spec);
    };
    // signed attributes written out by the test, around the one under test
    const auto withAttributes = [&](std::vector<Bytes> attributes) {
        // Replaces the usual attributes with exactly this list. The result still carries a valid
        // signature over them, as the accepted row with the constructed OCTET STRING shows.
        return sign([&](SignedDataSpec& s) { s.signedAttributesOverride = attributes; });
    };
    // Together with messageDigest this is enough for acceptance. Rows about attributes keep one or
    // both and leave out, repeat or spoil something around them.
    const Bytes contentType = contentTypeAttribute(SignedCMS::oidData());
    const Bytes messageDigest = messageDigestAttribute({documentDigest()});
    // Takes a signing-certificate attribute out of a complete signature. Both forms are then well
    // formed on their own, and the row that uses them together is refused for the combination.
    const auto essAttribute = [&](SigningCertificateForm form) {
        SignedDataSpec spec = signatureSpec();
        spec.signingCertificate = form;
        // Must stay alive while attributes refers into its tree. The last child is signerInfos
        // because this spec adds no trailing element. In SignerInfo the version, signer identifier
        // and digest algorithm come first, so the attributes are at index 3.
        const auto all = ASN1::parse(makeSignedData(spec));
        // ContentInfo / [0] / SignedData / signerInfos / SignerInfo / [0] attributes
        const auto& attributes =
            all->children()[1].children()[0].children().back().children()[0].children()[3];
        for (const auto& attribute : attributes.children()) {
            const auto type = ASN1::decodeObjectIdentifier(attribute.children()[0]);
            if (type == SignedCMS::oidSigningCertificate() ||
                type == SignedCMS::oidSigningCertificateV2()) {
                // Includes tag and length, so the result can be put straight into an attribute
                // list.
                return attribute.encodedBytes();
            }
        }
        // Reached for a form that adds no such attribute, such as none. Throwing stops the test
        // while the table is being built, before a row could be tested with the wrong attributes.
        throw std::logic_error("no signing-certificate attribute");
    };

    struct Case {
        const char* name;
        Bytes cms;
        SealKind kind;
        std::string message; // after P; "passed" when accepted
        // Last and with a default, so only the rows about different content need to name it.
        Bytes content = document();
    };
    const SealKind signature = SealKind::signature;
    const SealKind timestamp = SealKind::documentTimestamp;
    // Messages are compared whole, so a row needs a fault that no earlier check would answer
    // first. The accepted rows come at the top. There the constructed digest is split into 10 and
    // 22 octets, which together make the 32 of SHA-256. In "unreadable" the SEQUENCE announces 3
    // octets and has 2. SHA-1 is reported by name and MD5 by its identifier. "token signed with
    // SHA-1" keeps its accepted imprint digest, so it gets past the imprint checks and fails at
    // the signature's own digest.
    const Case cases[] = {
        {"detached SHA-256 signature", sign([](SignedDataSpec&) {}), signature, "passed"},
        {"time-stamp token", stamp([](TimeStampSpec&) {}), timestamp, "passed"},
        {"token without signing-certificate attribute",
         stamp([](TimeStampSpec& s) { s.signingCertificate = SigningCertificateForm::none; }),
         timestamp, "passed"},
        {"no signing-certificate attribute",
         sign([](SignedDataSpec& s) { s.signingCertificate = SigningCertificateForm::none; }),
         signature, "passed"},
        {"constructed OCTET STRING message digest",
         withAttributes(
             {contentType,
              messageDigestAttribute({ASN1::DER::constructed(
                  ASN1::Identifier::universal(4),
                  {octetString(ByteView(digestOf(document(), "SHA256")).first(10)),
                   octetString(ByteView(digestOf(document(), "SHA256")).subspan(10))})})}),
         signature, "passed"},

        {"unreadable", Bytes{0x30, 0x03, 0x02, 0x01}, signature,
         "the returned CMS could not be read"},
        {"plain CMS as time stamp", sign([](SignedDataSpec&) {}), timestamp,
         "the returned time stamp carries no usable message imprint"},
        {"SHA-1 imprint", stamp([](TimeStampSpec& s) { s.imprintDigest = "SHA1"; }), timestamp,
         "the returned time stamp uses digest SHA-1, which a new time stamp may not use"},
        {"MD5 imprint", stamp([](TimeStampSpec& s) { s.imprintDigest = "MD5"; }), timestamp,
         "the returned time stamp uses digest 1.2.840.113549.2.5, which a new time stamp may not "
         "use"},
        {"token over other content", stamp([](TimeStampSpec&) {}), timestamp,
         "the returned time stamp covers different content", changed(document())},
        {"token as signature", stamp([](TimeStampSpec&) {}), signature,
         "a time stamp came back where a signature was expected"},
        {"no signed attributes", sign([](SignedDataSpec& s) { s.signedAttributes = false; }),
         signature, "the returned CMS carries no usable message digest"},
        {"SHA-1 signature", sign([](SignedDataSpec& s) { s.digest = "SHA1"; }), signature,
         "the returned CMS uses digest SHA-1, which a new signature may not use"},
        {"signature over other content", sign([](SignedDataSpec&) {}), signature,
         "the returned CMS signs different content", changed(document())},
        {"signed with another key", sign([](SignedDataSpec& s) {
             // Another key of the same kind signs while the digest still matches the document, so
             // only verifying the signature can reveal the fault.
             s.signer.key = TestKey{KeyKind::rsa2048, 1};
         }),
         signature, "the CMS signature or signer certificate binding is invalid"},
        {"signer certificate not carried",
         sign([](SignedDataSpec& s) { s.includeSignerCertificate = false; }), signature,
         "the CMS signature or signer certificate binding is invalid"},
        {"two SignerInfos", sign([](SignedDataSpec& s) { s.secondSignerInfo = true; }), signature,
         "the CMS must contain one signer"},
        {"element after signerInfos",
         sign([](SignedDataSpec& s) { s.trailingSignedDataElements = {sequence({})}; }), signature,
         "invalid SignedData fields"},
        {"encapsulated content type not an identifier", sign([](SignedDataSpec& s) {
             // A SEQUENCE whose first child is an INTEGER where the content type identifier
             // belongs.
             s.encapsulatedContentInfo = sequence({ASN1::DER::integer(1)});
         }),
         signature, "missing content type"},
        {"attribute with three children", sign([](SignedDataSpec& s) {
             // An attribute is a SEQUENCE of a type and a SET of values. The NULL as third child
             // breaks that, whatever the attribute type is.
             s.extraSignedAttributes = {
                 sequence({ASN1::DER::objectIdentifier({1, 2, 3}),
                           ASN1::DER::setOf({ASN1::DER::null()}), ASN1::DER::null()})};
         }),
         signature, "malformed signed attribute"},
        {"message digest as INTEGER",
         withAttributes({contentType, messageDigestAttribute(
                                          {ASN1::DER::element(ASN1::Identifier::universal(2), false,
                                                              digestOf(document(), "SHA256"))})}),
         signature, "invalid message digest attribute"},
        {"message digest with two values",
         withAttributes(
             {contentType, messageDigestAttribute({documentDigest(), documentDigest()})}),
         signature, "invalid message digest attribute"},
        {"content type not an identifier",
         withAttributes({signedAttribute(SignedCMS::oidContentType(), {ASN1::DER::integer(1)}),
                         messageDigest}),
         signature, "invalid content type attribute"},
        {"signing certificate with two values",
         withAttributes(
             {contentType, messageDigest,
              signedAttribute(
                  SignedCMS::oidSigningCertificateV2(),
                  {sequence({sequence({sequence({octetString(digestOf(ids.rsa.der, "SHA256"))})})}),
                   ASN1::DER::null()})}),
         signature, "invalid signing certificate attribute"},
        {"signing certificate without an identifier",
         withAttributes(
             {contentType, messageDigest,
              signedAttribute(SignedCMS::oidSigningCertificateV2(), {sequence({sequence({})})})}),
         signature, "invalid signing certificate attribute"},
        {"both signing-certificate attributes",
         withAttributes({contentType, messageDigest, essAttribute(SigningCertificateForm::v1),
                         essAttribute(SigningCertificateForm::v2)}),
         signature, "ambiguous or missing signed attributes"},
        {"two message digests", withAttributes({contentType, messageDigest, messageDigest}),
         signature, "ambiguous or missing signed attributes"},
        {"content type id-signedData",
         withAttributes({contentTypeAttribute(SignedCMS::oidSignedData()), messageDigest}),
         signature, "ambiguous or missing signed attributes"},
        {"no content type", withAttributes({messageDigest}), signature,
         "ambiguous or missing signed attributes"},
        {"token signed with SHA-1", stamp([](TimeStampSpec& s) { s.digest = "SHA1"; }), timestamp,
         "the time stamp signature covers different timestamp content"},
        {"content inside the signature", sign([](SignedDataSpec& s) { s.detached = false; }),
         signature, "the signature must be detached CMS data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "passed" stands alone because outcome returns it without the prefix. The prefix is a
        // string_view and is converted because it cannot be joined to a std::string with +
        // directly.
        const std::string expected = c.message == "passed" ? c.message : std::string(P) + c.message;
        EXPECT_EQ(outcome(c.cms, c.content, c.kind), expected);
    }
}

TEST(SignedCMSRequireCovers, ReturnsTheFacts)
{
    const Bytes cms = makeSignedData(signatureSpec());
    const SignedCMS::Facts facts = SignedCMS::requireCovers(cms, document(), SealKind::signature);
    EXPECT_EQ(facts.messageDigest, digestOf(document(), "SHA256"));
    EXPECT_TRUE(facts.hasSigningCertificateV2);
    Bytes padded = cms;
    // Trailing zeros, as in a /Contents value larger than the signature, must neither cause a
    // refusal nor change the digest.
    padded.resize(cms.size() + 2000, 0x00);
    EXPECT_EQ(SignedCMS::requireCovers(padded, document(), SealKind::signature).messageDigest,
              facts.messageDigest);
}

TEST(SignedCMSRequireCovers, AcceptsWhatOpenSSLMakes)
{
    if (!haveProgram("openssl")) ZE_REFERENCE_MISSING("openssl not installed");
    const OpenSSLTool openssl;
    // Separates a failed setup from a failed check: without keys and certificates the commands
    // below could not succeed.
    ASSERT_TRUE(openssl.ready());
    const auto sign = [&](const std::string& digest) {
        // -binary keeps openssl from converting line endings, so it hashes the exact octets of the
        // file. Without -nodetach the content stays outside the CMS, as requireCovers demands.
        return openssl.run("openssl cms -sign -binary -outform DER -md " + digest +
                               " -signer signer.pem -inkey signer.key -in content -out cms.der",
                           "cms.der");
    };
    const auto sha256 = sign("sha256");
    ASSERT_TRUE(sha256.has_value());
    EXPECT_EQ(outcome(*sha256, document(), SealKind::signature), "passed");
    const auto sha1 = sign("sha1");
    // openssl has to produce the SHA-1 signature first. The refusal that follows then comes from
    // the digest rule and not from a missing file.
    ASSERT_TRUE(sha1.has_value());
    EXPECT_EQ(outcome(*sha1, document(), SealKind::signature),
              std::string(P) +
                  "the returned CMS uses digest SHA-1, which a new signature may not use");

    // -cert asks the authority to put its certificate into the token, which verifyTimeStampToken
    // needs to check the signature. -token_out writes the bare token without the surrounding
    // response. The request file is used again further down.
    const auto token = openssl.run(
        "openssl ts -query -data content -sha256 -cert -no_nonce -out request.tsq && "
        "openssl ts -reply -config tsa.cnf -queryfile request.tsq -signer tsa.pem -inkey tsa.key "
        "-token_out -out token.der",
        "token.der");
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(outcome(*token, document(), SealKind::documentTimestamp), "passed");
    // The same bytes that just passed as a time stamp are refused here, so the verdict depends on
    // the requested kind.
    EXPECT_EQ(outcome(*token, document(), SealKind::signature),
              std::string(P) + "a time stamp came back where a signature was expected");
    const auto verified = SignedCMS::verifyTimeStampToken(*token, document());
    ASSERT_TRUE(verified.has_value());
    // The authority's certificate is self-signed and no anchor is passed in. A result therefore
    // says that this certificate's key signed the token, and does not say that the authority is
    // trusted.
    EXPECT_EQ(verified->signer.der, readFile(openssl.path("tsa.der")));

    // without -token_out the reply is a whole TimeStampResp, which is no SignedData
    const auto response = openssl.run("openssl ts -reply -config tsa.cnf -queryfile request.tsq "
                                      "-signer tsa.pem -inkey tsa.key -out response.tsr",
                                      "response.tsr");
    ASSERT_TRUE(response.has_value());
    // A TimeStampResp starts with a status and holds the token as its second element. facts must
    // not search inside it for the token.
    EXPECT_FALSE(SignedCMS::facts(*response).has_value());
}
