// The checks a returned CMS passes before it is embedded: stricter than the reader, and
// throwing where the reader answers absent.
#include <algorithm>
#include <string>

#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SigningError.hpp"
#include "ZodivevErov/ValidationSupport.hpp"

namespace ZodivevErov::SignedCMS {

namespace {

using ASN1::Identifier;
using ASN1::Node;
using ValidationSupport::childOID;
namespace UniversalTag = ASN1::UniversalTag;

// Every refusal of a returned seal names what failed after this common opening, so that the user
// learns nothing was written.
[[noreturn]] void refuse(const std::string& reason)
{
    // Never returns, which is what lets callers dereference an optional or index a child list
    // right after the check that guards it.
    throw SigningError::pdf("signature does not match this document, nothing embedded: " + reason);
}

// Digests and content types are kept as lists rather than single slots, so a repeated attribute
// stays visible. The collector does not judge the counts; requireSignedAttributes does.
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
    // Attributes of types not handled below need only the right shape: an identifier and a
    // constructed SET. Their values are not looked at.
    for (const Node& attribute : attributes.children()) {
        if (attribute.isPrimitive() || attribute.children().size() != 2)
            refuse("malformed signed attribute");
        const auto type = childOID(attribute, 0);
        const Node& values = attribute.children()[1];
        if (!type || !values.is(Identifier::universal(UniversalTag::set)) || values.isPrimitive())
            refuse("malformed signed attribute");
        if (*type == oidMessageDigest()) {
            // Exactly one value is required, so an empty SET or a SET of two is refused here, and
            // the size test must come before the first child is indexed.
            if (values.children().size() != 1 ||
                !values.children()[0].is(Identifier::universal(UniversalTag::octetString))) {
                refuse("invalid message digest attribute");
            }
            collected.messageDigests.push_back(octetStringBytes(values.children()[0]));
        } else if (*type == oidContentType()) {
            const auto contentType =
                values.children().size() == 1 ? childOID(values, 0) : std::nullopt;
            if (!contentType) refuse("invalid content type attribute");
            collected.contentTypes.push_back(*contentType);
        } else if (*type == oidSigningCertificateV2() || *type == oidSigningCertificate()) {
            // Both versions of the attribute share one counter, so a signer carrying one of each
            // arrives at 2 and is refused by the caller, while a signer with neither stays at 0
            // and passes.
            ++collected.signingCertificates;
            if (!cmsHasCertificateHash) {
                const auto parsed = CMS::parse(cms);
                cmsHasCertificateHash = parsed && parsed->signingCertificateHash;
            }
            // The certificate hash is asked of the parsed CMS as a whole, not of this attribute's
            // node. A CMS that does not parse counts as having none, so the attribute is refused.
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
    // The encapsulated content sits at index 2, after the version and the digest algorithms. The
    // signer infos are taken from the end because optional certificates and CRLs may stand between
    // the two: with certificates only there are 5 elements, and the signers are at index 4.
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
    // With signed attributes present, a SignerInfo has at least six fields: version, signer
    // identifier, digest algorithm, the [0] attributes, signature algorithm and signature. Without
    // them, index 3 holds the signature algorithm and the tag test fails.
    if (fields.size() < 6 || !fields[3].is(Identifier::contextSpecific(0)) ||
        fields[3].isPrimitive()) {
        refuse("missing signed attributes");
    }
    const auto contentType = childOID(encapsulated, 0);
    if (!contentType) refuse("missing content type");

    const CollectedAttributes collected = collectSignedAttributes(fields[3], cms);
    // The size tests come first so that index 0 exists when the content types are compared. The
    // signed content type must equal the one the encapsulated content declares, which ties the
    // signer's attributes to this content.
    if (collected.messageDigests.size() != 1 || collected.contentTypes.size() != 1 ||
        collected.contentTypes[0] != *contentType || collected.signingCertificates > 1) {
        refuse("ambiguous or missing signed attributes");
    }

    const auto& children = encapsulated.children();
    if (facts.isTimeStampToken) {
        const bool signsTSTInfo = [&] {
            if (children.size() != 2 || children[1].isPrimitive() || children[1].children().empty())
                return false;
            // requireCovers has checked only the imprint's digest for a time stamp. The digest the
            // token itself is signed with can be a different one, so it is held to the same set
            // here.
            if (!facts.digestAlgorithm || !sealDigests().contains(*facts.digestAlgorithm))
                return false;
            const auto tstInfoDigest =
                digest(octetStringBytes(children[1].children()[0]), *facts.digestAlgorithm);
            return tstInfoDigest && *tstInfoDigest == collected.messageDigests[0];
        }();
        if (!signsTSTInfo) refuse("the time stamp signature covers different timestamp content");
        return;
    }
    // A lone child means the content type stands without any content, which is what makes the
    // signature detached.
    if (*contentType != oidData() || children.size() != 1)
        refuse("the signature must be detached CMS data");
}

} // namespace

const std::set<ASN1::ObjectIdentifier>& sealDigests()
{
    // SHA-1 and SHA-224 are left out, although SignerInfoVerifier::hash recognises both, so they
    // are refused for a new seal.
    static const std::set<ASN1::ObjectIdentifier> digests{oidSHA256(), oidSHA384(), oidSHA512()};
    return digests;
}

// Runs from the outside in: the facts must read, the kind must match, the digest must be allowed
// and equal that of `content`, the signer must be bound, and last the strict structure must hold.
// The facts are returned only when every step has passed; any failure leaves through refuse.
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
