/*
 * Compares the PKCS#12 files built by PKCS12::make with OpenSSL's view of them. The key derivation
 * is matched byte for byte, the file is walked element by element and its parts decrypted, and
 * both the OpenSSL library and its command line program read it back. The tests that build a file
 * share one key and certificate from material(). checkLayout does the walk: it throws when an
 * element is missing, records other mismatches and goes on, and returns the salts so that two
 * files can be compared.
 */
#include "ZodivevErov/PKCS12.hpp"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Support/Hex.hpp"
#include "Support/References.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKI.hpp"
#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/PKCS12Detail.hpp"

namespace {

using namespace ZodivevErov;
namespace detail = PKCS12::detail;
using ASN1::Identifier;
using ASN1::Node;

// Users unpack this by position as key, certificate. Both fields are Bytes, so swapping them would
// still compile and put each in the wrong place.
struct Material {
    Bytes key;
    Bytes certificate;
};

// Built on the first call and shared by later ones. The certificate is made from the same key spec
// as the private key, which the public key comparison in the OpenSSL parsing test relies on.
const Material& material()
{
    static const Material shared = [] {
        TestSupport::CertificateSpec spec;
        spec.key = {TestSupport::KeyKind::p256, 7};
        return Material{TestSupport::privateKeyPKCS8(spec.key),
                        TestSupport::makeCertificate(spec).der};
    }();
    return shared;
}

Bytes sha1(ByteView data)
{
    Bytes out(20);
    EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha1(), nullptr);
    return out;
}

// OpenSSL's own derivation, the reference for ours.
Bytes opensslKDF(const std::string& password, ByteView salt, int id, int length)
{
    // The id picks the purpose of the output: 1 for a key, 2 for an IV, 3 for a MAC key. One
    // password and salt therefore give different bytes for each purpose.
    Bytes out(static_cast<std::size_t>(length));
    // OpenSSL declares the salt parameter non-const, hence the cast. The iteration count comes
    // from the code under test; the count stored in the file is checked separately, against 2048.
    const bool ok =
        PKCS12_key_gen_utf8(password.c_str(), static_cast<int>(password.size()),
                            const_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                            id, detail::iterationCount, length, out.data(), EVP_sha1()) == 1;
    EXPECT_TRUE(ok);
    return out;
}

// Key and IV both come from one salt, 24 bytes under id 1 and 8 bytes under id 2. An error records
// a test failure and returns no bytes, and the caller goes on to its own comparison.
Bytes tripleDESDecrypt(ByteView encrypted, const std::string& password, ByteView salt)
{
    const Bytes key = opensslKDF(password, salt, 1, 24);
    const Bytes iv = opensslKDF(password, salt, 2, 8);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    Bytes out(encrypted.size() + 8);
    int written = 0;
    int last = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_des_ede3_cbc(), nullptr, key.data(), iv.data()) !=
            1 ||
        EVP_DecryptUpdate(context.get(), out.data(), &written, encrypted.data(),
                          static_cast<int>(encrypted.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out.data() + written, &last) != 1) {
        ADD_FAILURE() << "3DES decryption failed";
        return {};
    }
    // Final strips the padding, so the plain text is shorter than the buffer: for 17 bytes
    // encrypted to 24, Update writes 16, Final writes 1, and the buffer shrinks from 32 to 17.
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

Bytes hmacSHA1(ByteView key, ByteView data)
{
    Bytes out(20);
    std::size_t length = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(), data.data(),
              data.size(), out.data(), out.size(), &length);
    return out;
}

// Follows child indexes down from node, so {1, 1, 0} is the first child of the second child of the
// second child. A missing child throws, which ends the test as failed instead of dereferencing
// null. The result refers into the tree and must not outlive it.
const Node& at(const Node& node, std::initializer_list<std::size_t> path)
{
    const Node* current = &node;
    for (const std::size_t index : path) {
        current = current->child(index);
        if (current == nullptr) throw std::runtime_error("layout: missing element");
    }
    return *current;
}

Bytes contentOf(const Node& node)
{
    return {node.content().begin(), node.content().end()};
}

bool isOID(const Node& node, const ASN1::ObjectIdentifier& oid)
{
    return ASN1::decodeObjectIdentifier(node) == oid;
}

// SEQUENCE { pbeWithSHAAnd3-KeyTripleDES-CBC, SEQUENCE { salt, 2048 } }: the salt.
Bytes pbeSalt(const Node& algorithm)
{
    EXPECT_TRUE(isOID(at(algorithm, {0}), detail::oidPBEWithSHA1And3KeyTripleDES()));
    EXPECT_EQ(ASN1::decodeInteger(at(algorithm, {1, 1})), 2048);
    EXPECT_EQ(at(algorithm, {1, 0}).content().size(), 8U);
    return contentOf(at(algorithm, {1, 0}));
}

// ASSERT leaves only this function, not its caller, and needs it to return void. The size checks
// accept exactly one attribute with exactly one value.
void expectLocalKeyID(const Node& attributes, ByteView expected)
{
    ASSERT_EQ(attributes.children().size(), 1U);
    EXPECT_TRUE(isOID(at(attributes, {0, 0}), detail::oidLocalKeyID()));
    ASSERT_EQ(at(attributes, {0, 1}).children().size(), 1U);
    EXPECT_EQ(contentOf(at(attributes, {0, 1, 0})), Bytes(expected.begin(), expected.end()));
}

struct Salts {
    Bytes certificate, key, mac;
};

// Walks the whole file with our reader; returns the three salts.
Salts checkLayout(const Bytes& pfx, const std::string& password)
{
    const auto& [key, certificate] = material();
    // Both bags must carry this hash as their identifier, which is what ties the certificate to
    // its key.
    const Bytes localKeyID = sha1(certificate);
    const auto root = ASN1::parse(pfx);
    if (!root) throw std::runtime_error("PFX does not parse");
    EXPECT_EQ(root->children().size(), 3U);
    EXPECT_EQ(ASN1::decodeInteger(at(*root, {0})), 3);

    // authSafe ContentInfo: data, [0] EXPLICIT OCTET STRING
    EXPECT_TRUE(isOID(at(*root, {1, 0}), detail::oidData()));
    EXPECT_TRUE(at(*root, {1, 1}).is(Identifier::contextSpecific(0)));
    EXPECT_TRUE(at(*root, {1, 1}).isConstructed());
    // The content of this octet string serves twice: it is parsed as the authenticated safe here
    // and is the input of the MAC further down.
    const Node& authSafeOctets = at(*root, {1, 1, 0});
    const auto authenticatedSafe = ASN1::parseContent(authSafeOctets);
    if (!authenticatedSafe) throw std::runtime_error("authenticated safe does not parse");
    EXPECT_EQ(authenticatedSafe->children().size(), 2U);

    // Certificate container: encryptedData, [0] EXPLICIT EncryptedData
    const Node& container = at(*authenticatedSafe, {0});
    EXPECT_TRUE(isOID(at(container, {0}), detail::oidEncryptedData()));
    const Node& encryptedData = at(container, {1, 0});
    EXPECT_EQ(ASN1::decodeInteger(at(encryptedData, {0})), 0);
    EXPECT_TRUE(isOID(at(encryptedData, {1, 0}), detail::oidData()));
    Salts salts;
    salts.certificate = pbeSalt(at(encryptedData, {1, 1}));
    // Here the [0] tag replaces the octet string's own tag, so the node is primitive and its
    // content is the ciphertext itself, with no inner element to step into.
    const Node& ciphertext = at(encryptedData, {1, 2});
    EXPECT_TRUE(ciphertext.is(Identifier::contextSpecific(0)));
    EXPECT_TRUE(ciphertext.isPrimitive());
    const Bytes certificateBags =
        tripleDESDecrypt(ciphertext.content(), password, salts.certificate);
    // Equality with the encoder's output shows only that encryption preserved it, so the bags are
    // also parsed and checked piece by piece.
    EXPECT_EQ(certificateBags, detail::encodeCertSafeBags(certificate, localKeyID));
    const auto certBags = ASN1::parse(certificateBags);
    if (!certBags) throw std::runtime_error("certificate bags do not parse");
    EXPECT_TRUE(isOID(at(*certBags, {0, 0}), detail::oidCertBag()));
    EXPECT_TRUE(isOID(at(*certBags, {0, 1, 0, 0}), detail::oidX509Certificate()));
    EXPECT_EQ(contentOf(at(*certBags, {0, 1, 0, 1, 0})), certificate);
    expectLocalKeyID(at(*certBags, {0, 2}), localKeyID);

    // Key container: data, [0] EXPLICIT OCTET STRING of the key bags
    const Node& keyContainer = at(*authenticatedSafe, {1});
    EXPECT_TRUE(isOID(at(keyContainer, {0}), detail::oidData()));
    // This container is not encrypted as a whole; the key inside its bag is, under a salt of its
    // own.
    const auto keyBags = ASN1::parseContent(at(keyContainer, {1, 0}));
    if (!keyBags) throw std::runtime_error("key bags do not parse");
    EXPECT_EQ(keyBags->children().size(), 1U);
    EXPECT_TRUE(isOID(at(*keyBags, {0, 0}), detail::oidPKCS8ShroudedKeyBag()));
    const Node& shrouded = at(*keyBags, {0, 1, 0});
    salts.key = pbeSalt(at(shrouded, {0}));
    EXPECT_EQ(tripleDESDecrypt(at(shrouded, {1}).content(), password, salts.key), key);
    expectLocalKeyID(at(*keyBags, {0, 2}), localKeyID);

    // macData over the authenticated safe's DER, not over the ContentInfo around it
    const Node& macData = at(*root, {2});
    EXPECT_TRUE(isOID(at(macData, {0, 0, 0}), detail::oidSHA1()));
    EXPECT_TRUE(at(macData, {0, 0, 1}).is(Identifier::universal(ASN1::UniversalTag::null)));
    salts.mac = contentOf(at(macData, {1}));
    EXPECT_EQ(salts.mac.size(), 8U);
    EXPECT_EQ(ASN1::decodeInteger(at(macData, {2})), 2048);
    const Bytes macKey = opensslKDF(password, salts.mac, 3, 20);
    const Bytes mac = contentOf(at(macData, {0, 1}));
    EXPECT_EQ(mac, hmacSHA1(macKey, authSafeOctets.content()));
    EXPECT_NE(mac, hmacSHA1(macKey, at(*root, {1}).encoded()));
    return salts;
}

TEST(PKCS12KDF, MatchesOpenSSL)
{
    struct Case {
        const char* name;
        std::string password;
        Bytes salt;
        int id;
        int length;
    };
    const Bytes salt8 = TestSupport::fromHex("0a58cf64530d823f");
    const Bytes salt70(70, 0xA5);
    // SHA-1 yields 20 bytes a round, so a length of 20 needs one round, 24 two and 100 five, with
    // the input blocks updated in between. The 70-byte salt exceeds the 64-byte hash block and is
    // stretched to 128. The character outside the BMP becomes a surrogate pair in the UTF-16 form
    // of the password.
    const Case cases[] = {
        {"key", "smeg", salt8, 1, 24},
        {"iv", "smeg", salt8, 2, 8},
        {"mac", "smeg", salt8, 3, 20},
        {"empty password", "", salt8, 1, 24},
        {"outside the BMP", "a\xF0\x9F\x94\x91z", salt8, 1, 24},
        {"long salt", "password", salt70, 2, 100},
        {"several blocks", "\xC3\xA9t\xC3\xA9", salt70, 3, 100},
        {"block of 20", "x", salt8, 1, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TestSupport::toHex(detail::pkcs12KDF(
                      c.password, c.salt, static_cast<std::uint8_t>(c.id), detail::iterationCount,
                      static_cast<std::size_t>(c.length))),
                  TestSupport::toHex(opensslKDF(c.password, c.salt, c.id, c.length)));
    }
}

TEST(PKCS12, LayoutKeyIdentifiersAndMac)
{
    const auto& [key, certificate] = material();
    for (const std::string password : {"correct horse", ""}) {
        SCOPED_TRACE(password);
        checkLayout(PKCS12::make(key, certificate, password), password);
    }
}

TEST(PKCS12, EveryCallDrawsThreeFreshSalts)
{
    const auto& [key, certificate] = material();
    const Bytes first = PKCS12::make(key, certificate, "pw");
    const Bytes second = PKCS12::make(key, certificate, "pw");
    EXPECT_NE(first, second);
    const Salts a = checkLayout(first, "pw");
    const Salts b = checkLayout(second, "pw");
    // One fresh salt would be enough to make the files differ, so the salts are also compared one
    // by one.
    EXPECT_NE(a.certificate, b.certificate);
    EXPECT_NE(a.key, b.key);
    EXPECT_NE(a.mac, b.mac);
    EXPECT_NE(a.certificate, a.key);
    EXPECT_NE(a.key, a.mac);
}

TEST(PKCS12, PaddingAlwaysAddsAtLeastOneByte)
{
    const Bytes salt(8, 1);
    for (const std::size_t length : {0U, 7U, 8U, 16U, 17U}) {
        SCOPED_TRACE(length);
        const Bytes plain(length, 0x42);
        const Bytes encrypted = detail::pbeEncrypt(plain, "pw", salt);
        // Input of whole blocks gains a full block of padding: 8 bytes become 16 and 16 become 24,
        // while 0 and 7 both become 8.
        EXPECT_EQ(encrypted.size(), (length / 8 + 1) * 8);
        EXPECT_EQ(tripleDESDecrypt(encrypted, "pw", salt), plain);
    }
}

TEST(PKCS12, OpenSSLParsesItBackToTheSameKeyAndCertificate)
{
    const auto& [key, certificate] = material();
    const std::string password = "p\xC3\xA4ss \xF0\x9F\x94\x91";
    const Bytes pfx = PKCS12::make(key, certificate, password);
    const unsigned char* cursor = pfx.data();
    // The leading :: selects OpenSSL's struct, because the PKCS12 namespace of ZodivevErov is
    // visible here too. d2i_PKCS12 advances the pointer it is given, hence the separate cursor.
    std::unique_ptr<::PKCS12, decltype(&PKCS12_free)> parsed(
        d2i_PKCS12(nullptr, &cursor, static_cast<long>(pfx.size())), PKCS12_free);
    ASSERT_NE(parsed, nullptr);
    EVP_PKEY* privateKey = nullptr;
    X509* x509 = nullptr;
    ASSERT_EQ(PKCS12_parse(parsed.get(), password.c_str(), &privateKey, &x509, nullptr), 1);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyHolder(privateKey, EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> certificateHolder(x509, X509_free);
    ASSERT_NE(privateKey, nullptr);
    ASSERT_NE(x509, nullptr);
    // A null pointer makes i2d_X509 allocate the buffer, which must be released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(x509, &der);
    EXPECT_EQ(Bytes(der, der + length), certificate);
    OPENSSL_free(der);
    EXPECT_EQ(EVP_PKEY_eq(privateKey, X509_get0_pubkey(x509)), 1);
    // Comes last because the call may overwrite both raw pointers; the holders still own the first
    // pair.
    EXPECT_EQ(PKCS12_parse(parsed.get(), "wrong", &privateKey, &x509, nullptr), 0);
}

TEST(PKCS12, OpenSSLProgramReadsItUnderItsPassword)
{
    if (!TestSupport::haveProgram("openssl")) ZE_REFERENCE_MISSING("openssl not installed");
    const auto& [key, certificate] = material();
    TestSupport::TemporaryDirectory directory;
    const auto file = directory.path() / "identity.p12";
    struct Case {
        const char* name;
        std::string password;
        std::string given;
        int exitCode;
    };
    const Case cases[] = {
        {"password", "s3cret", "s3cret", 0},
        {"empty password", "", "", 0},
        {"wrong password", "s3cret", "other", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::writeFile(file, PKCS12::make(key, certificate, c.password));
        // Standard error is merged in because the program prints its -info lines and its errors
        // there.
        const auto result =
            TestSupport::runCommand("openssl pkcs12 -info -nodes -noout -passin pass:" + c.given +
                                    " -in " + TestSupport::quoted(file) + " 2>&1");
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        if (c.exitCode != 0) {
            EXPECT_NE(result.output.find("Mac verify error: invalid password?"), std::string::npos)
                << result.output;
            continue;
        }
        for (const char* line : {"MAC: sha1, Iteration 2048",
                                 "PKCS7 Encrypted data: pbeWithSHA1And3-KeyTripleDES-CBC, "
                                 "Iteration 2048",
                                 "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, "
                                 "Iteration 2048"}) {
            EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
        }
    }
}

} // namespace
