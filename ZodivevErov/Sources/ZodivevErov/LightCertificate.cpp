/*
 * Builds a certificate value from a parsed ASN.1 tree and answers questions about its names and
 * its kind. The factory checks the outer structure, takes the fixed fields by position and passes
 * the one value under construction to small readers, each of which fills its own part and leaves
 * the defaults in place when its input has an unexpected shape. Extension readers are chosen by
 * identifier after the octet string around each value has been opened. The name getters work
 * afterwards on two stored readings of each name, the structured one first and the attribute map
 * as fallback, and the seal decision combines both with the policies and statements collected
 * earlier.
 */
#include "ZodivevErov/LightCertificate.hpp"

#include "ZodivevErov/NameText.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/UnicodeText.hpp"
#include "ZodivevErov/ValidationSupport.hpp"

#include "Platform/Crypto.hpp"

#include <algorithm>
#include <span>
#include <string_view>

namespace ZodivevErov::CMS {

// These six stand outside the unnamed namespace because the header declares them for other users;
// the identifiers further down stay local.
ZE_ASN1_OID_ACCESSOR(oidQcTypeESign, 0, 4, 0, 1862, 1, 6, 1)
ZE_ASN1_OID_ACCESSOR(oidQcTypeESeal, 0, 4, 0, 1862, 1, 6, 2)
ZE_ASN1_OID_ACCESSOR(oidQCPNatural, 0, 4, 0, 194112, 1, 0)
ZE_ASN1_OID_ACCESSOR(oidQCPLegal, 0, 4, 0, 194112, 1, 1)
ZE_ASN1_OID_ACCESSOR(oidQCPNaturalQSCD, 0, 4, 0, 194112, 1, 2)
ZE_ASN1_OID_ACCESSOR(oidQCPLegalQSCD, 0, 4, 0, 194112, 1, 3)

namespace {

using ASN1::Identifier;
using ASN1::Node;
namespace Tag = ASN1::UniversalTag;

// Identifiers private to the certificate code.
ZE_ASN1_OID_ACCESSOR(oidCommonName, 2, 5, 4, 3)
ZE_ASN1_OID_ACCESSOR(oidSurname, 2, 5, 4, 4)
ZE_ASN1_OID_ACCESSOR(oidLocalityName, 2, 5, 4, 7)
ZE_ASN1_OID_ACCESSOR(oidStateOrProvinceName, 2, 5, 4, 8)
ZE_ASN1_OID_ACCESSOR(oidOrganizationName, 2, 5, 4, 10)
ZE_ASN1_OID_ACCESSOR(oidOrganizationalUnitName, 2, 5, 4, 11)
ZE_ASN1_OID_ACCESSOR(oidGivenName, 2, 5, 4, 42)
ZE_ASN1_OID_ACCESSOR(oidOrganizationIdentifier, 2, 5, 4, 97)
ZE_ASN1_OID_ACCESSOR(basicConstraintsOID, 2, 5, 29, 19)
ZE_ASN1_OID_ACCESSOR(subjectKeyIdentifierOID, 2, 5, 29, 14)
ZE_ASN1_OID_ACCESSOR(certificatePoliciesOID, 2, 5, 29, 32)
ZE_ASN1_OID_ACCESSOR(crlDistributionPointsOID, 2, 5, 29, 31)
ZE_ASN1_OID_ACCESSOR(extendedKeyUsageOID, 2, 5, 29, 37)
ZE_ASN1_OID_ACCESSOR(ocspSigningEKUOID, 1, 3, 6, 1, 5, 5, 7, 3, 9)
ZE_ASN1_OID_ACCESSOR(timeStampingEKUOID, 1, 3, 6, 1, 5, 5, 7, 3, 8)
ZE_ASN1_OID_ACCESSOR(qcStatementsOID, 1, 3, 6, 1, 5, 5, 7, 1, 3)
ZE_ASN1_OID_ACCESSOR(esi4QcComplianceOID, 0, 4, 0, 1862, 1, 1)
ZE_ASN1_OID_ACCESSOR(esi4QcSSCDOID, 0, 4, 0, 1862, 1, 4)
ZE_ASN1_OID_ACCESSOR(esi4QcTypeOID, 0, 4, 0, 1862, 1, 6)

using AttributeMap = std::map<ASN1::ObjectIdentifier, std::string>;

// ---- Parts of the TBSCertificate

// Validity ::= SEQUENCE { notBefore Time, notAfter Time }
void parseValidity(const Node& validity, LightCertificate& certificate)
{
    // With fewer than two elements both times keep their absent state; otherwise each is parsed on
    // its own.
    if (validity.isPrimitive() || validity.children().size() < 2) return;
    certificate.notBefore = SignedCMS::parseASN1Time(validity.children()[0]);
    certificate.notAfter = SignedCMS::parseASN1Time(validity.children()[1]);
}

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
void parsePublicKeyAndBits(const Node& info, LightCertificate& certificate)
{
    // Algorithm and bits must both be readable before anything is stored, so spkiBitStringBytes is
    // never filled without a publicKey.
    if (info.isPrimitive() || info.children().size() < 2) return;
    auto algorithm = SignedCMS::algorithmOID(info.children()[0]);
    auto bits = ValidationSupport::wholeOctetBits(info.children()[1]);
    if (!algorithm || !bits) return;
    // The copy has to come before the next line, which moves the bits into the key.
    certificate.spkiBitStringBytes = *bits;
    certificate.publicKey = SignerInfoVerifier::PublicKey{std::move(*algorithm), std::move(*bits)};
}

// Callers go on to read content() as the value's own octets, which makes sense only for the
// primitive form.
bool isPrimitiveUniversal(const Node& node, std::uint32_t tag)
{
    return node.isPrimitive() && node.is(Identifier::universal(tag));
}

// BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }
void readBasicConstraints(const Node& value, LightCertificate& certificate)
{
    // An empty sequence is the usual encoding for an end-entity certificate, since cA defaults to
    // false; the member's initial value already says so.
    if (value.isPrimitive() || value.children().empty()) return;
    const Node& cA = value.children()[0];
    if (isPrimitiveUniversal(cA, Tag::boolean) && !cA.content().empty()) {
        certificate.isCertificateAuthority = cA.content()[0] != 0;
    }
    // The path length is looked for in second place only, after cA. A sequence without a second
    // element leaves the constraint absent, which is different from a constraint of 0.
    const Node* pathLen = value.child(1);
    if (pathLen == nullptr || !isPrimitiveUniversal(*pathLen, Tag::integer)) return;
    const ByteView content = pathLen->content();
    // Four octets at most keep the result within 0 to 4294967295, well inside the 64-bit
    // accumulator. The octets are joined from the most significant down: 01 00 gives 1 * 256 + 0 =
    // 256. A longer integer leaves the constraint absent.
    if (content.size() > 4) return;
    std::int64_t length = 0;
    for (const std::uint8_t octet : content)
        length = (length << 8) | octet;
    certificate.pathLenConstraint = length;
}

// ExtKeyUsageSyntax ::= SEQUENCE OF KeyPurposeId
void readExtendedKeyUsage(const Node& value, LightCertificate& certificate)
{
    if (value.isPrimitive()) return;
    // One certificate may list several purposes, so the loop runs to the end and both flags can be
    // set. Purposes other than these two leave no trace.
    for (const Node& purpose : value.children()) {
        const auto oid = ASN1::decodeObjectIdentifier(purpose);
        if (!oid) continue;
        if (*oid == ocspSigningEKUOID()) certificate.isOCSPSigning = true;
        if (*oid == timeStampingEKUOID()) certificate.isTimeStamping = true;
    }
}

// certificatePolicies ::= SEQUENCE OF PolicyInformation { policyIdentifier, qualifiers }
void readPolicies(const Node& value, LightCertificate& certificate)
{
    if (value.isPrimitive()) return;
    for (const Node& information : value.children()) {
        // An entry without a readable identifier is passed over and the later ones are still
        // collected. Qualifiers behind the identifier are not looked at.
        if (information.isPrimitive() || information.children().empty()) continue;
        if (auto oid = ASN1::decodeObjectIdentifier(information.children()[0])) {
            certificate.policies.push_back(std::move(*oid));
        }
    }
}

// QCStatements ::= SEQUENCE OF QCStatement { statementId, statementInfo OPTIONAL }
void readQcStatements(const Node& value, LightCertificate& certificate)
{
    if (value.isPrimitive()) return;
    for (const Node& statement : value.children()) {
        if (statement.isPrimitive() || statement.children().empty()) continue;
        const auto id = ASN1::decodeObjectIdentifier(statement.children()[0]);
        if (!id) continue;
        // For these two statements the identifier alone is the whole message, so no second element
        // is required.
        if (*id == esi4QcComplianceOID()) certificate.isQcCompliance = true;
        if (*id == esi4QcSSCDOID()) certificate.isQcSSCD = true;
        const Node* types = statement.child(1);
        // Only the type statement carries a list worth descending into. Its identifiers are
        // appended in order, and a list that is missing or primitive adds nothing.
        if (*id != esi4QcTypeOID() || types == nullptr || types->isPrimitive()) continue;
        for (const Node& type : types->children()) {
            if (auto oid = ASN1::decodeObjectIdentifier(type)) {
                certificate.qcTypes.push_back(std::move(*oid));
            }
        }
    }
}

// CRLDistributionPoints ::= SEQUENCE OF DistributionPoint { distributionPoint [0] OPTIONAL,
//     reasons [1] OPTIONAL, cRLIssuer [2] OPTIONAL }
void readCRLDistributionPoints(const Node& value, LightCertificate& certificate)
{
    if (value.isPrimitive()) return;
    for (const Node& point : value.children()) {
        // The name is optional, so the first child may just as well be the reasons or the issuer;
        // the tag test tells them apart, and such a point contributes no URI.
        const Node* name = point.isConstructed() ? point.child(0) : nullptr;
        if (name == nullptr || !name->is(Identifier::contextSpecific(0))) continue;
        for (auto& uri : LightCertificate::distributionPointURIs(*name)) {
            certificate.crlDistributionPoints.push_back(std::move(uri));
        }
    }
}

// extensions [3] EXPLICIT SEQUENCE OF Extension { extnID, critical DEFAULT FALSE, extnValue }
void parseExtensions(std::span<const Node> fields, LightCertificate& certificate)
{
    // Found by tag and not by position, because the optional unique identifiers [1] and [2] may
    // stand between the public key and the extensions.
    const auto wrapper = std::find_if(fields.begin(), fields.end(), [](const Node& field) {
        return field.is(Identifier::contextSpecific(3));
    });
    if (wrapper == fields.end() || wrapper->isPrimitive()) return;
    const Node* extensions = wrapper->child(0);
    if (extensions == nullptr || extensions->isPrimitive()) return;
    for (const Node& extension : extensions->children()) {
        // An extension needs at least its identifier and its value; with the critical flag it has
        // three elements.
        if (extension.isPrimitive() || extension.children().size() < 2) continue;
        const auto id = ASN1::decodeObjectIdentifier(extension.children()[0]);
        if (!id) continue;
        // The value is the last element, so a critical flag in between is passed over.
        const Node& octets = extension.children().back();
        // A primitive octet string holds the encoded extension directly in its content. A
        // constructed one is split into segments, so its octets are obtained through
        // octetStringBytes before parsing.
        const auto value = octets.isPrimitive() ? ASN1::parseContent(octets)
                                                : ASN1::parse(SignedCMS::octetStringBytes(octets));
        // A value that does not parse costs only this extension; the loop carries on with the
        // next.
        if (!value) continue;
        // An extension that occurs twice is read twice: policies, statement types and URIs
        // accumulate, whereas the subject key identifier keeps the last value.
        if (*id == basicConstraintsOID()) {
            readBasicConstraints(*value, certificate);
        } else if (*id == extendedKeyUsageOID()) {
            readExtendedKeyUsage(*value, certificate);
        } else if (*id == certificatePoliciesOID()) {
            readPolicies(*value, certificate);
        } else if (*id == subjectKeyIdentifierOID()) {
            if (value->isPrimitive()) {
                certificate.subjectKeyIdentifier =
                    Bytes(value->content().begin(), value->content().end());
            }
        } else if (*id == qcStatementsOID()) {
            readQcStatements(*value, certificate);
        } else if (*id == crlDistributionPointsOID()) {
            readCRLDistributionPoints(*value, certificate);
        }
    }
}

// ---- Getters

std::optional<std::string> lookUp(const ASN1::ObjectIdentifier& type,
                                  const std::optional<DistinguishedName>& name,
                                  const AttributeMap& map)
{
    // The structured name answers first but yields only non-empty text of the accepted string
    // kinds. The map covers attributes it passes over, and is the only source when the name is
    // absent.
    if (name) {
        if (auto text = LightCertificate::extractAttribute(type, *name)) return text;
    }
    const auto found = map.find(type);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

// The organisation is tried only after both sources have failed for the common name, so a CN found
// just in the map still beats an O in the structured name.
std::optional<std::string> commonNameOf(const std::optional<DistinguishedName>& name,
                                        const AttributeMap& map)
{
    if (auto cn = lookUp(oidCommonName(), name, map)) return cn;
    return lookUp(oidOrganizationName(), name, map);
}

// The kind named other marks values that the getters do not take as text, even if the attribute
// has the right type.
bool isTextKind(DistinguishedName::StringKind kind)
{
    return kind != DistinguishedName::StringKind::other;
}

bool contains(const std::vector<ASN1::ObjectIdentifier>& list, const ASN1::ObjectIdentifier& oid)
{
    return std::find(list.begin(), list.end(), oid) != list.end();
}

} // namespace

std::optional<LightCertificate> LightCertificate::make(const Node& certNode)
{
    // Only the first child is essential here. The signature algorithm and value are checked for
    // further down and may be missing.
    if (certNode.isPrimitive() || certNode.children().empty()) return std::nullopt;
    const Node& tbs = certNode.children()[0];
    if (tbs.isPrimitive()) return std::nullopt;

    // TBSCertificate ::= SEQUENCE { version [0] OPTIONAL, serialNumber, signature, issuer,
    //                               validity, subject, subjectPublicKeyInfo, ... }
    std::span<const Node> fields = tbs.children();
    // Version 1 certificates omit the version field. Dropping it when present gives both forms the
    // same indexes: serial 0, signature algorithm 1, issuer 2, validity 3, subject 4, public key
    // 5.
    if (!fields.empty() && fields[0].is(Identifier::contextSpecific(0))) fields = fields.subspan(1);
    // This test keeps every fixed index used below, up to 5, within range.
    if (fields.size() < 6) return std::nullopt;
    const Node& serialNumber = fields[0];
    const Node& issuerNode = fields[2];
    const Node& subjectNode = fields[4];
    // The serial number is copied from the raw content later, so it must be a primitive node.
    if (serialNumber.isConstructed()) return std::nullopt;

    LightCertificate certificate;
    // Each name is kept in two forms: the structured one for the getters, and a map that serves as
    // their fallback and is also queried directly by isElectronicSeal.
    certificate.issuer = DistinguishedName::read(issuerNode);
    certificate.subject = DistinguishedName::read(subjectNode);
    certificate.issuerAttributes = NameText::extractRDNMap(issuerNode);
    certificate.subjectAttributes = NameText::extractRDNMap(subjectNode);

    // The received octets are kept instead of a fresh encoding, since digests and signatures hold
    // only for exactly those octets.
    certificate.der = certNode.encodedBytes();
    // Certificates are told apart by this digest; without it there is no certificate to give.
    const auto sha256 = Platform::digest(Platform::DigestAlgorithm::sha256, certificate.der);
    if (!sha256) return std::nullopt;
    certificate.sha256Hex = ValidationSupport::lowerHex(*sha256);
    certificate.tbsBytes = tbs.encodedBytes();

    // A node without the two signature elements still yields a certificate, with both fields
    // absent. The bits may also be absent on their own if they cannot be read as whole octets.
    if (certNode.children().size() >= 3) {
        certificate.certSignatureAlgorithm = certNode.children()[1].encodedBytes();
        certificate.certSignatureBits = ValidationSupport::wholeOctetBits(certNode.children()[2]);
    }

    certificate.serial = Bytes(serialNumber.content().begin(), serialNumber.content().end());
    certificate.subjectDER = subjectNode.encodedBytes();
    certificate.issuerDER = issuerNode.encodedBytes();
    parseValidity(fields[3], certificate);
    parsePublicKeyAndBits(fields[5], certificate);
    // The span may already lack its version field; that makes no difference here because the
    // extensions are located by tag.
    parseExtensions(fields, certificate);
    return certificate;
}

std::optional<std::string> LightCertificate::extractAttribute(const ASN1::ObjectIdentifier& type,
                                                              const DistinguishedName& name)
{
    // The scan follows the order in which the name holds its parts and stops at the first usable
    // value. An empty or non-text attribute does not end it, so a later one of the same type can
    // still be returned.
    for (const auto& rdn : name.rdns()) {
        for (const auto& attribute : rdn) {
            if (attribute.type == type && isTextKind(attribute.kind) && !attribute.text.empty()) {
                return attribute.text;
            }
        }
    }
    return std::nullopt;
}

// distributionPoint [0] DistributionPointName, a CHOICE and so explicitly tagged:
// DistributionPointName ::= CHOICE { fullName [0] GeneralNames,
//     nameRelativeToCRLIssuer [1] RelativeDistinguishedName }
// GeneralName ::= CHOICE { ..., uniformResourceIdentifier [6] IA5String, ... }
std::vector<std::string> LightCertificate::distributionPointURIs(const Node& distributionPoint)
{
    std::vector<std::string> uris;
    // Two layers carry the tag [0]: the node passed in is the explicit wrapper, and its first
    // child is the fullName choice. A relative name carries [1] there and ends with an empty list.
    const Node* fullName = distributionPoint.isConstructed() ? distributionPoint.child(0) : nullptr;
    if (fullName == nullptr || !fullName->is(Identifier::contextSpecific(0)) ||
        fullName->isPrimitive()) {
        return uris;
    }
    for (const Node& name : fullName->children()) {
        // Other kinds of general name, such as directory names, are skipped. The octets are copied
        // as they stand, with no check that they form a usable URI.
        if (name.is(Identifier::contextSpecific(6)) && name.isPrimitive()) {
            uris.emplace_back(name.content().begin(), name.content().end());
        }
    }
    return uris;
}

std::optional<std::string> LightCertificate::commonName() const
{
    return commonNameOf(subject, subjectAttributes);
}

std::optional<std::string> LightCertificate::issuerCommonName() const
{
    return commonNameOf(issuer, issuerAttributes);
}

std::optional<std::string> LightCertificate::organizationName() const
{
    return lookUp(oidOrganizationName(), subject, subjectAttributes);
}

std::optional<std::string> LightCertificate::stateOrProvinceName() const
{
    return lookUp(oidStateOrProvinceName(), subject, subjectAttributes);
}

std::optional<std::string> LightCertificate::localityName() const
{
    return lookUp(oidLocalityName(), subject, subjectAttributes);
}

std::optional<std::string> LightCertificate::organizationIdentifier() const
{
    return lookUp(oidOrganizationIdentifier(), subject, subjectAttributes);
}

// Unlike the single-value getters, this one collects every text value of the attribute, in name
// order and with repeats kept.
std::vector<std::string> LightCertificate::organizationalUnitNames() const
{
    std::vector<std::string> names;
    if (subject) {
        for (const auto& rdn : subject->rdns()) {
            for (const auto& attribute : rdn) {
                if (attribute.type == oidOrganizationalUnitName() && isTextKind(attribute.kind) &&
                    !attribute.text.empty()) {
                    names.push_back(attribute.text);
                }
            }
        }
    }
    // The map is consulted only when the structured name gave nothing, and it can add just one
    // entry because it holds one text for each type.
    if (names.empty()) {
        const auto found = subjectAttributes.find(oidOrganizationalUnitName());
        if (found != subjectAttributes.end()) names.push_back(found->second);
    }
    return names;
}

bool LightCertificate::isElectronicSeal() const
{
    // Qualified-certificate statements and policies decide first, a legal person winning.
    if (contains(qcTypes, oidQcTypeESeal())) return true;
    if (contains(policies, oidQCPLegal())) return true;
    if (contains(policies, oidQCPLegalQSCD())) return true;
    // Reached only when no seal marker was found, so a certificate that lists both the seal and
    // the signature type has already been answered with true.
    if (contains(qcTypes, oidQcTypeESign())) return false;
    if (contains(policies, oidQCPNatural())) return false;
    if (contains(policies, oidQCPNaturalQSCD())) return false;
    // Then the subject: a person's name parts, an organisation identifier, the organisation.
    if (subjectAttributes.count(oidGivenName()) != 0) return false;
    if (subjectAttributes.count(oidSurname()) != 0) return false;
    if (subjectAttributes.count(oidOrganizationIdentifier()) != 0) return true;
    // Without a non-blank organisation there is nothing that speaks for a legal person, and the
    // answer is false.
    const auto organization = subjectAttributes.find(oidOrganizationName());
    if (organization == subjectAttributes.end()) return false;
    const std::string o = UnicodeText::trimmed(organization->second);
    if (o.empty()) return false;
    // commonName() falls back to the organisation. A subject with an organisation but no CN
    // therefore normally compares that text with itself below and counts as a seal.
    const auto cnText = commonName();
    if (!cnText) return true;
    const std::string cn = UnicodeText::trimmed(*cnText);
    if (cn.empty()) return true;
    // A CN that names the organisation, or calls itself a seal in one of the national languages.
    // Both sides are NFC, so the search follows canonical equivalence.
    const std::string lowerCN = UnicodeText::lowerCased(cn);
    const std::string lowerO = UnicodeText::lowerCased(o);
    // With O "Example Ltd", a CN of "EXAMPLE LTD Archive" matches after lower-casing. A CN that
    // holds only a person's name does not, and goes on to the word test.
    if (lowerCN.find(lowerO) != std::string::npos) return true;
    // The words are matched anywhere in the text, also inside longer words, and must be written in
    // lower case here because the CN has been lower-cased.
    for (const std::string_view word : {"seal", "siegel", "sceau", "sigillo"}) {
        if (lowerCN.find(word) != std::string::npos) return true;
    }
    return false;
}

bool LightCertificate::isRegulatedSwissSeal() const
{
    // A seal recognised by its names alone does not suffice: without the compliance statement and
    // without any policy the answer is false.
    return isElectronicSeal() && (isQcCompliance || !policies.empty());
}

} // namespace ZodivevErov::CMS
