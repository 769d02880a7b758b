/*
 * Decides whether a signature matches a message, starting from the encoded algorithm identifier
 * and the key octets found in signed material. An identifier and an optional digest are turned
 * into one platform algorithm, the key into a platform key, and the two meet in the platform's
 * verify call. Bare PKCS #1 v1.5 signatures take another path, where the digest is recovered from
 * the signature itself. Results of the single-view check can be remembered in a memo that a scope
 * object installs for the current thread. Unreadable or unsupported input ends as false or an
 * absent value.
 */
#include "ZodivevErov/SignerInfoVerifier.hpp"

#include "Platform/Crypto.hpp"
#include "ZodivevErov/SignedCMS.hpp"

#include <array>

namespace ZodivevErov::SignerInfoVerifier {

using Platform::SignatureAlgorithm;

// These accessors also serve as plain function pointers in secAlgorithm's table, which lets that
// table be constexpr while the identifiers themselves are built at run time.
ZE_ASN1_OID_ACCESSOR(oidRSAEncryption, 1, 2, 840, 113549, 1, 1, 1)
ZE_ASN1_OID_ACCESSOR(oidRSASSAPSS, 1, 2, 840, 113549, 1, 1, 10)
ZE_ASN1_OID_ACCESSOR(oidSHA1WithRSA, 1, 2, 840, 113549, 1, 1, 5)
ZE_ASN1_OID_ACCESSOR(oidSHA224WithRSA, 1, 2, 840, 113549, 1, 1, 14)
ZE_ASN1_OID_ACCESSOR(oidSHA256WithRSA, 1, 2, 840, 113549, 1, 1, 11)
ZE_ASN1_OID_ACCESSOR(oidSHA384WithRSA, 1, 2, 840, 113549, 1, 1, 12)
ZE_ASN1_OID_ACCESSOR(oidSHA512WithRSA, 1, 2, 840, 113549, 1, 1, 13)
ZE_ASN1_OID_ACCESSOR(oidECPublicKey, 1, 2, 840, 10045, 2, 1)
ZE_ASN1_OID_ACCESSOR(oidECDSAWithSHA1, 1, 2, 840, 10045, 4, 1)
ZE_ASN1_OID_ACCESSOR(oidECDSAWithSHA224, 1, 2, 840, 10045, 4, 3, 1)
ZE_ASN1_OID_ACCESSOR(oidECDSAWithSHA256, 1, 2, 840, 10045, 4, 3, 2)
ZE_ASN1_OID_ACCESSOR(oidECDSAWithSHA384, 1, 2, 840, 10045, 4, 3, 3)
ZE_ASN1_OID_ACCESSOR(oidECDSAWithSHA512, 1, 2, 840, 10045, 4, 3, 4)

namespace {

// Indexed by Hash: sha1, sha224, sha256, sha384, sha512.
constexpr std::array<SignatureAlgorithm, 5> pkcs1Algorithms = {
    SignatureAlgorithm::rsaPKCS1v15SHA1, SignatureAlgorithm::rsaPKCS1v15SHA224,
    SignatureAlgorithm::rsaPKCS1v15SHA256, SignatureAlgorithm::rsaPKCS1v15SHA384,
    SignatureAlgorithm::rsaPKCS1v15SHA512};
constexpr std::array<SignatureAlgorithm, 5> pssAlgorithms = {
    SignatureAlgorithm::rsaPSSSHA1, SignatureAlgorithm::rsaPSSSHA224,
    SignatureAlgorithm::rsaPSSSHA256, SignatureAlgorithm::rsaPSSSHA384,
    SignatureAlgorithm::rsaPSSSHA512};
constexpr std::array<SignatureAlgorithm, 5> ecdsaAlgorithms = {
    SignatureAlgorithm::ecdsaX962SHA1, SignatureAlgorithm::ecdsaX962SHA224,
    SignatureAlgorithm::ecdsaX962SHA256, SignatureAlgorithm::ecdsaX962SHA384,
    SignatureAlgorithm::ecdsaX962SHA512};
// In octets, in the order of Hash like the tables above. A new Hash value needs an entry at the
// same position in all four, since `of` indexes without a bounds check.
constexpr std::array<std::int64_t, 5> digestLengths = {20, 28, 32, 48, 64};

SignatureAlgorithm of(const std::array<SignatureAlgorithm, 5>& table, Hash hash)
{
    return table[static_cast<std::size_t>(hash)];
}

std::optional<SignatureAlgorithm> of(const std::array<SignatureAlgorithm, 5>& table,
                                     std::optional<Hash> hash)
{
    if (!hash) return std::nullopt;
    return of(table, *hash);
}

// The digest of an AlgorithmIdentifier node: constructed, element 0 a known digest identifier.
std::optional<Hash> hashOfAlgorithmIdentifier(const ASN1::Node* node)
{
    // Accepting null lets pss pass the result of child(1) straight in, without testing it first.
    if (node == nullptr) return std::nullopt;
    const auto oid = SignedCMS::algorithmOID(*node);
    return oid ? hash(*oid) : std::nullopt;
}

} // namespace

std::optional<Hash> hash(const ASN1::ObjectIdentifier& digestAlgorithm)
{
    if (digestAlgorithm == SignedCMS::oidSHA1()) return Hash::sha1;
    if (digestAlgorithm == SignedCMS::oidSHA224()) return Hash::sha224;
    if (digestAlgorithm == SignedCMS::oidSHA256()) return Hash::sha256;
    if (digestAlgorithm == SignedCMS::oidSHA384()) return Hash::sha384;
    if (digestAlgorithm == SignedCMS::oidSHA512()) return Hash::sha512;
    return std::nullopt;
}

std::optional<SignatureAlgorithm>
secAlgorithm(const ASN1::Node& algorithm,
             const std::optional<ASN1::ObjectIdentifier>& digestAlgorithm)
{
    const auto oid = SignedCMS::algorithmOID(algorithm);
    if (!oid) return std::nullopt;
    // An unrecognised digest becomes absent here, so rsaEncryption and id-ecPublicKey, which name
    // no digest of their own, then give no algorithm.
    const std::optional<Hash> digestHash = digestAlgorithm ? hash(*digestAlgorithm) : std::nullopt;

    if (*oid == oidRSAEncryption()) return of(pkcs1Algorithms, digestHash);
    // Element 1 of the AlgorithmIdentifier holds the PSS parameters; pss handles the case where
    // there are none.
    if (*oid == oidRSASSAPSS()) return pss(algorithm.child(1), digestHash);
    if (*oid == oidECPublicKey()) return of(ecdsaAlgorithms, digestHash);

    // Identifiers that name their own digest; the digest argument plays no part.
    struct Named {
        const ASN1::ObjectIdentifier& (*identifier)();
        SignatureAlgorithm algorithm;
    };
    static constexpr Named named[] = {
        {oidSHA1WithRSA, SignatureAlgorithm::rsaPKCS1v15SHA1},
        {oidSHA224WithRSA, SignatureAlgorithm::rsaPKCS1v15SHA224},
        {oidSHA256WithRSA, SignatureAlgorithm::rsaPKCS1v15SHA256},
        {oidSHA384WithRSA, SignatureAlgorithm::rsaPKCS1v15SHA384},
        {oidSHA512WithRSA, SignatureAlgorithm::rsaPKCS1v15SHA512},
        {oidECDSAWithSHA1, SignatureAlgorithm::ecdsaX962SHA1},
        {oidECDSAWithSHA224, SignatureAlgorithm::ecdsaX962SHA224},
        {oidECDSAWithSHA256, SignatureAlgorithm::ecdsaX962SHA256},
        {oidECDSAWithSHA384, SignatureAlgorithm::ecdsaX962SHA384},
        {oidECDSAWithSHA512, SignatureAlgorithm::ecdsaX962SHA512},
    };
    for (const Named& entry : named) {
        if (*oid == entry.identifier()) return entry.algorithm;
    }
    return std::nullopt;
}

std::optional<SignatureAlgorithm> pss(const ASN1::Node* parameters,
                                      std::optional<Hash> fallbackDigest)
{
    // The fallback digest matters only in this branch. Once a constructed parameter node exists,
    // even an empty one, the standard's defaults apply instead: an empty SEQUENCE gives SHA-1 with
    // a salt of 20.
    if (parameters == nullptr || parameters->isPrimitive()) {
        return of(pssAlgorithms, fallbackDigest.value_or(Hash::sha1));
    }
    // RSASSA-PSS-params ::= SEQUENCE { hashAlgorithm [0], maskGenAlgorithm [1], saltLength [2],
    //                                  trailerField [3] }, defaults SHA-1, MGF1-SHA-1, 20
    Hash digest = Hash::sha1;
    Hash maskDigest = Hash::sha1;
    std::int64_t saltLength = 20;
    for (const ASN1::Node& element : parameters->children()) {
        // A skipped element leaves its default in place, whereas a recognised field that cannot be
        // read makes the whole result absent.
        if (element.isPrimitive() || element.children().empty() ||
            element.tagClass() != ASN1::TagClass::contextSpecific) {
            continue;
        }
        const ASN1::Node& inner = element.children()[0];
        switch (element.tagNumber()) {
        case 0: {
            const auto found = hashOfAlgorithmIdentifier(&inner);
            if (!found) return std::nullopt;
            digest = *found;
            break;
        }
        case 1: {
            // MaskGenAlgorithm ::= SEQUENCE { id-mgf1, hashAlgorithm AlgorithmIdentifier }
            if (inner.isPrimitive() || inner.children().size() < 2) return std::nullopt;
            const auto found = hashOfAlgorithmIdentifier(inner.child(1));
            if (!found) return std::nullopt;
            maskDigest = *found;
            break;
        }
        case 2: {
            const auto found = ASN1::decodeInteger(inner);
            if (!found) return std::nullopt;
            saltLength = *found;
            break;
        }
        default: break; // trailerField and unknown tags
        }
    }
    // The platform algorithms fix the mask digest and salt length along with the hash. SHA-256 for
    // both with a salt of 32 matches digestLengths[2] and passes; SHA-256 with the mask field left
    // out keeps SHA-1 as mask digest and is refused.
    if (digest != maskDigest || saltLength != digestLengths[static_cast<std::size_t>(digest)]) {
        return std::nullopt;
    }
    return of(pssAlgorithms, digest);
}

std::optional<Platform::PublicKey> secKey(const PublicKey& key)
{
    using Type = Platform::PublicKey::Type;
    // An id-RSASSA-PSS key holds the same RSAPublicKey octets as a plain RSA key, so both make the
    // same platform type. The padding is chosen by the signature algorithm, not by the key.
    if (key.algorithm == oidRSAEncryption() || key.algorithm == oidRSASSAPSS()) {
        return Platform::PublicKey::create(Type::rsa, key.bits);
    }
    if (key.algorithm == oidECPublicKey()) {
        return Platform::PublicKey::create(Type::ecSECPrimeRandom, key.bits);
    }
    return std::nullopt;
}

namespace {

// One pointer per thread, null while no MemoScope is alive, so a memo installed on one thread is
// not seen by another.
thread_local VerificationMemo* activeMemo = nullptr;

// Each input with its length in front, so that no two different input lists hash alike.
Bytes inputsDigest(ByteView signatureAlgorithm,
                   const std::optional<ASN1::ObjectIdentifier>& digestAlgorithm,
                   const PublicKey& key, ByteView message, ByteView signature)
{
    Platform::Hasher hasher(Platform::DigestAlgorithm::sha256);
    const auto feed = [&](ByteView part) {
        // Eight octets, least significant first: a part of 300 octets is preceded by 2C 01 and six
        // zeros. Without the lengths, moving an octet from the end of the message to the start of
        // the signature would leave the hashed stream unchanged.
        std::uint8_t length[8];
        for (int i = 0; i < 8; ++i)
            length[i] =
                static_cast<std::uint8_t>(static_cast<std::uint64_t>(part.size()) >> (8 * i));
        hasher.update(length);
        hasher.update(part);
    };
    feed(signatureAlgorithm);
    // An absent digest is fed as a zero-length part, which differs from any encoded identifier, so
    // the two cases get separate memo entries.
    feed(digestAlgorithm ? ASN1::DER::objectIdentifier(*digestAlgorithm) : Bytes());
    feed(ASN1::DER::objectIdentifier(key.algorithm));
    feed(key.bits);
    feed(message);
    feed(signature);
    return hasher.finish();
}

} // namespace

std::optional<bool> VerificationMemo::find(const Bytes& inputsDigest) const
{
    const auto found = outcomes_.find(inputsDigest);
    if (found == outcomes_.end()) return std::nullopt;
    return found->second;
}

void VerificationMemo::store(Bytes inputsDigest, bool verified)
{
    outcomes_.insert_or_assign(std::move(inputsDigest), verified);
}

// The memo is held by pointer and must outlive the scope. Scopes on a thread must end in reverse
// order of creation, and on the thread that created them, because the destructor writes that
// thread's pointer.
MemoScope::MemoScope(VerificationMemo& memo) : previous_(activeMemo)
{
    activeMemo = &memo;
}

MemoScope::~MemoScope()
{
    activeMemo = previous_;
}

// With a memo installed, the inputs are hashed first and a known outcome is returned without
// touching the key. Otherwise the parts overload does the check and its answer is stored, false as
// well as true, so a failing signature is not tried again either.
bool verifies(ByteView signatureAlgorithm,
              const std::optional<ASN1::ObjectIdentifier>& digestAlgorithm, const PublicKey& key,
              ByteView message, ByteView signature)
{
    const ByteView parts[] = {message};
    if (activeMemo == nullptr)
        return verifies(signatureAlgorithm, digestAlgorithm, key, parts, signature);
    Bytes digest = inputsDigest(signatureAlgorithm, digestAlgorithm, key, message, signature);
    if (const auto known = activeMemo->find(digest)) return *known;
    const bool verified = verifies(signatureAlgorithm, digestAlgorithm, key, parts, signature);
    activeMemo->store(std::move(digest), verified);
    return verified;
}

bool verifies(ByteView signatureAlgorithm,
              const std::optional<ASN1::ObjectIdentifier>& digestAlgorithm, const PublicKey& key,
              std::span<const ByteView> messageParts, ByteView signature)
{
    const auto node = ASN1::parse(signatureAlgorithm);
    if (!node) return false;
    const auto algorithm = secAlgorithm(*node, digestAlgorithm);
    const auto platformKey = secKey(key);
    // Support is asked of the actual key, since a key can be accepted by the platform and still
    // not be usable with the chosen algorithm.
    if (!algorithm || !platformKey || !platformKey->isAlgorithmSupported(*algorithm)) return false;
    if (platformKey->verify(*algorithm, messageParts, signature)) return true;
    // The retry is for EC keys alone, as r||s has no meaning for RSA. The DER form is tried first,
    // so a signature already in that form never reaches the conversion unless it fails.
    if (key.algorithm != oidECPublicKey()) return false;
    const auto der = rawECDSAToDER(signature);
    return der && platformKey->verify(*algorithm, messageParts, *der);
}

Bytes derInteger(ByteView magnitude)
{
    if (magnitude.empty()) return {0x02, 0x00};
    return ASN1::DER::unsignedInteger(magnitude);
}

std::optional<Bytes> rawECDSAToDER(ByteView signature)
{
    if (signature.size() != 64 && signature.size() != 96 && signature.size() != 132) {
        return std::nullopt;
    }
    // ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }
    const std::size_t half = signature.size() / 2;
    // Both halves have equal width, for example 66 octets each out of 132. Each becomes its own
    // INTEGER with leading zeros dropped, so the two encodings may differ in length.
    Bytes body = derInteger(signature.first(half));
    const Bytes s = derInteger(signature.subspan(half));
    body.insert(body.end(), s.begin(), s.end());
    return ASN1::DER::element(ASN1::Identifier::universal(ASN1::UniversalTag::sequence), true,
                              body);
}

std::optional<ASN1::ObjectIdentifier> verifyRawPKCS1(ByteView message, ByteView signature,
                                                     const PublicKey& key)
{
    const ByteView parts[] = {message};
    return verifyRawPKCS1(parts, signature, key);
}

std::optional<ASN1::ObjectIdentifier> verifyRawPKCS1(std::span<const ByteView> messageParts,
                                                     ByteView signature, const PublicKey& key)
{
    const auto platformKey = secKey(key);
    if (!platformKey) return std::nullopt;
    // secKey also accepts EC keys, so the key type has to be checked before an RSA recovery is
    // attempted.
    if (key.algorithm != oidRSAEncryption() && key.algorithm != oidRSASSAPSS()) {
        return std::nullopt;
    }
    // The DigestInfo under the padding names the digest, so the message is hashed once, however
    // large, and never under a digest the signer did not use.
    const auto recovered = platformKey->recoverPKCS1v15(signature);
    if (!recovered) return std::nullopt;
    const auto digestInfo = ASN1::parse(ByteView(*recovered));
    if (!digestInfo || digestInfo->isPrimitive() || digestInfo->children().empty()) {
        return std::nullopt;
    }
    const auto digestAlgorithm = SignedCMS::algorithmOID(digestInfo->children()[0]);
    if (!digestAlgorithm) return std::nullopt;
    const auto candidate = hash(*digestAlgorithm);
    if (!candidate || !platformKey->isAlgorithmSupported(of(pkcs1Algorithms, *candidate))) {
        return std::nullopt;
    }
    const auto digest = SignedCMS::digest(messageParts, *digestAlgorithm);
    if (!digest) return std::nullopt;
    // Exactly the encoding a PKCS #1 v1.5 verifier expects: parameters NULL, nothing more.
    const Bytes expected = ASN1::DER::sequence(
        {ASN1::DER::sequence({ASN1::DER::objectIdentifier(*digestAlgorithm), ASN1::DER::null()}),
         ASN1::DER::octetString(*digest)});
    // Comparing the whole encoding checks the digest, the parameters and the absence of extra
    // octets in one step. A DigestInfo without the NULL parses above and is refused here even when
    // its digest is right.
    if (expected != *recovered) return std::nullopt;
    return digestAlgorithm;
}

Bytes derLength(std::uint64_t length)
{
    return ASN1::DER::lengthOctets(length);
}

} // namespace ZodivevErov::SignerInfoVerifier
