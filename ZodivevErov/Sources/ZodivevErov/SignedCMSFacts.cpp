#include <algorithm>
#include <string>

#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SigningError.hpp"

namespace ZodivevErov::SignedCMS {

namespace {

using ASN1::Identifier;
using ASN1::Node;
namespace UniversalTag = ASN1::UniversalTag;

std::optional<ASN1::ObjectIdentifier> oidOf(const Node* node)
{
    if (node == nullptr) return std::nullopt;
    return ASN1::decodeObjectIdentifier(*node);
}

// ContentInfo ::= SEQUENCE { contentType, content [0] EXPLICIT SignedData }
// The SignedData of a ContentInfo of type id-signedData, not looked into; the wrapper's tag is
// not examined.
const Node* signedDataOf(const Node& root)
{
    if (root.isPrimitive() || root.children().size() < 2) return nullptr;
    if (oidOf(root.child(0)) != oidSignedData()) return nullptr;
    const Node& wrapper = root.children()[1];
    if (wrapper.isPrimitive() || wrapper.children().empty()) return nullptr;
    return &wrapper.children()[0];
}

// TSTInfo ::= SEQUENCE { version, policy, messageImprint SEQUENCE { hashAlgorithm,
//     hashedMessage OCTET STRING }, serialNumber, genTime GeneralizedTime, ... }
void readTimeStampContent(const Node& encapsulated, Facts& facts)
{
    facts.isTimeStampToken = true;
    if (encapsulated.children().size() < 2) return;
    const Node& explicitContent = encapsulated.children()[1];
    if (explicitContent.isPrimitive() || explicitContent.children().empty()) return;
    Bytes octets = octetStringBytes(explicitContent.children()[0]);
    const auto tstInfo = ASN1::parse(octets);
    if (!tstInfo || tstInfo->isPrimitive()) return;
    facts.tstInfoBytes = std::move(octets);
    const auto& fields = tstInfo->children();
    if (fields.size() >= 3 && fields[2].isConstructed() && fields[2].children().size() >= 2) {
        facts.imprintAlgorithm = algorithmOID(fields[2].children()[0]);
        facts.imprint = octetStringBytes(fields[2].children()[1]);
    }
    if (fields.size() >= 5) facts.genTime = parseASN1Time(fields[4]);
}

// EncapsulatedContentInfo ::= SEQUENCE { eContentType, eContent [0] EXPLICIT OCTET STRING
//     OPTIONAL }
void readEncapsulatedContent(const Node& encapsulated, Facts& facts)
{
    if (encapsulated.isPrimitive() || encapsulated.children().empty()) return;
    const auto type = oidOf(encapsulated.child(0));
    if (type == oidTSTInfo()) {
        readTimeStampContent(encapsulated, facts);
    } else if (type == oidData() && encapsulated.children().size() >= 2) {
        const Node& explicitContent = encapsulated.children()[1];
        if (explicitContent.isConstructed() && !explicitContent.children().empty())
            facts.encapDataContent = octetStringBytes(explicitContent.children()[0]);
    }
}

void readSignerInfo(const Node& signedData, Facts& facts)
{
    const auto& elements = signedData.children();
    const auto set = std::find_if(elements.rbegin(), elements.rend(), [](const Node& element) {
        return element.is(Identifier::universal(UniversalTag::set));
    });
    if (set == elements.rend() || set->isPrimitive() || set->children().empty()) return;
    const Node& signerInfo = set->children()[0];
    if (signerInfo.isPrimitive()) return;
    const auto& fields = signerInfo.children();
    if (fields.size() >= 3) facts.digestAlgorithm = algorithmOID(fields[2]);
    if (fields.size() < 4 || !fields[3].is(Identifier::contextSpecific(0)) ||
        fields[3].isPrimitive()) {
        return;
    }
    for (const Node& attribute : fields[3].children()) {
        if (attribute.isPrimitive() || attribute.children().size() < 2) continue;
        const auto type = oidOf(attribute.child(0));
        if (!type) continue;
        const Node& values = attribute.children()[1];
        if (*type == oidSigningCertificateV2()) {
            facts.hasSigningCertificateV2 = true;
        } else if (*type == oidMessageDigest() && values.isConstructed() &&
                   !values.children().empty()) {
            facts.messageDigest = octetStringBytes(values.children()[0]);
        }
    }
}

// Signer binding when the digest alone cannot decide: true when the signer binds, false when the
// certificate the signer identifier names is there but does not verify, absent otherwise.
std::optional<bool> bindingVerdict(ByteView bytes, ByteView directContent,
                                   const std::vector<CMS::LightCertificate>& extraCerts,
                                   bool requireNoSignedAttributes)
{
    const auto parsed = CMS::parse(bytes);
    if (!parsed) return std::nullopt;
    if (requireNoSignedAttributes && parsed->signedAttributes) return std::nullopt;
    if (parsed->boundSigner(directContent, extraCerts)) return true;
    if (parsed->uniqueSIDCandidate(extraCerts)) return false;
    return std::nullopt;
}

// Every refusal of a returned seal names what failed after this common opening, so that the user
// learns nothing was written.
[[noreturn]] void refuse(const std::string& reason)
{
    throw SigningError::pdf("signature does not match this document, nothing embedded: " + reason);
}

struct CollectedAttributes {
    std::vector<Bytes> messageDigests;
    std::vector<ASN1::ObjectIdentifier> contentTypes;
    int signingCertificates = 0;
};

// Attribute ::= SEQUENCE { attrType, attrValues SET OF AttributeValue }, each checked strictly.
CollectedAttributes collectSignedAttributes(const Node& attributes, ByteView cms)
{
    CollectedAttributes collected;
    std::optional<bool> cmsHasCertificateHash; // parsed once, on the first ESS attribute
    for (const Node& attribute : attributes.children()) {
        if (attribute.isPrimitive() || attribute.children().size() != 2)
            refuse("malformed signed attribute");
        const auto type = oidOf(attribute.child(0));
        const Node& values = attribute.children()[1];
        if (!type || !values.is(Identifier::universal(UniversalTag::set)) || values.isPrimitive())
            refuse("malformed signed attribute");
        if (*type == oidMessageDigest()) {
            if (values.children().size() != 1 ||
                !values.children()[0].is(Identifier::universal(UniversalTag::octetString))) {
                refuse("invalid message digest attribute");
            }
            collected.messageDigests.push_back(octetStringBytes(values.children()[0]));
        } else if (*type == oidContentType()) {
            const auto contentType =
                values.children().size() == 1 ? oidOf(&values.children()[0]) : std::nullopt;
            if (!contentType) refuse("invalid content type attribute");
            collected.contentTypes.push_back(*contentType);
        } else if (*type == oidSigningCertificateV2() || *type == oidSigningCertificate()) {
            ++collected.signingCertificates;
            if (!cmsHasCertificateHash) {
                const auto parsed = CMS::parse(cms);
                cmsHasCertificateHash = parsed && parsed->signingCertificateHash;
            }
            if (values.children().size() != 1 || !*cmsHasCertificateHash)
                refuse("invalid signing certificate attribute");
        }
    }
    return collected;
}

// The strict structure of a returned seal: one SignerInfo with unambiguous signed attributes,
// and a detached id-data signature or a TSTInfo whose digest the token signs.
void requireSignedAttributes(ByteView bytes, const Facts& facts)
{
    const ByteView cms = trimmedToOuterLength(bytes);
    const auto root = ASN1::parse(cms);
    if (!root || root->isPrimitive() || root->children().size() < 2) refuse("invalid SignedData");
    const Node& wrapper = root->children()[1];
    if (wrapper.isPrimitive() || wrapper.children().empty() ||
        wrapper.children()[0].isPrimitive()) {
        refuse("invalid SignedData");
    }
    const Node& signedData = wrapper.children()[0];
    const auto& elements = signedData.children();
    if (elements.size() < 4 || elements[2].isPrimitive() ||
        !elements.back().is(Identifier::universal(UniversalTag::set)) ||
        elements.back().isPrimitive()) {
        refuse("invalid SignedData fields");
    }
    const Node& encapsulated = elements[2];
    const Node& signerInfos = elements.back();
    if (signerInfos.children().size() != 1 || signerInfos.children()[0].isPrimitive())
        refuse("the CMS must contain one signer");
    const auto& fields = signerInfos.children()[0].children();
    if (fields.size() < 6 || !fields[3].is(Identifier::contextSpecific(0)) ||
        fields[3].isPrimitive()) {
        refuse("missing signed attributes");
    }
    const auto contentType = oidOf(encapsulated.child(0));
    if (!contentType) refuse("missing content type");

    const CollectedAttributes collected = collectSignedAttributes(fields[3], cms);
    if (collected.messageDigests.size() != 1 || collected.contentTypes.size() != 1 ||
        collected.contentTypes[0] != *contentType || collected.signingCertificates > 1) {
        refuse("ambiguous or missing signed attributes");
    }

    const auto& children = encapsulated.children();
    if (facts.isTimeStampToken) {
        const bool signsTSTInfo = [&] {
            if (children.size() != 2 || children[1].isPrimitive() || children[1].children().empty())
                return false;
            if (!facts.digestAlgorithm || !sealDigests().contains(*facts.digestAlgorithm))
                return false;
            const auto tstInfoDigest =
                digest(octetStringBytes(children[1].children()[0]), *facts.digestAlgorithm);
            return tstInfoDigest && *tstInfoDigest == collected.messageDigests[0];
        }();
        if (!signsTSTInfo) refuse("the time stamp signature covers different timestamp content");
        return;
    }
    if (*contentType != oidData() || children.size() != 1)
        refuse("the signature must be detached CMS data");
}

} // namespace

ZE_ASN1_OID_ACCESSOR(oidSignedData, 1, 2, 840, 113549, 1, 7, 2)

ZE_ASN1_OID_ACCESSOR(oidData, 1, 2, 840, 113549, 1, 7, 1)

ZE_ASN1_OID_ACCESSOR(oidTSTInfo, 1, 2, 840, 113549, 1, 9, 16, 1, 4)

ZE_ASN1_OID_ACCESSOR(oidContentType, 1, 2, 840, 113549, 1, 9, 3)

ZE_ASN1_OID_ACCESSOR(oidMessageDigest, 1, 2, 840, 113549, 1, 9, 4)

ZE_ASN1_OID_ACCESSOR(oidSigningCertificate, 1, 2, 840, 113549, 1, 9, 16, 2, 12)

ZE_ASN1_OID_ACCESSOR(oidSigningCertificateV2, 1, 2, 840, 113549, 1, 9, 16, 2, 47)

const std::set<ASN1::ObjectIdentifier>& sealDigests()
{
    static const std::set<ASN1::ObjectIdentifier> digests{oidSHA256(), oidSHA384(), oidSHA512()};
    return digests;
}

// SignedData ::= SEQUENCE { version, digestAlgorithms, encapContentInfo, certificates [0]
//     OPTIONAL, crls [1] OPTIONAL, signerInfos SET OF SignerInfo }
std::optional<Facts> facts(ByteView bytes)
{
    const auto root = ASN1::parse(trimmedToOuterLength(bytes));
    if (!root) return std::nullopt;
    const Node* signedData = signedDataOf(*root);
    if (signedData == nullptr || signedData->isPrimitive() || signedData->children().size() < 4)
        return std::nullopt;
    Facts result;
    readEncapsulatedContent(signedData->children()[2], result);
    readSignerInfo(*signedData, result);
    return result;
}

std::optional<bool> covers(ByteView bytes, ByteView content, std::string_view subFilter,
                           const std::vector<CMS::LightCertificate>& extraCerts)
{
    const auto read = facts(bytes);
    if (!read) return std::nullopt;
    if (read->isTimeStampToken) {
        if (!read->imprint || !read->imprintAlgorithm || !read->tstInfoBytes ||
            !read->messageDigest || !read->digestAlgorithm) {
            return std::nullopt;
        }
        const auto contentDigest = digest(content, *read->imprintAlgorithm);
        const auto tstInfoDigest = digest(*read->tstInfoBytes, *read->digestAlgorithm);
        if (!contentDigest || !tstInfoDigest) return std::nullopt;
        if (*contentDigest != *read->imprint) return false;
        return *tstInfoDigest == *read->messageDigest;
    }
    // adbe.pkcs7.sha1: the SignedData carries the SHA-1 of the document and signs that
    if (const auto& embedded = read->encapDataContent;
        embedded && (subFilter == "adbe.pkcs7.sha1" || embedded->size() == 20)) {
        if (digest(content, oidSHA1()) != *embedded) return false;
        if (read->messageDigest && read->digestAlgorithm) {
            if (const auto embeddedDigest = digest(*embedded, *read->digestAlgorithm))
                return *embeddedDigest == *read->messageDigest;
        }
        return bindingVerdict(bytes, *embedded, extraCerts, false);
    }
    if (read->messageDigest) {
        if (!read->digestAlgorithm) return std::nullopt;
        const auto contentDigest = digest(content, *read->digestAlgorithm);
        if (!contentDigest) return std::nullopt;
        return *contentDigest == *read->messageDigest;
    }
    return bindingVerdict(bytes, content, extraCerts, true);
}

std::optional<VerifiedTimeStamp> verifyTimeStampToken(ByteView token, ByteView expectedImprintData)
{
    const ByteView cut = trimmedToOuterLength(token);
    const auto read = facts(cut);
    if (!read || !read->isTimeStampToken || !read->genTime) return std::nullopt;
    if (covers(cut, expectedImprintData, "", {}) != true) return std::nullopt;
    const auto parsed = CMS::parse(cut);
    if (!parsed) return std::nullopt;
    auto signer = parsed->boundSigner(std::nullopt, {});
    if (!signer) return std::nullopt;
    return VerifiedTimeStamp{*read->genTime, std::move(*signer), parsed->certificates};
}

Facts requireCovers(ByteView cms, ByteView content, SealKind kind)
{
    const auto read = facts(cms);
    if (!read) refuse("the returned CMS could not be read");
    if (kind == SealKind::documentTimestamp) {
        if (!read->isTimeStampToken || !read->imprint || !read->imprintAlgorithm)
            refuse("the returned time stamp carries no usable message imprint");
        if (!sealDigests().contains(*read->imprintAlgorithm)) {
            refuse("the returned time stamp uses digest " + name(read->imprintAlgorithm) +
                   ", which a new time stamp may not use");
        }
        const auto contentDigest = digest(content, *read->imprintAlgorithm);
        if (!contentDigest || *contentDigest != *read->imprint)
            refuse("the returned time stamp covers different content");
    } else {
        if (read->isTimeStampToken) refuse("a time stamp came back where a signature was expected");
        if (!read->messageDigest || !read->digestAlgorithm)
            refuse("the returned CMS carries no usable message digest");
        if (!sealDigests().contains(*read->digestAlgorithm)) {
            refuse("the returned CMS uses digest " + name(read->digestAlgorithm) +
                   ", which a new signature may not use");
        }
        const auto contentDigest = digest(content, *read->digestAlgorithm);
        if (!contentDigest || *contentDigest != *read->messageDigest)
            refuse("the returned CMS signs different content");
    }
    const auto parsed = CMS::parse(trimmedToOuterLength(cms));
    if (!parsed || !parsed->boundSigner(std::nullopt, {}))
        refuse("the CMS signature or signer certificate binding is invalid");
    requireSignedAttributes(cms, *read);
    return *read;
}

} // namespace ZodivevErov::SignedCMS
