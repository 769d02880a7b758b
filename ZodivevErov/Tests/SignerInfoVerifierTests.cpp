/*
 * Tests signature verification step by step and then as a whole. An encoded AlgorithmIdentifier,
 * with an optional digest beside it, is mapped to a platform algorithm; a public key is imported;
 * and the key checks the signature over the message. Separate tests cover the conversion of raw
 * ECDSA signatures to DER and the search for a digest when none is given. The small builders below
 * produce the encodings, including malformed ones, while TestSupport supplies keys and signatures.
 * The last test sends everything through the single verifies call, also with a memo in place.
 */
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SignerInfoVerifier.hpp"

#include "Support/TestPKI.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace ZodivevErov;
using namespace ZodivevErov::ASN1::DER;
using Platform::SignatureAlgorithm;
using TestSupport::fromHex;
using TestSupport::toHex;

namespace {

// md5 and ed25519 serve as algorithms that must be refused, while mgf1 is needed to build
// acceptable PSS masks.
ZE_ASN1_OID_ACCESSOR(md5, 1, 2, 840, 113549, 2, 5)
ZE_ASN1_OID_ACCESSOR(ed25519, 1, 3, 101, 112)
ZE_ASN1_OID_ACCESSOR(mgf1, 1, 2, 840, 113549, 1, 1, 8)

Bytes algorithmIdentifier(const ASN1::ObjectIdentifier& oid, std::optional<Bytes> parameters = {})
{
    // Leaving the parameters out is a different encoding from writing NULL, and both forms are
    // tested, so an empty optional must not turn into NULL here.
    if (!parameters) return sequence({objectIdentifier(oid)});
    return sequence({objectIdentifier(oid), *parameters});
}

// Explicit tagging puts a constructed wrapper around the complete inner element, so the inner tag
// and length stay in the encoding.
Bytes explicitTag(std::uint32_t number, const Bytes& inner)
{
    return constructed(ASN1::Identifier::contextSpecific(number), {inner});
}

// Field 0 of the PSS parameters: the hash applied to the message.
Bytes pssHash(const ASN1::ObjectIdentifier& digest)
{
    return explicitTag(0, algorithmIdentifier(digest, null()));
}

// Field 1: the identifier of the mask function, whose own parameters are in turn the
// AlgorithmIdentifier of the hash it uses. Hence the two nested calls.
Bytes pssMask(const ASN1::ObjectIdentifier& digest)
{
    return explicitTag(1, algorithmIdentifier(mgf1(), algorithmIdentifier(digest, null())));
}

// Field 2: the salt length in octets.
Bytes pssSalt(std::int64_t length)
{
    return explicitTag(2, integer(length));
}

// Takes the fields as a list so that a case can omit, repeat or extend them. An empty list still
// writes an empty SEQUENCE, which is not the same as absent parameters.
Bytes pssAlgorithm(const std::vector<Bytes>& parameters)
{
    return algorithmIdentifier(SignerInfoVerifier::oidRSASSAPSS(), sequence(parameters));
}

} // namespace

TEST(SignerInfoVerifier, SignatureAlgorithmDecisions)
{
    using namespace SignedCMS;
    using namespace SignerInfoVerifier;
    struct Case {
        const char* name;
        Bytes algorithm;
        // The digest known from outside the algorithm's encoding. It counts only where the
        // identifier leaves the hash open.
        std::optional<ASN1::ObjectIdentifier> digest;
        // Empty when the combination has to be refused.
        std::optional<SignatureAlgorithm> expected;
    };
    // An identifier that names its digest ignores the one beside it, whereas rsaEncryption and
    // id-ecPublicKey depend on it. PSS parameters, once present, decide alone and default to
    // SHA-1, an MGF1 SHA-1 mask and salt 20. Hash and mask must agree and the salt must be as long
    // as the digest, so SHA-256 needs 32. Naming SHA-256 alone therefore fails, because the mask
    // and salt keep their defaults. The salt 00 14 has the value 20 but is refused for its
    // redundant zero.
    const Case cases[] = {
        {"identifier with its own digest wins", algorithmIdentifier(oidSHA256WithRSA(), null()),
         oidSHA1(), SignatureAlgorithm::rsaPKCS1v15SHA256},
        {"rsaEncryption takes the digest", algorithmIdentifier(oidRSAEncryption(), null()),
         oidSHA512(), SignatureAlgorithm::rsaPKCS1v15SHA512},
        {"rsaEncryption without digest", algorithmIdentifier(oidRSAEncryption(), null()),
         std::nullopt, std::nullopt},
        {"rsaEncryption with MD5", algorithmIdentifier(oidRSAEncryption(), null()), md5(),
         std::nullopt},
        {"id-ecPublicKey with SHA-384", algorithmIdentifier(oidECPublicKey()), oidSHA384(),
         SignatureAlgorithm::ecdsaX962SHA384},
        {"ecdsa-with-SHA224", algorithmIdentifier(oidECDSAWithSHA224()), oidSHA512(),
         SignatureAlgorithm::ecdsaX962SHA224},
        {"Ed25519", algorithmIdentifier(ed25519()), oidSHA256(), std::nullopt},
        {"primitive node", null(), oidSHA256(), std::nullopt},
        {"empty AlgorithmIdentifier", sequence({}), oidSHA256(), std::nullopt},
        {"PSS without parameters follows the digest", algorithmIdentifier(oidRSASSAPSS()),
         oidSHA256(), SignatureAlgorithm::rsaPSSSHA256},
        {"PSS with NULL and no digest", algorithmIdentifier(oidRSASSAPSS(), null()), std::nullopt,
         SignatureAlgorithm::rsaPSSSHA1},
        {"PSS empty parameters are SHA-1", pssAlgorithm({}), oidSHA256(),
         SignatureAlgorithm::rsaPSSSHA1},
        {"PSS SHA-256, MGF1 SHA-256, salt 32",
         pssAlgorithm({pssHash(oidSHA256()), pssMask(oidSHA256()), pssSalt(32)}), std::nullopt,
         SignatureAlgorithm::rsaPSSSHA256},
        {"PSS SHA-256 with salt 20",
         pssAlgorithm({pssHash(oidSHA256()), pssMask(oidSHA256()), pssSalt(20)}), std::nullopt,
         std::nullopt},
        {"PSS SHA-256 alone keeps SHA-1 mask and salt 20", pssAlgorithm({pssHash(oidSHA256())}),
         std::nullopt, std::nullopt},
        {"PSS SHA-256 with MGF1 SHA-1",
         pssAlgorithm({pssHash(oidSHA256()), pssMask(oidSHA1()), pssSalt(32)}), std::nullopt,
         std::nullopt},
        {"PSS hash MD5 despite a SHA-256 digest", pssAlgorithm({pssHash(md5())}), oidSHA256(),
         std::nullopt},
        {"PSS trailer field is skipped",
         pssAlgorithm(
             {pssHash(oidSHA384()), pssMask(oidSHA384()), pssSalt(48), explicitTag(3, integer(1))}),
         std::nullopt, SignatureAlgorithm::rsaPSSSHA384},
        {"PSS later element overrides",
         pssAlgorithm(
             {pssHash(oidSHA1()), pssHash(oidSHA512()), pssMask(oidSHA512()), pssSalt(64)}),
         std::nullopt, SignatureAlgorithm::rsaPSSSHA512},
        {"PSS salt not minimally encoded",
         pssAlgorithm(
             {explicitTag(2, element(ASN1::Identifier::universal(2), false, fromHex("0014")))}),
         std::nullopt, std::nullopt},
        {"PSS mask without its hash", pssAlgorithm({explicitTag(1, algorithmIdentifier(mgf1()))}),
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto node = ASN1::parse(c.algorithm);
        // Every row has to parse, even the refused ones, so that a refusal comes from secAlgorithm
        // and not from the parser.
        ASSERT_TRUE(node);
        EXPECT_EQ(secAlgorithm(*node, c.digest), c.expected);
    }
}

TEST(SignerInfoVerifier, RawECDSAToDER)
{
    // Repeats a two-digit hex octet, so the count is in octets and not in characters.
    const auto repeated = [](std::size_t count, const char* octet) {
        std::string hex;
        for (std::size_t i = 0; i < count; ++i)
            hex += octet;
        return hex;
    };
    struct Case {
        const char* name;
        std::string rawHex;
        std::optional<std::string> derHex;
    };
    // The input is split into equal halves. In the first row r loses its leading zero and has 31
    // octets (1f), and s starts with 80, so it gains a zero and has 33 (21); with two headers of 2
    // that makes 68, or 44 in hex. Two P-521 halves of 66 octets make 136, beyond the short form,
    // hence 81 88. Seventy octets are refused although they split evenly, since the length must
    // match a supported curve.
    const Case cases[] = {
        {"leading zero dropped, top bit padded",
         "007f" + repeated(30, "11") + "80" + repeated(31, "22"),
         "3044"
         "021f7f" +
             repeated(30, "11") + "02210080" + repeated(31, "22")},
        {"P-521 takes the long length form", "01" + repeated(65, "aa") + "01" + repeated(65, "bb"),
         "308188"
         "024201" +
             repeated(65, "aa") + "024201" + repeated(65, "bb")},
        {"zero halves", repeated(96, "00"), "3006020100020100"},
        {"63 octets", repeated(63, "01"), std::nullopt},
        {"65 octets", repeated(65, "01"), std::nullopt},
        {"70 octets (already DER)", repeated(70, "01"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto der = SignerInfoVerifier::rawECDSAToDER(fromHex(c.rawHex));
        EXPECT_EQ(der ? std::optional(toHex(*der)) : std::nullopt, c.derHex);
    }
    // Leading zeros are dropped down to the last octet, so zero is encoded as 00. An empty input
    // has no octet to keep and gives length 0.
    EXPECT_EQ(toHex(SignerInfoVerifier::derInteger({})), "0200");
    EXPECT_EQ(toHex(SignerInfoVerifier::derInteger(fromHex("0000"))), "020100");
}

TEST(SignerInfoVerifier, KeyImportRefusesWhatThePlatformCannotUse)
{
    using namespace TestSupport;
    const SignerInfoVerifier::PublicKey p256 = publicKeyOf({KeyKind::p256});
    const SignerInfoVerifier::PublicKey rsa = publicKeyOf({KeyKind::rsa2048});
    // Takes the key by value and alters that copy, so p256 and rsa stay intact for the other rows.
    auto withBits = [](SignerInfoVerifier::PublicKey key, auto change) {
        change(key.bits);
        return key;
    };
    struct Case {
        const char* name;
        SignerInfoVerifier::PublicKey key;
        bool imported;
    };
    // An accepted EC point is uncompressed: 04, then X and Y. Flipping the low bit of Y takes it
    // off the curve. The hybrid row sets 06 or 07 to match the parity of Y, and the compressed row
    // keeps a usable X, so both are refused for their form and not for bad coordinates. The id-dsa
    // and EC rows reuse intact RSA bits, which leaves the algorithm identifier as the sole reason
    // for refusal.
    const Case cases[] = {
        {"P-256 point", p256, true},
        {"P-384 point", publicKeyOf({KeyKind::p384}), true},
        {"RSA key", rsa, true},
        {"RSA key under id-RSASSA-PSS", {SignerInfoVerifier::oidRSASSAPSS(), rsa.bits}, true},
        {"id-dsa", {ASN1::ObjectIdentifier{1, 2, 840, 10040, 4, 1}, rsa.bits}, false},
        {"EC point off the curve", withBits(p256, [](Bytes& b) { b.back() ^= 1; }), false},
        {"hybrid EC point", withBits(p256, [](Bytes& b) { b[0] = 0x06 | (b.back() & 1); }), false},
        {"compressed EC point",
         withBits(p256, [](Bytes& b) { b = Bytes(b.begin(), b.begin() + 33), b[0] = 0x02; }),
         false},
        {"EC point of another length", withBits(p256, [](Bytes& b) { b.push_back(0); }), false},
        {"RSA key with a trailing octet", withBits(rsa, [](Bytes& b) { b.push_back(0); }), false},
        {"RSA key under the EC algorithm", {SignerInfoVerifier::oidECPublicKey(), rsa.bits}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SignerInfoVerifier::secKey(c.key).has_value(), c.imported);
    }
}

TEST(SignerInfoVerifier, VerifiesSignaturesOfEachFamily)
{
    using namespace TestSupport;
    const Bytes message = fromHex("48656c6c6f2c207369676e6564206279746573");
    struct Case {
        const char* name;
        TestKey key;
        SignatureScheme scheme;
        // The digest by name for the signing helper. It must be the same hash that the algorithm
        // field implies, or the first check fails.
        const char* digest;
        SignatureAlgorithm algorithm;
        // An algorithm the signature was not made with. The P-384 row takes one of another key
        // family, so a mismatch with the key must come back as false and not as an exception.
        SignatureAlgorithm wrongAlgorithm;
    };
    const Case cases[] = {
        {"RSA-2048 PKCS#1 SHA-256",
         {KeyKind::rsa2048},
         SignatureScheme::pkcs1v15,
         "SHA256",
         SignatureAlgorithm::rsaPKCS1v15SHA256,
         SignatureAlgorithm::rsaPSSSHA256},
        {"RSA-3072 PKCS#1 SHA-384",
         {KeyKind::rsa3072},
         SignatureScheme::pkcs1v15,
         "SHA384",
         SignatureAlgorithm::rsaPKCS1v15SHA384,
         SignatureAlgorithm::rsaPKCS1v15SHA512},
        {"RSA-2048 PSS SHA-256",
         {KeyKind::rsa2048},
         SignatureScheme::pss,
         "SHA256",
         SignatureAlgorithm::rsaPSSSHA256,
         SignatureAlgorithm::rsaPKCS1v15SHA256},
        {"RSA-2048 PSS SHA-512",
         {KeyKind::rsa2048},
         SignatureScheme::pss,
         "SHA512",
         SignatureAlgorithm::rsaPSSSHA512,
         SignatureAlgorithm::rsaPSSSHA384},
        {"P-256 SHA-256",
         {KeyKind::p256},
         SignatureScheme::ecdsa,
         "SHA256",
         SignatureAlgorithm::ecdsaX962SHA256,
         SignatureAlgorithm::ecdsaX962SHA1},
        {"P-384 SHA-384",
         {KeyKind::p384},
         SignatureScheme::ecdsa,
         "SHA384",
         SignatureAlgorithm::ecdsaX962SHA384,
         SignatureAlgorithm::rsaPKCS1v15SHA384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = SignerInfoVerifier::secKey(publicKeyOf(c.key));
        ASSERT_TRUE(key);
        // Not const, because the last check damages it. That step has to stay last, since the
        // checks before it need the signature intact.
        Bytes signature = sign(c.key, c.scheme, c.digest, message);
        EXPECT_TRUE(key->verify(c.algorithm, message, signature));
        EXPECT_FALSE(key->verify(c.wrongAlgorithm, message, signature));
        Bytes otherMessage = message;
        // XOR with 1 changes the octet whatever its value, so the two messages are sure to differ.
        otherMessage.back() ^= 1;
        EXPECT_FALSE(key->verify(c.algorithm, otherMessage, signature));
        // Changes one bit in the middle, for example in octet 128 of a 256-octet RSA-2048
        // signature. The length stays the same, so the failure cannot come from a size check.
        signature[signature.size() / 2] ^= 0x10;
        EXPECT_FALSE(key->verify(c.algorithm, message, signature));
    }
}

TEST(SignerInfoVerifier, RawPKCS1TriesDigestsInOrder)
{
    using namespace TestSupport;
    const Bytes message = fromHex("0102030405");
    const auto rsa = publicKeyOf({KeyKind::rsa2048});
    struct Case {
        const char* digest;
        const ASN1::ObjectIdentifier& expected;
    };
    // The caller passes no digest. A PKCS#1 v1.5 signature carries the identifier of its hash
    // inside the padding, so an attempt with another digest fails and the one that succeeds tells
    // which hash was used.
    const Case cases[] = {{"SHA1", SignedCMS::oidSHA1()},
                          {"SHA224", SignedCMS::oidSHA224()},
                          {"SHA512", SignedCMS::oidSHA512()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        const Bytes signature =
            sign({KeyKind::rsa2048}, SignatureScheme::pkcs1v15, c.digest, message);
        // The result is an optional, and an empty one never equals an identifier, so a missing
        // match fails here without a separate check.
        EXPECT_EQ(SignerInfoVerifier::verifyRawPKCS1(message, signature, rsa), c.expected);
    }
    // The right RSA key but the other padding: none of the digests may match.
    const Bytes pss = sign({KeyKind::rsa2048}, SignatureScheme::pss, "SHA256", message);
    EXPECT_FALSE(SignerInfoVerifier::verifyRawPKCS1(message, pss, rsa));
    // The signature is good for this key, yet the search covers PKCS#1 only and must return
    // nothing for an EC key.
    const Bytes ecdsa = sign({KeyKind::p256}, SignatureScheme::ecdsa, "SHA256", message);
    EXPECT_FALSE(SignerInfoVerifier::verifyRawPKCS1(message, ecdsa, publicKeyOf({KeyKind::p256})));
}

namespace {

// A DER ECDSA-Sig-Value of P-256 as raw r||s, each half 32 octets.
Bytes rawP256(const Bytes& der)
{
    // Dereferenced below without a check, so the argument must be a signature that parses.
    const auto value = ASN1::parse(der);
    Bytes raw;
    for (const ASN1::Node& integer : value->children()) {
        ByteView magnitude = integer.content();
        // DER puts a zero before a value whose top bit is set, which can make 33 octets. Stripping
        // brings it back to at most 32.
        while (!magnitude.empty() && magnitude.front() == 0)
            magnitude = magnitude.subspan(1);
        // Restores the fixed width: a magnitude of 31 octets gets one zero in front. The
        // subtraction is unsigned, so a value longer than 32 octets would wrap to a huge count.
        raw.insert(raw.end(), 32 - magnitude.size(), 0x00);
        raw.insert(raw.end(), magnitude.begin(), magnitude.end());
    }
    return raw;
}

} // namespace

// The one check every caller makes: the algorithm read from its encoding, the key imported, and
// an EC signature stored as raw r||s tried once more in DER form.
TEST(SignerInfoVerifier, VerifiesUnderAnEncodedAlgorithm)
{
    using namespace TestSupport;
    const Bytes message = fromHex("48656c6c6f2c207369676e6564206279746573");
    // Differs from the message in the last octet alone, 74 instead of 73.
    const Bytes otherMessage = fromHex("48656c6c6f2c207369676e6564206279746574");
    const auto p256 = publicKeyOf({KeyKind::p256});
    const auto rsa = publicKeyOf({KeyKind::rsa2048});
    const Bytes ecdsa = sign({KeyKind::p256}, SignatureScheme::ecdsa, "SHA256", message);
    const Bytes pkcs1 = sign({KeyKind::rsa2048}, SignatureScheme::pkcs1v15, "SHA256", message);
    const Bytes ecdsaSHA256 = algorithmIdentifier(SignerInfoVerifier::oidECDSAWithSHA256());
    const Bytes rsaEncryption = algorithmIdentifier(SignerInfoVerifier::oidRSAEncryption(), null());
    const std::optional<ASN1::ObjectIdentifier> sha256 = SignedCMS::oidSHA256();
    struct Case {
        const char* name;
        Bytes algorithm;
        // Stays empty where the algorithm names its digest, and also in the row that shows
        // rsaEncryption failing without one.
        std::optional<ASN1::ObjectIdentifier> digest;
        SignerInfoVerifier::PublicKey key;
        Bytes message;
        Bytes signature;
        bool verifies;
    };
    // Several rows pair a valid signature with something that does not fit, so each false has one
    // cause. The EC signature under rsaEncryption suits its key but not the algorithm. The octets
    // 30 05 06 announce five content octets and hold one, and this must give false rather than an
    // error.
    const Case cases[] = {
        {"ECDSA in DER", ecdsaSHA256, std::nullopt, p256, message, ecdsa, true},
        {"ECDSA as raw r||s", ecdsaSHA256, std::nullopt, p256, message, rawP256(ecdsa), true},
        {"raw ECDSA over other bytes", ecdsaSHA256, std::nullopt, p256, otherMessage,
         rawP256(ecdsa), false},
        {"RSA with the digest beside it", rsaEncryption, sha256, rsa, message, pkcs1, true},
        {"RSA without a digest", rsaEncryption, std::nullopt, rsa, message, pkcs1, false},
        {"RSA over other bytes", rsaEncryption, sha256, rsa, otherMessage, pkcs1, false},
        {"EC key under an RSA algorithm", rsaEncryption, sha256, p256, message, ecdsa, false},
        {"Ed25519", algorithmIdentifier(ed25519()), std::nullopt, p256, message, ecdsa, false},
        {"algorithm that does not parse",
         {0x30, 0x05, 0x06},
         std::nullopt,
         p256,
         message,
         ecdsa,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            SignerInfoVerifier::verifies(c.algorithm, c.digest, c.key, c.message, c.signature),
            c.verifies);
        // The message in two parts, hashed in one pass.
        const ByteView parts[] = {ByteView(c.message).first(3), ByteView(c.message).subspan(3)};
        // The overload for parts must treat them as one continuous message. Splitting after 3
        // octets needs at least that many, and both messages have 19.
        EXPECT_EQ(SignerInfoVerifier::verifies(c.algorithm, c.digest, c.key, parts, c.signature),
                  c.verifies);
    }

    // Under a memo the answers stay the same: the first pass fills it, the second reads it.
    SignerInfoVerifier::VerificationMemo memo;
    for (int pass = 0; pass < 2; ++pass) {
        // The scope ends with each pass while the memo outlives it, so the second pass installs
        // the same filled memo again.
        const SignerInfoVerifier::MemoScope scope(memo);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(
                SignerInfoVerifier::verifies(c.algorithm, c.digest, c.key, c.message, c.signature),
                c.verifies);
        }
        // One entry per row, failures and the unparsable algorithm included, and none added by the
        // second pass. Two rows with identical inputs would share an entry and break this count.
        EXPECT_EQ(memo.size(), std::size(cases));
    }
}
