/*
 * Reads what a CMS SignedData states about itself and decides whether it covers given content.
 * facts walks the ASN.1 tree and only collects statements; coverage compares them with freshly
 * computed digests and turns to bindingVerdict, which needs the signer, when digests cannot settle
 * it. The answer has three values, and an absent one means undecided, so callers must not read it
 * as a mismatch. verifyTimeStampToken adds signer binding on top, because matching digests alone
 * do not prove who signed.
 */
#include <algorithm>
#include <string>

#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SubFilter.hpp"
#include "ZodivevErov/ValidationSupport.hpp"

namespace ZodivevErov::SignedCMS {

namespace {

using ASN1::Identifier;
using ASN1::Node;
using ValidationSupport::childOID;
namespace UniversalTag = ASN1::UniversalTag;

// ContentInfo ::= SEQUENCE { contentType, content [0] EXPLICIT SignedData }
// The SignedData of a ContentInfo of type id-signedData, not looked into; the wrapper's tag is
// not examined.
const Node* signedDataOf(const Node& root)
{
    if (root.isPrimitive() || root.children().size() < 2) return nullptr;
    if (childOID(root, 0) != oidSignedData()) return nullptr;
    const Node& wrapper = root.children()[1];
    if (wrapper.isPrimitive() || wrapper.children().empty()) return nullptr;
    // Points into the tree of root, so root has to stay alive while the result is used.
    return &wrapper.children()[0];
}

// TSTInfo ::= SEQUENCE { version, policy, messageImprint SEQUENCE { hashAlgorithm,
//     hashedMessage OCTET STRING }, serialNumber, genTime GeneralizedTime, ... }
void readTimeStampContent(const Node& encapsulated, Facts& facts)
{
    // Set before the token's content is examined, so a damaged token is still known as one and
    // coverage answers undecided instead of treating it as an ordinary signature.
    facts.isTimeStampToken = true;
    if (encapsulated.children().size() < 2) return;
    const Node& explicitContent = encapsulated.children()[1];
    if (explicitContent.isPrimitive() || explicitContent.children().empty()) return;
    // The TSTInfo is DER wrapped in an octet string, so its octets need a parse of their own.
    Bytes octets = octetStringBytes(explicitContent.children()[0]);
    const auto tstInfo = ASN1::parse(octets);
    if (!tstInfo || tstInfo->isPrimitive()) return;
    facts.tstInfoBytes = std::move(octets);
    const auto& fields = tstInfo->children();
    // An unusable imprint does not end the reading: genTime is still taken, and coverage later
    // finds the imprint missing.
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
    const auto type = childOID(encapsulated, 0);
    // A type that does not decode matches neither branch and leaves the facts as they were.
    if (type == oidTSTInfo()) {
        readTimeStampContent(encapsulated, facts);
    } else if (type == oidData() && encapsulated.children().size() >= 2) {
        // A detached signature has no second element, so encapDataContent stays absent; coverage
        // uses that to tell it from a CMS that carries the document's SHA-1.
        const Node& explicitContent = encapsulated.children()[1];
        if (explicitContent.isConstructed() && !explicitContent.children().empty())
            facts.encapDataContent = octetStringBytes(explicitContent.children()[0]);
    }
}

void readSignerInfo(const Node& signedData, Facts& facts)
{
    const auto& elements = signedData.children();
    // Searches from the end because digestAlgorithms near the front is a SET too; a forward search
    // would take that for the signer infos.
    const auto set = std::find_if(elements.rbegin(), elements.rend(), [](const Node& element) {
        return element.is(Identifier::universal(UniversalTag::set));
    });
    if (set == elements.rend() || set->isPrimitive() || set->children().empty()) return;
    const Node& signerInfo = set->children()[0];
    if (signerInfo.isPrimitive()) return;
    const auto& fields = signerInfo.children();
    if (fields.size() >= 3) facts.digestAlgorithm = algorithmOID(fields[2]);
    // Signed attributes, if there are any, follow version, signer identifier and digest algorithm,
    // hence index 3. Without them messageDigest stays absent, which later sends coverage to the
    // signature itself.
    if (fields.size() < 4 || !fields[3].is(Identifier::contextSpecific(0)) ||
        fields[3].isPrimitive()) {
        return;
    }
    for (const Node& attribute : fields[3].children()) {
        if (attribute.isPrimitive() || attribute.children().size() < 2) continue;
        const auto type = childOID(attribute, 0);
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

// Signer binding when the digest alone cannot decide: covered with the signer when it binds, not
// covered when the certificate the signer identifier names is there but does not verify,
// undecided otherwise.
Coverage bindingVerdict(ByteView bytes, std::span<const ByteView> directContent,
                        const std::vector<CMS::LightCertificate>& extraCerts,
                        bool requireNoSignedAttributes)
{
    const auto parsed = CMS::parse(bytes);
    if (!parsed) return {};
    // With signed attributes the signature is made over the attributes, not the content. If they
    // hold no message digest, nothing links them to the content and the question stays open.
    if (requireNoSignedAttributes && parsed->signedAttributes) return {};
    if (auto signer = parsed->boundSigner(std::optional(directContent), extraCerts))
        return {true, std::move(signer)};
    if (parsed->uniqueSIDCandidate(extraCerts)) return {false, std::nullopt};
    return {};
}

} // namespace

ZE_ASN1_OID_ACCESSOR(oidSignedData, 1, 2, 840, 113549, 1, 7, 2)

ZE_ASN1_OID_ACCESSOR(oidData, 1, 2, 840, 113549, 1, 7, 1)

ZE_ASN1_OID_ACCESSOR(oidTSTInfo, 1, 2, 840, 113549, 1, 9, 16, 1, 4)

ZE_ASN1_OID_ACCESSOR(oidContentType, 1, 2, 840, 113549, 1, 9, 3)

ZE_ASN1_OID_ACCESSOR(oidMessageDigest, 1, 2, 840, 113549, 1, 9, 4)

ZE_ASN1_OID_ACCESSOR(oidSigningCertificate, 1, 2, 840, 113549, 1, 9, 16, 2, 12)

ZE_ASN1_OID_ACCESSOR(oidSigningCertificateV2, 1, 2, 840, 113549, 1, 9, 16, 2, 47)

// SignedData ::= SEQUENCE { version, digestAlgorithms, encapContentInfo, certificates [0]
//     OPTIONAL, crls [1] OPTIONAL, signerInfos SET OF SignerInfo }
std::optional<Facts> facts(ByteView bytes)
{
    // Trimmed first because a PDF /Contents value is padded with zeros after the object.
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
    const ByteView parts[] = {content};
    return coverage(bytes, parts, subFilter, extraCerts).covered;
}

Coverage coverage(ByteView bytes, std::span<const ByteView> content, std::string_view subFilter,
                  const std::vector<CMS::LightCertificate>& extraCerts)
{
    const auto read = facts(bytes);
    if (!read) return {};
    // Turns a digest that could not be computed into undecided; only two digests that exist and
    // differ count as a mismatch.
    const auto compared = [](const std::optional<Bytes>& computed, const Bytes& stated) {
        return computed ? Coverage{*computed == stated, std::nullopt} : Coverage{};
    };
    // A token needs two links: the content must hash to the imprint, and the TSTInfo holding that
    // imprint must hash to the signed messageDigest. If a part of either is missing, the answer is
    // undecided.
    if (read->isTimeStampToken) {
        if (!read->imprint || !read->imprintAlgorithm || !read->tstInfoBytes ||
            !read->messageDigest || !read->digestAlgorithm) {
            return {};
        }
        const auto contentDigest = digest(content, *read->imprintAlgorithm);
        const auto tstInfoDigest = digest(*read->tstInfoBytes, *read->digestAlgorithm);
        if (!contentDigest || !tstInfoDigest) return {};
        if (*contentDigest != *read->imprint) return {false, std::nullopt};
        return compared(tstInfoDigest, *read->messageDigest);
    }
    // adbe.pkcs7.sha1: the SignedData carries the SHA-1 of the document and signs that
    if (const auto& embedded = read->encapDataContent;
        embedded && (subFilter == SubFilter::pkcs7SHA1 || embedded->size() == 20)) {
        // Twenty bytes is the length of a SHA-1 digest, so embedded content of that size comes
        // here under any sub-filter. Content of 32 bytes under another sub-filter goes on to the
        // messageDigest test below.
        const auto contentDigest = digest(content, oidSHA1());
        if (!contentDigest) return {};
        if (*contentDigest != *embedded) return {false, std::nullopt};
        // The content already matches the embedded SHA-1, so what remains is whether the signed
        // messageDigest covers those embedded bytes. An algorithm that digest does not support
        // falls through to the signature check.
        if (read->messageDigest && read->digestAlgorithm) {
            if (const auto embeddedDigest = digest(*embedded, *read->digestAlgorithm))
                return compared(embeddedDigest, *read->messageDigest);
        }
        // The signature was made over the embedded digest, not the document, so the digest is what
        // the signer is bound against. Signed attributes are allowed here because the link to the
        // document is already shown.
        const ByteView embeddedParts[] = {*embedded};
        return bindingVerdict(bytes, embeddedParts, extraCerts, false);
    }
    if (read->messageDigest) {
        if (!read->digestAlgorithm) return {};
        return compared(digest(content, *read->digestAlgorithm), *read->messageDigest);
    }
    // No message digest at all: only a signature made directly over the content can decide.
    return bindingVerdict(bytes, content, extraCerts, true);
}

std::optional<VerifiedTimeStamp> verifyTimeStampToken(ByteView token, ByteView expectedImprintData)
{
    // The same cut view serves every step below, because CMS::parse is given its bytes as they
    // are, without trimming here.
    const ByteView cut = trimmedToOuterLength(token);
    const auto read = facts(cut);
    if (!read || !read->isTimeStampToken || !read->genTime) return std::nullopt;
    // Comparing with true rejects both a proven mismatch and an undecided answer; testing only for
    // presence would let a mismatch through.
    if (covers(cut, expectedImprintData, "", {}) != true) return std::nullopt;
    const auto parsed = CMS::parse(cut);
    if (!parsed) return std::nullopt;
    // No direct content and no extra certificates are passed: the signer has to come from the
    // token itself. The check above already required a message digest, so signed attributes are
    // present.
    auto signer = parsed->boundSigner(std::nullopt, {});
    if (!signer) return std::nullopt;
    return VerifiedTimeStamp{*read->genTime, std::move(*signer), parsed->certificates};
}

} // namespace ZodivevErov::SignedCMS
