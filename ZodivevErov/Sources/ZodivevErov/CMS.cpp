/*
 * Reads a SignedData into a flat Parsed, then finds the certificate that verifies its first
 * signer. parse walks the ASN.1 tree from the top, collects certificates and hands the first
 * SignerInfo to readSignerInfo, which spreads its fields and attributes over Parsed. boundSigner
 * later needs no tree: uniqueSIDCandidate picks a certificate by identifier, a stated certificate
 * hash must agree, and the signature is checked last. Signed attributes are re-encoded through
 * definite and derSet while reading, because the signature covers the octets of a SET.
 */
#include "ZodivevErov/CMS.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SignerInfoVerifier.hpp"
#include "ZodivevErov/ValidationSupport.hpp"

namespace ZodivevErov::CMS {

namespace {

using ASN1::Identifier;
using ASN1::Node;
namespace UniversalTag = ASN1::UniversalTag;

// SignerIdentifier ::= CHOICE { issuerAndSerialNumber, subjectKeyIdentifier [0] }
void readSignerIdentifier(const Node& sid, Parsed& result)
{
    // The two forms fill different fields, and matchesSID chooses its comparison by which are
    // present. An identifier that fits neither form leaves them all absent, so no certificate
    // matches.
    if (sid.is(Identifier::universal(UniversalTag::sequence)) && sid.isConstructed()) {
        if (sid.children().size() < 2) return;
        const Node& issuer = sid.children()[0];
        const Node& serial = sid.children()[1];
        result.signerIssuer = DistinguishedName::read(issuer);
        result.signerIssuerDER = issuer.encodedBytes();
        if (serial.isPrimitive())
            result.signerSerial = Bytes(serial.content().begin(), serial.content().end());
    } else if (sid.is(Identifier::contextSpecific(0))) {
        result.signerKeyID = SignedCMS::octetStringBytes(sid);
    }
}

// Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF AttributeValue }
// The first value of a well-shaped attribute, with its type.
std::optional<std::pair<ASN1::ObjectIdentifier, const Node*>> firstValue(const Node& attribute)
{
    if (attribute.isPrimitive() || attribute.children().size() < 2) return std::nullopt;
    const auto type = ASN1::decodeObjectIdentifier(attribute.children()[0]);
    const Node& values = attribute.children()[1];
    if (!type || values.isPrimitive() || values.children().empty()) return std::nullopt;
    // The pointer refers into the attribute's own node, so it may be used only while the parsed
    // tree is alive.
    return std::make_pair(*type, &values.children()[0]);
}

void readSignedAttributes(const Node& attributes, Parsed& result)
{
    // On the wire the attributes carry the implicit [0] tag, but CMS signs them under the SET tag,
    // so A0 becomes 31. Both orders are kept because boundSigner may need to try each.
    result.signedAttributes = derSet(attributes.children(), false);
    result.signedAttributesSorted = derSet(attributes.children(), true);
    for (const Node& attribute : attributes.children()) {
        const auto typed = firstValue(attribute);
        if (!typed) continue;
        const auto& [type, value] = *typed;
        // Plain assignment: when an attribute type is repeated, the last readable occurrence
        // decides, here and for the signing time.
        if (type == SignedCMS::oidMessageDigest()) {
            result.messageDigest = SignedCMS::octetStringBytes(*value);
        } else if (type == oidSigningTime()) {
            result.signingTime = SignedCMS::parseASN1Time(*value);
        } else if (type == SignedCMS::oidSigningCertificateV2()) {
            // Assigned without a check, so it replaces a hash taken from an earlier version 1
            // attribute. SHA-256 is the default that ESSCertIDv2 defines.
            result.signingCertificateHash = firstCertID(*value, SignedCMS::oidSHA256());
        } else if (type == SignedCMS::oidSigningCertificate()) {
            // Fills only an empty slot, so a version 2 hash already read stays. The version 1
            // identifier has no algorithm field and is defined as SHA-1.
            if (!result.signingCertificateHash)
                result.signingCertificateHash = firstCertID(*value, SignedCMS::oidSHA1());
        } else if (type == oidRevocationInfoArchival()) {
            auto [ocsps, crls] = parseRevocationInfoArchival(*value);
            // Appended rather than assigned, so repeated attributes add to the lists.
            std::ranges::move(ocsps, std::back_inserter(result.embeddedOCSPs));
            std::ranges::move(crls, std::back_inserter(result.embeddedCRLs));
        }
    }
}

void readUnsignedAttributes(const Node& attributes, Parsed& result)
{
    for (const Node& attribute : attributes.children()) {
        if (attribute.isPrimitive() || attribute.children().size() < 2) continue;
        if (ValidationSupport::childOID(attribute, 0) != oidSignatureTimeStampToken()) continue;
        const Node& values = attribute.children()[1];
        if (values.isPrimitive()) continue;
        // Unlike the signed attributes, where only the first value counts, every value of every
        // matching attribute is collected here.
        for (const Node& token : values.children())
            result.signatureTimeStampTokens.push_back(token.encodedBytes());
    }
}

// SignerInfo ::= SEQUENCE { version, sid, digestAlgorithm, signedAttrs [0] IMPLICIT OPTIONAL,
//     signatureAlgorithm, signature OCTET STRING, unsignedAttrs [1] IMPLICIT OPTIONAL }
void readSignerInfo(const Node& signerInfo, Parsed& result)
{
    const auto& fields = signerInfo.children();
    const std::size_t n = fields.size();
    if (n >= 2) readSignerIdentifier(fields[1], result);
    if (n >= 3) result.digestAlgorithm = SignedCMS::algorithmOID(fields[2]);
    const bool hasSignedAttributes = n >= 4 && fields[3].is(Identifier::contextSpecific(0));
    // The optional signedAttrs shifts what follows by one. With it, the algorithm is field 4, the
    // signature 5 and unsignedAttrs 6; without it they are 3, 4 and 5.
    const std::size_t algorithmIndex = hasSignedAttributes ? 4 : 3;
    // Algorithm and signature are set together or not at all; a SignerInfo cut off between them
    // yields neither.
    if (algorithmIndex + 1 < n) {
        result.signatureAlgorithm = fields[algorithmIndex].encodedBytes();
        result.signature = SignedCMS::octetStringBytes(fields[algorithmIndex + 1]);
    }
    if (algorithmIndex + 2 < n && fields[algorithmIndex + 2].is(Identifier::contextSpecific(1)) &&
        fields[algorithmIndex + 2].isConstructed()) {
        readUnsignedAttributes(fields[algorithmIndex + 2], result);
    }
    if (hasSignedAttributes && fields[3].isConstructed()) readSignedAttributes(fields[3], result);
}

bool verifies(const Parsed& parsed, const SignerInfoVerifier::PublicKey& publicKey,
              std::span<const ByteView> messageParts)
{
    // Precondition: signatureAlgorithm and signature are present, since both are dereferenced
    // unchecked. boundSigner tests them before it calls.
    return SignerInfoVerifier::verifies(*parsed.signatureAlgorithm, parsed.digestAlgorithm,
                                        publicKey, messageParts, *parsed.signature);
}

bool verifies(const Parsed& parsed, const SignerInfoVerifier::PublicKey& publicKey,
              ByteView message)
{
    const ByteView parts[] = {message};
    return verifies(parsed, publicKey, parts);
}

std::vector<LightCertificate> matching(const Parsed& parsed,
                                       const std::vector<LightCertificate>& certificates)
{
    std::vector<LightCertificate> named;
    for (const auto& certificate : certificates)
        if (parsed.matchesSID(certificate)) named.push_back(certificate);
    // Removing copies matters to uniqueSIDCandidate, which counts the result: one certificate
    // embedded twice must count as one candidate, not as an ambiguity.
    return Parsed::deduplicated(named);
}

} // namespace

ZE_ASN1_OID_ACCESSOR(oidSigningTime, 1, 2, 840, 113549, 1, 9, 5)

ZE_ASN1_OID_ACCESSOR(oidSignatureTimeStampToken, 1, 2, 840, 113549, 1, 9, 16, 2, 14)

ZE_ASN1_OID_ACCESSOR(oidRevocationInfoArchival, 1, 2, 840, 113583, 1, 1, 8)

// ContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER, content [0] EXPLICIT SignedData }
// SignedData ::= SEQUENCE { version, digestAlgorithms SET, encapContentInfo,
//     certificates [0] IMPLICIT OPTIONAL, crls [1] IMPLICIT OPTIONAL, signerInfos SET }
std::optional<Parsed> parse(ByteView bytes)
{
    const auto root = ASN1::parse(bytes);
    if (!root || root->isPrimitive() || root->children().size() < 2) return std::nullopt;
    if (ValidationSupport::childOID(*root, 0) != SignedCMS::oidSignedData()) return std::nullopt;
    const Node& wrapper = root->children()[1];
    if (wrapper.isPrimitive() || wrapper.children().empty()) return std::nullopt;
    const Node& signedData = wrapper.children()[0];
    // Four elements are the minimum: version, digestAlgorithms, encapContentInfo and signerInfos,
    // with the two optional fields absent.
    if (signedData.isPrimitive() || signedData.children().size() <= 3) return std::nullopt;

    Parsed result;
    // Points into root, which is destroyed on return, so the signer must be read before this
    // function ends.
    const Node* signerInfos = nullptr;
    for (const Node& element : signedData.children()) {
        if (element.is(Identifier::contextSpecific(0))) {
            if (element.isPrimitive()) continue;
            for (const Node& certificate : element.children())
                if (auto read = LightCertificate::make(certificate))
                    result.certificates.push_back(std::move(*read));
        } else if (element.is(Identifier::universal(UniversalTag::set))) {
            // digestAlgorithms is a SET too; the later signerInfos overwrites it
            signerInfos = &element;
        }
    }
    // A SignedData without signers, as used to carry only certificates, is still a result: its
    // certificates are kept and the signer fields stay absent.
    if (signerInfos == nullptr || signerInfos->isPrimitive() || signerInfos->children().empty() ||
        signerInfos->children()[0].isPrimitive()) {
        return result;
    }
    readSignerInfo(signerInfos->children()[0], result);
    return result;
}

Bytes definite(const Node& node)
{
    // Example: 30 80 04 01 41 00 00 has an indefinite length. Its only child gives 04 01 41, so
    // the result is 30 03 04 01 41.
    const ByteView encoding = node.encoded();
    if (node.isPrimitive()) return Bytes(encoding.begin(), encoding.end());
    // identifier octets: one, or in the high-tag-number form the leading octet followed by
    // octets with the top bit set and a last one without it
    std::size_t identifierLength = 1;
    // Example: in BF 81 01 the low five bits of BF are all ones, 81 has its top bit set and 01
    // ends the tag, so identifierLength becomes 3 and the length octet is at index 3.
    if ((encoding[0] & 0x1F) == 0x1F) {
        while (identifierLength < encoding.size() && (encoding[identifierLength] & 0x80) != 0)
            ++identifierLength;
        ++identifierLength;
    }
    // a definite length is trusted and its children are not revisited
    if (identifierLength >= encoding.size() || encoding[identifierLength] != 0x80)
        return Bytes(encoding.begin(), encoding.end());
    // Children are converted first, since a nested indefinite length changes their size and the
    // parent's length can only be computed from the converted content.
    Bytes content;
    for (const Node& child : node.children()) {
        const Bytes part = definite(child);
        content.insert(content.end(), part.begin(), part.end());
    }
    // The identifier octets are copied unchanged, which keeps the tag, its class and the
    // constructed bit.
    Bytes result(encoding.begin(),
                 encoding.begin() + static_cast<std::ptrdiff_t>(identifierLength));
    const Bytes length = SignerInfoVerifier::derLength(content.size());
    result.insert(result.end(), length.begin(), length.end());
    result.insert(result.end(), content.begin(), content.end());
    return result;
}

Bytes derSet(const std::vector<Node>& nodes, bool sorted)
{
    std::vector<Bytes> encodings;
    encodings.reserve(nodes.size());
    for (const Node& node : nodes)
        encodings.push_back(definite(node));
    // unsigned octet order, a proper prefix first: the order of std::vector<std::uint8_t>
    if (sorted) return ASN1::DER::setOf(std::move(encodings));
    // Keeps the given order, which DER would not allow for a SET OF, to reproduce what a signer
    // may have hashed without sorting.
    return ASN1::DER::constructed(Identifier::universal(UniversalTag::set), encodings);
}

// SigningCertificate ::= SEQUENCE { certs SEQUENCE OF ESSCertID, policies OPTIONAL }
// ESSCertIDv2 ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier DEFAULT sha256,
//     certHash OCTET STRING, issuerSerial OPTIONAL }
std::optional<CertificateHash> firstCertID(const Node& value,
                                           const ASN1::ObjectIdentifier& defaultAlgorithm)
{
    if (value.isPrimitive() || value.children().empty()) return std::nullopt;
    const Node& certs = value.children()[0];
    if (certs.isPrimitive() || certs.children().empty()) return std::nullopt;
    const Node& certID = certs.children()[0];
    if (certID.isPrimitive()) return std::nullopt;
    ASN1::ObjectIdentifier algorithm = defaultAlgorithm;
    // Relies on field order: a stated algorithm comes before the hash, and the loop returns at the
    // first OCTET STRING. The later issuerSerial, also a SEQUENCE, is therefore not mistaken for
    // an algorithm.
    for (const Node& element : certID.children()) {
        if (element.is(Identifier::universal(UniversalTag::sequence)) && element.isConstructed()) {
            if (const auto stated = SignedCMS::algorithmOID(element)) algorithm = *stated;
        } else if (element.is(Identifier::universal(UniversalTag::octetString))) {
            return CertificateHash{algorithm, SignedCMS::octetStringBytes(element)};
        }
    }
    return std::nullopt;
}

// RevocationInfoArchival ::= SEQUENCE { crl [0] EXPLICIT SEQUENCE OF CRLs OPTIONAL,
//     ocsp [1] EXPLICIT SEQUENCE OF OCSPResponse OPTIONAL, otherRevInfo [2] ... OPTIONAL }
std::pair<std::vector<OfflineValidation::ParsedOCSP>, std::vector<OfflineValidation::ParsedCRL>>
parseRevocationInfoArchival(const Node& value)
{
    std::vector<OfflineValidation::ParsedOCSP> ocsps;
    std::vector<OfflineValidation::ParsedCRL> crls;
    for (const Node& element : value.children()) {
        if (element.isPrimitive() || element.children().empty()) continue;
        // The [0] and [1] tags are explicit, so the entries sit one level deeper, inside the
        // single SEQUENCE OF that the tag wraps.
        const Node& list = element.children()[0];
        if (list.isPrimitive()) continue;
        if (element.is(Identifier::contextSpecific(0))) {
            for (const Node& crl : list.children())
                if (auto read = OfflineValidation::ParsedCRL::parse(crl.encoded()))
                    crls.push_back(std::move(*read));
        } else if (element.is(Identifier::contextSpecific(1))) {
            for (const Node& response : list.children())
                if (auto read = OfflineValidation::ParsedOCSP::parse(response.encoded()))
                    ocsps.push_back(std::move(*read));
        }
    }
    return {std::move(ocsps), std::move(crls)};
}

std::optional<LightCertificate>
Parsed::boundSigner(std::optional<ByteView> directSignedContent,
                    const std::vector<LightCertificate>& extraCerts) const
{
    if (!directSignedContent) return boundSigner(std::nullopt, extraCerts);
    // The array must outlive the call, because the span passed on only refers to it. Spelling out
    // the optional span selects the overload that takes parts.
    const ByteView parts[] = {*directSignedContent};
    return boundSigner(std::optional<std::span<const ByteView>>(parts), extraCerts);
}

std::optional<LightCertificate>
Parsed::boundSigner(std::optional<std::span<const ByteView>> directSignedContentParts,
                    const std::vector<LightCertificate>& extraCerts) const
{
    auto candidate = uniqueSIDCandidate(extraCerts);
    if (!candidate) return std::nullopt;
    if (signingCertificateHash) {
        const auto hash = SignedCMS::digest(candidate->der, signingCertificateHash->algorithm);
        // A stated hash is binding: an algorithm that cannot be computed rejects the candidate
        // just as a differing hash does.
        if (!hash || *hash != signingCertificateHash->hash) return std::nullopt;
    }
    if (!signature || !signatureAlgorithm || !candidate->publicKey) return std::nullopt;
    const auto& key = *candidate->publicKey;
    // With signed attributes present, the direct content is not tried, even if both checks fail.
    // Success covers only the attributes; messageDigest is not compared with the content here.
    if (signedAttributes) {
        if (verifies(*this, key, *signedAttributes)) return candidate;
        // The sorted form is tried only when its octets differ, since verifying identical octets
        // again would give the same answer.
        if (signedAttributesSorted && *signedAttributesSorted != *signedAttributes &&
            verifies(*this, key, *signedAttributesSorted)) {
            return candidate;
        }
        return std::nullopt;
    }
    if (directSignedContentParts && verifies(*this, key, *directSignedContentParts))
        return candidate;
    return std::nullopt;
}

std::optional<LightCertificate>
Parsed::uniqueSIDCandidate(const std::vector<LightCertificate>& extraCerts) const
{
    const auto own = matching(*this, certificates);
    if (own.size() == 1) return own.front();
    // Several different matches among the CMS's own certificates end the search here; extraCerts
    // is consulted only when there was no match at all.
    if (!own.empty()) return std::nullopt;
    const auto extra = matching(*this, extraCerts);
    if (extra.size() == 1) return extra.front();
    return std::nullopt;
}

bool Parsed::matchesSID(const LightCertificate& certificate) const
{
    // A key identifier decides alone: a certificate without one does not match, and issuer and
    // serial are not used as a fallback.
    if (signerKeyID) {
        return certificate.subjectKeyIdentifier &&
               *certificate.subjectKeyIdentifier == *signerKeyID;
    }
    // A serial is unique only within its issuer, so the serial and at least one form of the issuer
    // name are required.
    if (!signerSerial || (!signerIssuer && !signerIssuerDER)) return false;
    if (!ValidationSupport::sameSerial(*signerSerial, certificate.serial)) return false;
    return ValidationSupport::sameName(certificate.issuer, certificate.issuerDER, signerIssuer,
                                       signerIssuerDER ? ByteView(*signerIssuerDER) : ByteView());
}

std::vector<LightCertificate>
Parsed::deduplicated(const std::vector<LightCertificate>& certificates)
{
    std::vector<LightCertificate> kept;
    std::set<std::string> seen;
    // insert reports true only for a fingerprint not seen before, so the first copy stays and the
    // order is preserved.
    for (const auto& certificate : certificates)
        if (seen.insert(certificate.sha256Hex).second) kept.push_back(certificate);
    return kept;
}

} // namespace ZodivevErov::CMS
