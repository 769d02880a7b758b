#include "ZodivevErov/OfflineValidation.hpp"

#include <algorithm>
#include <span>

#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SignerInfoVerifier.hpp"
#include "ZodivevErov/ValidationSupport.hpp"

namespace ZodivevErov::OfflineValidation {
namespace {

using ASN1::Identifier;
using ASN1::Node;
namespace Tag = ASN1::UniversalTag;
namespace Support = ValidationSupport;

ZE_ASN1_OID_ACCESSOR(oidDeltaCRLIndicator, 2, 5, 29, 27)
ZE_ASN1_OID_ACCESSOR(oidIssuingDistributionPoint, 2, 5, 29, 28)

Bytes serialKey(ByteView serial)
{
    const ByteView significant = Support::withoutLeadingZeros(serial);
    return Bytes(significant.begin(), significant.end());
}

// A BOOLEAN DEFAULT FALSE written under an implicit tag: set when its octet is not 0. One that
// does not read counts as set, the narrower reading.
bool isSetFlag(const Node& node)
{
    return !node.isPrimitive() || node.content().empty() || node.content()[0] != 0;
}

// IssuingDistributionPoint ::= SEQUENCE {
//     distributionPoint [0] DistributionPointName OPTIONAL,
//     onlyContainsUserCerts [1] IMPLICIT BOOLEAN DEFAULT FALSE,
//     onlyContainsCACerts [2] IMPLICIT BOOLEAN DEFAULT FALSE,
//     onlySomeReasons [3] IMPLICIT ReasonFlags OPTIONAL,
//     indirectCRL [4] IMPLICIT BOOLEAN DEFAULT FALSE,
//     onlyContainsAttributeCerts [5] IMPLICIT BOOLEAN DEFAULT FALSE }
// Narrows `scope`. A value that does not read may hide the indirect flag: the list then decides
// nothing.
void applyIssuingDistributionPoint(const Node& value, ParsedCRL::Scope& scope)
{
    if (!value.is(Identifier::universal(Tag::sequence)) || !value.isConstructed()) {
        scope.decidesRevocation = false;
        return;
    }
    for (const Node& field : value.children()) {
        if (field.tagClass() != ASN1::TagClass::contextSpecific) {
            scope.partial = true;
            continue;
        }
        switch (field.tagNumber()) {
        case 0:
            // A name relative to the issuer, or a fullName without URIs, matches no
            // certificate's URI list: an empty list says exactly that.
            scope.distributionPointURIs = CMS::LightCertificate::distributionPointURIs(field);
            break;
        case 1:
            if (isSetFlag(field)) scope.onlyUserCertificates = true;
            break;
        case 4:
            if (isSetFlag(field)) scope.decidesRevocation = false;
            break;
        case 2:
        case 5:
            if (isSetFlag(field)) scope.partial = true;
            break;
        default: scope.partial = true; break; // onlySomeReasons, or a field we cannot place
        }
    }
}

// Extension ::= SEQUENCE { extnID OBJECT IDENTIFIER, critical BOOLEAN DEFAULT FALSE,
//     extnValue OCTET STRING }
// Extensions that cannot be read leave the list deciding nothing: one of them may be the
// indicator of a delta CRL.
ParsedCRL::Scope readScope(const Node* extensionsField)
{
    ParsedCRL::Scope scope;
    if (!extensionsField) return scope;
    const Node* extensions = extensionsField->child(0);
    if (!extensionsField->isConstructed() || !extensions || !extensions->isConstructed()) {
        scope.decidesRevocation = false;
        return scope;
    }
    for (const Node& extension : extensions->children()) {
        const auto& fields = extension.children();
        const auto oid =
            fields.size() >= 2 ? ASN1::decodeObjectIdentifier(fields[0]) : std::nullopt;
        if (!extension.isConstructed() || !oid) {
            scope.decidesRevocation = false;
            continue;
        }
        const bool critical = fields.size() >= 3 &&
                              fields[1].is(Identifier::universal(Tag::boolean)) &&
                              isSetFlag(fields[1]);
        const auto value = ASN1::parse(SignedCMS::octetStringBytes(fields.back()));
        if (*oid == oidIssuingDistributionPoint()) {
            if (value) {
                applyIssuingDistributionPoint(*value, scope);
            } else {
                scope.decidesRevocation = false;
            }
        } else if (*oid == oidDeltaCRLIndicator() || critical) {
            scope.decidesRevocation = false;
        }
    }
    return scope;
}

// revokedCertificates SEQUENCE OF SEQUENCE { userCertificate CertificateSerialNumber,
//     revocationDate Time, crlEntryExtensions Extensions OPTIONAL } OPTIONAL
std::map<Bytes, Date, BytesLess> readRevokedSerials(const Node* list)
{
    std::map<Bytes, Date, BytesLess> serials;
    if (!list || !list->is(Identifier::universal(Tag::sequence)) || !list->isConstructed()) {
        return serials;
    }
    for (const Node& entry : list->children()) {
        if (!entry.isConstructed() || entry.children().size() < 2) continue;
        const Node& serial = entry.children()[0];
        if (!serial.isPrimitive()) continue;
        const auto date = SignedCMS::parseASN1Time(entry.children()[1]);
        if (!date) continue;
        // Entry extensions, reason codes included, are not read: a listed serial is revoked.
        serials.insert_or_assign(serialKey(serial.content()), *date);
    }
    return serials;
}

bool isTime(const Node& node)
{
    return node.is(Identifier::universal(Tag::utcTime)) ||
           node.is(Identifier::universal(Tag::generalizedTime));
}

} // namespace

// CertificateList ::= SEQUENCE { tbsCertList TBSCertList,
//     signatureAlgorithm AlgorithmIdentifier, signatureValue BIT STRING }
// TBSCertList ::= SEQUENCE { version Version OPTIONAL, signature AlgorithmIdentifier,
//     issuer Name, thisUpdate Time, nextUpdate Time OPTIONAL,
//     revokedCertificates SEQUENCE OF ... OPTIONAL, crlExtensions [0] EXPLICIT Extensions OPTIONAL
//     }
std::optional<ParsedCRL> ParsedCRL::parse(ByteView bytes)
{
    const auto root = ASN1::parse(SignedCMS::trimmedToOuterLength(bytes));
    if (!root || !root->isConstructed() || root->children().size() < 3) return std::nullopt;
    const Node& tbs = root->children()[0];
    if (!tbs.isConstructed()) return std::nullopt;
    auto signatureBits = Support::wholeOctetBits(root->children()[2]);
    if (!signatureBits) return std::nullopt;

    std::span<const Node> fields(tbs.children());
    if (!fields.empty() && fields[0].is(Identifier::universal(Tag::integer))) {
        fields = fields.subspan(1);
    }
    if (fields.size() < 3) return std::nullopt;
    const Node& issuer = fields[1];
    const auto thisUpdate = SignedCMS::parseASN1Time(fields[2]);
    if (!thisUpdate) return std::nullopt;
    std::optional<Date> nextUpdate;
    std::size_t next = 3;
    if (fields.size() > 3 && isTime(fields[3])) {
        nextUpdate = SignedCMS::parseASN1Time(fields[3]);
        next = 4;
    }
    const Node* revoked = next < fields.size() ? &fields[next] : nullptr;
    const auto extensions =
        std::find_if(fields.begin() + static_cast<std::ptrdiff_t>(next), fields.end(),
                     [](const Node& n) { return n.is(Identifier::contextSpecific(0)); });

    return ParsedCRL{tbs.encodedBytes(),
                     DistinguishedName::read(issuer),
                     issuer.encodedBytes(),
                     *thisUpdate,
                     nextUpdate,
                     readRevokedSerials(revoked),
                     root->children()[1].encodedBytes(),
                     std::move(*signatureBits),
                     readScope(extensions == fields.end() ? nullptr : &*extensions)};
}

bool ParsedCRL::verifySignature(const CMS::LightCertificate& issuedBy) const
{
    if (!Support::sameName(issuer, issuerDER, issuedBy.subject, issuedBy.subjectDER)) return false;
    if (!issuedBy.publicKey) return false;
    return SignerInfoVerifier::verifies(signatureAlgorithm, std::nullopt, *issuedBy.publicKey,
                                        tbsCertListDER, signatureBits);
}

bool ParsedCRL::Scope::isComplete(const CMS::LightCertificate& certificate) const
{
    if (!decidesRevocation || partial) return false;
    if (onlyUserCertificates && certificate.isCertificateAuthority) return false;
    if (!distributionPointURIs) return true;
    const auto& listed = certificate.crlDistributionPoints;
    return std::any_of(distributionPointURIs->begin(), distributionPointURIs->end(),
                       [&](const std::string& uri) {
                           return std::find(listed.begin(), listed.end(), uri) != listed.end();
                       });
}

CertRevocationStatus ParsedCRL::status(const CMS::LightCertificate& certificate, Date at) const
{
    if (!scope.decidesRevocation) return CertRevocationStatus::unknown();
    const auto entry = revokedSerials.find(serialKey(certificate.serial));
    if (entry != revokedSerials.end() && entry->second <= at) {
        return CertRevocationStatus::revoked(entry->second);
    }
    if (!scope.isComplete(certificate)) return CertRevocationStatus::unknown();
    if (thisUpdate >= at) return CertRevocationStatus::good();
    if (nextUpdate && at <= *nextUpdate) return CertRevocationStatus::good();
    return CertRevocationStatus::unknown();
}

} // namespace ZodivevErov::OfflineValidation
