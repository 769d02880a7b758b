/*
 * Builds a password-protected PKCS #12 file, as DER bytes, from one private key and its
 * certificate. The certificate bag goes into an encrypted container, and the key, encrypted on its
 * own, into a plain one; both are joined and a MAC is computed over the joined bytes. Encryption
 * keys, initialisation vectors and the MAC key come from one password derivation, told apart by an
 * ID byte and by random salts. A failing platform call leaves as an exception, so a caller gets a
 * complete file or none.
 */
#include "ZodivevErov/PKCS12.hpp"

#include <stdexcept>

#include "Platform/Crypto.hpp"
#include "Platform/Keychain.hpp"
#include "ZodivevErov/PKCS12Detail.hpp"
#include "ZodivevErov/SigningError.hpp"
#include "ZodivevErov/UnicodeText.hpp"

namespace ZodivevErov::PKCS12 {

namespace detail {

// These identifiers are written into the output and tell a reader how to interpret each part, so a
// changed number makes the file unreadable to others.
ZE_ASN1_OID_ACCESSOR(oidData, 1, 2, 840, 113549, 1, 7, 1)
ZE_ASN1_OID_ACCESSOR(oidEncryptedData, 1, 2, 840, 113549, 1, 7, 6)
ZE_ASN1_OID_ACCESSOR(oidPBEWithSHA1And3KeyTripleDES, 1, 2, 840, 113549, 1, 12, 1, 3)
ZE_ASN1_OID_ACCESSOR(oidCertBag, 1, 2, 840, 113549, 1, 12, 10, 1, 3)
ZE_ASN1_OID_ACCESSOR(oidPKCS8ShroudedKeyBag, 1, 2, 840, 113549, 1, 12, 10, 1, 2)
ZE_ASN1_OID_ACCESSOR(oidX509Certificate, 1, 2, 840, 113549, 1, 9, 22, 1)
ZE_ASN1_OID_ACCESSOR(oidLocalKeyID, 1, 2, 840, 113549, 1, 9, 21)
ZE_ASN1_OID_ACCESSOR(oidSHA1, 1, 3, 14, 3, 2, 26)

namespace {

namespace DER = ASN1::DER;

// The standard assigns these IDs to key, initialisation vector and MAC key. A reader repeats the
// derivation with the same ones, so they cannot be renumbered.
constexpr std::uint8_t keyID = 1;
constexpr std::uint8_t ivID = 2;
constexpr std::uint8_t macID = 3;
constexpr std::size_t tripleDESKeyLength = 24;
constexpr std::size_t tripleDESBlock = 8;
constexpr std::size_t sha1Length = 20;
constexpr std::size_t sha1InputBlock = 64;
constexpr std::int64_t pfxVersion = 3;
constexpr std::int64_t encryptedDataVersion = 0;

// Being noreturn, it lets callers use a result directly after the failure check.
[[noreturn]] void failInternally()
{
    throw SigningError::keychain(Platform::statusNumber(Platform::KeychainStatus::internalFailure));
}

Bytes sha1(ByteView data)
{
    auto hash = Platform::digest(Platform::DigestAlgorithm::sha1, data);
    if (!hash) failInternally();
    return std::move(*hash);
}

// Explicit tagging: the inner element keeps its own tag and gains an outer layer.
Bytes explicitZero(const Bytes& inner)
{
    return DER::constructed(ASN1::Identifier::contextSpecific(0), {inner});
}

// BMPString form of the password with its two-byte terminator; code units beyond the basic
// multilingual plane arrive as surrogate pairs.
Bytes passwordBytes(std::string_view password)
{
    // The password "ab" becomes 00 61 00 62 00 00. An empty one still gives the two terminator
    // bytes, so the derivation has something to repeat.
    Bytes out;
    for (const char16_t unit : UnicodeText::utf16(password)) {
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// block = (block + b + 1) mod 2^512, both read big-endian.
void addWithOne(std::span<std::uint8_t> block, ByteView b)
{
    // Starting the carry at 1 supplies the "+ 1", and dropping the last carry supplies the
    // modulus. A final pair FF and 00 sums to 256: 00 is stored and 1 carried to the byte before.
    // The second operand must be at least as long as the block.
    unsigned carry = 1;
    for (std::size_t k = block.size(); k-- > 0;) {
        const unsigned sum = block[k] + b[k] + carry;
        block[k] = static_cast<std::uint8_t>(sum & 0xFF);
        carry = sum >> 8;
    }
}

} // namespace

Bytes roundUp(ByteView bytes, std::size_t blockLength)
{
    if (bytes.empty()) return {};
    // Rounds up to a whole number of blocks, which the bytes then fill by repeating. Six bytes
    // with a block of 64 give 69 / 64 * 64 = 64: ten full copies and the first four bytes again. A
    // length that is already a multiple stays as it is.
    const std::size_t length = (bytes.size() + blockLength - 1) / blockLength * blockLength;
    Bytes out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i)
        out.push_back(bytes[i % bytes.size()]);
    return out;
}

Bytes randomBytes(std::size_t count)
{
    Bytes out(count);
    // The buffer starts as zeros, so a failure must throw; otherwise a constant salt would be
    // used.
    if (!Platform::randomBytes(out)) failInternally();
    return out;
}

// The PKCS #12 derivation: hashes the ID block, salt and password together, rehashes the digest,
// and repeats with altered input until enough bytes exist.
Bytes pkcs12KDF(std::string_view password, ByteView salt, std::uint8_t id, int iterations,
                std::size_t keyLength)
{
    // The first hash is made unconditionally, so a count below one could not be honoured.
    if (iterations < 1) throw std::invalid_argument("pkcs12KDF needs at least one iteration");
    const Bytes diversifier(sha1InputBlock, id);
    Bytes input = roundUp(salt, sha1InputBlock);
    const Bytes password64 = roundUp(passwordBytes(password), sha1InputBlock);
    input.insert(input.end(), password64.begin(), password64.end());

    Bytes out;
    while (true) {
        Bytes block = diversifier;
        block.insert(block.end(), input.begin(), input.end());
        Bytes a = sha1(block);
        // Starts at 1 because the hash above is already the first iteration.
        for (int round = 1; round < iterations; ++round)
            a = sha1(a);
        out.insert(out.end(), a.begin(), a.end());
        // Each pass yields 20 bytes. An 8-byte vector is done after one; a 24-byte key needs a
        // second, and the 40 bytes are cut to 24 at the end.
        if (out.size() >= keyLength) break;
        Bytes b(sha1InputBlock);
        // Stretches the 20-byte digest to 64 bytes: three copies and its first four bytes.
        for (std::size_t k = 0; k < b.size(); ++k)
            b[k] = a[k % sha1Length];
        // Cannot overrun: the input is a whole number of 64-byte blocks.
        for (std::size_t j = 0; j < input.size(); j += sha1InputBlock) {
            // Each block of the salt and password is changed, so the next pass hashes different
            // input and does not repeat its output.
            addWithOne(std::span(input).subspan(j, sha1InputBlock), b);
        }
    }
    out.resize(keyLength);
    return out;
}

Bytes pbeEncrypt(ByteView plaintext, std::string_view password, ByteView salt)
{
    // Key and vector share password, salt and count; only the ID byte makes them differ.
    const Bytes key = pkcs12KDF(password, salt, keyID, iterationCount, tripleDESKeyLength);
    const Bytes iv = pkcs12KDF(password, salt, ivID, iterationCount, tripleDESBlock);
    auto result = Platform::tripleDESCBCEncrypt(key, iv, plaintext);
    if (result.status != Platform::CipherStatus::success) {
        throw SigningError::keychain(static_cast<std::int32_t>(result.status));
    }
    return std::move(result.output);
}

// pkcs-12PbeParams ::= SEQUENCE { salt OCTET STRING, iterations INTEGER }
Bytes encodePBEAlgorithmID(ByteView salt)
{
    // The count written here must be the one pbeEncrypt derives with, or a reader would compute
    // another key.
    return DER::sequence({DER::objectIdentifier(oidPBEWithSHA1And3KeyTripleDES()),
                          DER::sequence({DER::octetString(salt), DER::integer(iterationCount)})});
}

// Attribute ::= SEQUENCE { attrId, attrValues SET OF OCTET STRING }, inside a SET
Bytes encodeBagAttributes(ByteView localKeyID)
{
    // The same ID on the certificate and key bags lets an importer pair them.
    return DER::setOf({DER::sequence(
        {DER::objectIdentifier(oidLocalKeyID()), DER::setOf({DER::octetString(localKeyID)})})});
}

// SafeBag ::= SEQUENCE { certBag, [0] CertBag { x509Certificate, [0] OCTET STRING }, attrs }
Bytes encodeCertSafeBags(ByteView certificateDER, ByteView localKeyID)
{
    const Bytes certBag = DER::sequence({DER::objectIdentifier(oidX509Certificate()),
                                         explicitZero(DER::octetString(certificateDER))});
    // The outer sequence is the list of bags, here with a single member.
    return DER::sequence({DER::sequence({DER::objectIdentifier(oidCertBag()), explicitZero(certBag),
                                         encodeBagAttributes(localKeyID)})});
}

// SafeBag ::= SEQUENCE { pkcs8ShroudedKeyBag, [0] EncryptedPrivateKeyInfo, attrs }
Bytes encodeKeySafeBags(ByteView privateKeyPKCS8DER, ByteView localKeyID, std::string_view password)
{
    // One fresh salt serves both the stored parameters and the encryption; drawing a second for
    // either would make the key undecryptable.
    const Bytes salt = randomBytes(saltLength);
    const Bytes shrouded =
        DER::sequence({encodePBEAlgorithmID(salt),
                       DER::octetString(pbeEncrypt(privateKeyPKCS8DER, password, salt))});
    return DER::sequence(
        {DER::sequence({DER::objectIdentifier(oidPKCS8ShroudedKeyBag()), explicitZero(shrouded),
                        encodeBagAttributes(localKeyID)})});
}

// ContentInfo ::= SEQUENCE { encryptedData, [0] EncryptedData { version,
//     EncryptedContentInfo { data, algorithm, [0] IMPLICIT ciphertext } } }
Bytes makeEncryptedDataContentInfo(ByteView plaintext, std::string_view password)
{
    const Bytes salt = randomBytes(saltLength);
    const Bytes ciphertext = pbeEncrypt(plaintext, password, salt);
    const Bytes encryptedContentInfo =
        DER::sequence({DER::objectIdentifier(oidData()), encodePBEAlgorithmID(salt),
                       DER::element(ASN1::Identifier::contextSpecific(0), false, ciphertext)});
    const Bytes encryptedData =
        DER::sequence({DER::integer(encryptedDataVersion), encryptedContentInfo});
    return DER::sequence({DER::objectIdentifier(oidEncryptedData()), explicitZero(encryptedData)});
}

// ContentInfo ::= SEQUENCE { data, [0] OCTET STRING }
Bytes makeDataContentInfo(ByteView content)
{
    return DER::sequence(
        {DER::objectIdentifier(oidData()), explicitZero(DER::octetString(content))});
}

// MacData ::= SEQUENCE { DigestInfo { { sha1, NULL }, digest }, macSalt, iterations }
Bytes makeMacData(ByteView authenticatedSafe, std::string_view password)
{
    // The MAC has its own salt, stored beside the digest with the count so that a reader can
    // derive the same key and check the password.
    const Bytes salt = randomBytes(saltLength);
    const Bytes key = pkcs12KDF(password, salt, macID, iterationCount, sha1Length);
    const auto mac = Platform::hmac(Platform::DigestAlgorithm::sha1, key, authenticatedSafe);
    if (!mac) failInternally();
    return DER::sequence(
        {DER::sequence({DER::sequence({DER::objectIdentifier(oidSHA1()), DER::null()}),
                        DER::octetString(*mac)}),
         DER::octetString(salt), DER::integer(iterationCount)});
}

} // namespace detail

Bytes make(ByteView privateKeyPKCS8DER, ByteView certificateDER, std::string_view password)
{
    // Hashing the certificate gives an ID that is fixed for that certificate, though the file
    // itself differs between calls because three random salts go into it.
    const Bytes localKeyID = detail::sha1(certificateDER);
    const Bytes certificateContainer = detail::makeEncryptedDataContentInfo(
        detail::encodeCertSafeBags(certificateDER, localKeyID), password);
    // A plain container is enough, since the key is already encrypted inside its bag.
    const Bytes keyContainer = detail::makeDataContentInfo(
        detail::encodeKeySafeBags(privateKeyPKCS8DER, localKeyID, password));
    // The integrity check covers these bytes, the content of authSafe's OCTET STRING.
    const Bytes authenticatedSafe = ASN1::DER::sequence({certificateContainer, keyContainer});
    // The same bytes must go into the container and the MAC; encoding the safe again would draw
    // nothing new, but rebuilding its parts would bring new salts and a mismatch.
    return ASN1::DER::sequence({ASN1::DER::integer(detail::pfxVersion),
                                detail::makeDataContentInfo(authenticatedSafe),
                                detail::makeMacData(authenticatedSafe, password)});
}

} // namespace ZodivevErov::PKCS12
