/*
 * Decodes an OCSP response into a ParsedOCSP, finds the entry that speaks for a given certificate,
 * and decides whether the CA or a responder it delegated signed the response. Parsing unwraps the
 * outer envelope, then the basic response inside it; a missing or malformed required part gives an
 * absent result. Parsing checks no signature, and neither lookup nor signature check calls the
 * other, so a caller needs both before relying on a status. The update times are only stored here,
 * not compared with a clock. The tests for a delegated responder use producedAt, which comes from
 * the bytes the signature covers.
 */
#include "ZodivevErov/OfflineValidation.hpp"

#include <algorithm>
#include <set>

#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/SignerInfoVerifier.hpp"
#include "ZodivevErov/ValidationSupport.hpp"

namespace ZodivevErov::OfflineValidation {
namespace {

using ASN1::Identifier;
using ASN1::Node;
namespace Support = ValidationSupport;

// ResponderID ::= CHOICE { byName [1] Name, byKey [2] KeyHash }
std::optional<ParsedOCSP::ResponderID> readResponderID(const Node& node)
{
    using Kind = ParsedOCSP::ResponderID::Kind;
    // The encoded name is kept beside the decoded one because decoding may yield nothing; names()
    // passes both forms to the comparison.
    if (node.is(Identifier::contextSpecific(1)) && node.isConstructed() && node.child(0)) {
        const Node& name = *node.child(0);
        return ParsedOCSP::ResponderID{
            Kind::byName, DistinguishedName::read(name), name.encodedBytes(), {}};
    }
    // The tag is explicit, so the hash sits in the child. The child must be primitive for its
    // content to be the hash itself and not further encoding.
    if (node.is(Identifier::contextSpecific(2)) && node.isConstructed() && node.child(0) &&
        node.child(0)->isPrimitive()) {
        const ByteView hash = node.child(0)->content();
        return ParsedOCSP::ResponderID{
            Kind::byKey, std::nullopt, {}, Bytes(hash.begin(), hash.end())};
    }
    return std::nullopt;
}

// CertStatus ::= CHOICE { good [0] NULL, revoked [1] RevokedInfo, unknown [2] NULL }
// RevokedInfo ::= SEQUENCE { revocationTime GeneralizedTime, revocationReason [0] OPTIONAL }
CertRevocationStatus readCertStatus(const Node& node)
{
    // Only the tag decides here. A tag that is neither [0] nor [1] becomes unknown, so an
    // unexpected choice is never taken for good.
    if (node.is(Identifier::contextSpecific(0))) return CertRevocationStatus::good();
    if (!node.is(Identifier::contextSpecific(1))) return CertRevocationStatus::unknown();
    std::optional<Date> at;
    if (node.isConstructed() && node.child(0)) at = SignedCMS::parseASN1Time(*node.child(0));
    // A revocation whose time cannot be read still revokes, from the earliest time there is.
    return CertRevocationStatus::revoked(at.value_or(Date{}));
}

// SingleResponse ::= SEQUENCE { certID CertID, certStatus CertStatus,
//     thisUpdate GeneralizedTime, nextUpdate [0] EXPLICIT GeneralizedTime OPTIONAL, ... }
// CertID ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier, issuerNameHash OCTET STRING,
//     issuerKeyHash OCTET STRING, serialNumber CertificateSerialNumber }
std::optional<ParsedOCSP::SingleResponse> readSingleResponse(const Node& node)
{
    // Three fields are mandatory: certID, certStatus and thisUpdate. An entry with fewer is
    // dropped, while nextUpdate is looked for separately below.
    if (!node.isConstructed() || node.children().size() < 3) return std::nullopt;
    const Node& certID = node.children()[0];
    if (!certID.isConstructed() || certID.children().size() < 4) return std::nullopt;
    const Node& algorithm = certID.children()[0];
    if (!algorithm.isConstructed()) return std::nullopt;
    auto hashAlgorithm = Support::childOID(algorithm, 0);
    if (!hashAlgorithm) return std::nullopt;
    const Node& nameHash = certID.children()[1];
    const Node& keyHash = certID.children()[2];
    const Node& serial = certID.children()[3];
    // The contents are copied as raw octets, so constructed nodes are refused: their content would
    // be nested encoding instead of a hash or a number.
    if (!nameHash.isPrimitive() || !keyHash.isPrimitive() || !serial.isPrimitive()) {
        return std::nullopt;
    }
    auto thisUpdate = SignedCMS::parseASN1Time(node.children()[2]);
    if (!thisUpdate) return std::nullopt;
    std::optional<Date> nextUpdate;
    // When nextUpdate is omitted, the fourth child may be the entry's extensions under tag [1], so
    // position alone is not enough and the tag is tested too.
    if (const Node* next = node.child(3); next && next->is(Identifier::contextSpecific(0)) &&
                                          next->isConstructed() && next->child(0)) {
        nextUpdate = SignedCMS::parseASN1Time(*next->child(0));
    }
    const auto octets = [](const Node& n) { return Bytes(n.content().begin(), n.content().end()); };
    return ParsedOCSP::SingleResponse{
        std::move(*hashAlgorithm),          octets(nameHash), octets(keyHash), octets(serial),
        readCertStatus(node.children()[1]), *thisUpdate,      nextUpdate};
}

// certs [0] EXPLICIT SEQUENCE OF Certificate; unreadable certificates are left out.
std::vector<CMS::LightCertificate> readCertificates(const Node* node)
{
    std::vector<CMS::LightCertificate> certificates;
    // The node is null when the response has no fourth field. Certificates are optional, so this
    // gives an empty list and not a failed parse; verifySignature can still use the CA and the
    // caller's candidates.
    if (!node || !node->is(Identifier::contextSpecific(0)) || !node->isConstructed()) {
        return certificates;
    }
    const Node* list = node->child(0);
    if (!list || !list->isConstructed()) return certificates;
    for (const Node& certificate : list->children()) {
        if (auto read = CMS::LightCertificate::make(certificate)) {
            certificates.push_back(std::move(*read));
        }
    }
    return certificates;
}

// BasicOCSPResponse ::= SEQUENCE { tbsResponseData ResponseData,
//     signatureAlgorithm AlgorithmIdentifier, signature BIT STRING,
//     certs [0] EXPLICIT SEQUENCE OF Certificate OPTIONAL }
// ResponseData ::= SEQUENCE { version [0] EXPLICIT Version DEFAULT v1,
//     responderID ResponderID, producedAt GeneralizedTime,
//     responses SEQUENCE OF SingleResponse, responseExtensions [1] EXPLICIT Extensions OPTIONAL }
std::optional<ParsedOCSP> readBasicResponse(const Node& basic)
{
    if (!basic.isConstructed() || basic.children().size() < 3) return std::nullopt;
    const Node& tbs = basic.children()[0];
    if (!tbs.isConstructed()) return std::nullopt;
    auto signatureBits = Support::wholeOctetBits(basic.children()[2]);
    if (!signatureBits) return std::nullopt;

    std::span<const Node> fields(tbs.children());
    // DER leaves out a version equal to its default, so the first field may already be the
    // responder ID. Dropping a leading [0] puts both layouts at the same indexes: four fields with
    // a version become three, with the responder ID at 0, producedAt at 1 and the responses at 2.
    if (!fields.empty() && fields[0].is(Identifier::contextSpecific(0))) fields = fields.subspan(1);
    if (fields.size() < 3) return std::nullopt;
    auto responderID = readResponderID(fields[0]);
    if (!responderID) return std::nullopt;
    auto producedAt = SignedCMS::parseASN1Time(fields[1]);
    if (!producedAt) return std::nullopt;
    const Node& list = fields[2];
    if (!list.isConstructed()) return std::nullopt;
    std::vector<ParsedOCSP::SingleResponse> responses;
    for (const Node& single : list.children()) {
        // One unreadable entry does not discard its neighbours. If none can be read the whole
        // response is refused, so a parsed result has at least one entry.
        if (auto read = readSingleResponse(single)) responses.push_back(std::move(*read));
    }
    if (responses.empty()) return std::nullopt;

    // The signature covers the encoded ResponseData including its tag and length, so those bytes
    // are kept as received and not rebuilt from the decoded fields.
    return ParsedOCSP{tbs.encodedBytes(),
                      std::move(*responderID),
                      *producedAt,
                      std::move(responses),
                      basic.children()[1].encodedBytes(),
                      std::move(*signatureBits),
                      readCertificates(basic.child(3))};
}

// Whether the responder ID names the candidate.
bool names(const ParsedOCSP::ResponderID& responder, const CMS::LightCertificate& candidate)
{
    if (responder.kind == ParsedOCSP::ResponderID::Kind::byName) {
        return Support::sameName(responder.name, responder.der, candidate.subject,
                                 candidate.subjectDER);
    }
    // A responder's key hash is defined as SHA-1 over the public key bits, whatever hash algorithm
    // the individual entries name. If no digest can be made, the candidate does not match.
    const auto hash = SignedCMS::digest(candidate.spkiBitStringBytes, SignedCMS::oidSHA1());
    return hash && *hash == responder.keyHash;
}

// What a delegated responder shows without a signature check: OCSP-signing usage, issued under
// the CA's name, valid at producedAt (inclusive).
bool mayBeDelegatedBy(const CMS::LightCertificate& responder, const CMS::LightCertificate& ca,
                      Date producedAt)
{
    // Without this usage, any certificate the CA issued to an ordinary subject could vouch for the
    // status of the others.
    if (!responder.isOCSPSigning) return false;
    if (!Support::sameName(responder.issuer, responder.issuerDER, ca.subject, ca.subjectDER)) {
        return false;
    }
    // Both bounds must be known, since an absent one would leave the period open. The time tested
    // is producedAt and not the present, so a stored response can still verify after its
    // responder's certificate has expired.
    if (!responder.notBefore || !responder.notAfter) return false;
    return producedAt >= *responder.notBefore && producedAt <= *responder.notAfter;
}

// A delegated responder whose certificate the CA's key signed.
bool isDelegatedBy(const CMS::LightCertificate& responder, const CMS::LightCertificate& ca)
{
    // The issuer name tested in mayBeDelegatedBy is only a claim that anyone can write into a
    // certificate. The CA's signature over the certificate body is what proves the delegation, and
    // a missing key, algorithm or signature counts as no proof.
    if (!ca.publicKey || !responder.certSignatureAlgorithm || !responder.certSignatureBits) {
        return false;
    }
    return SignerInfoVerifier::verifies(*responder.certSignatureAlgorithm, std::nullopt,
                                        *ca.publicKey, responder.tbsBytes,
                                        *responder.certSignatureBits);
}

} // namespace

ZE_ASN1_OID_ACCESSOR(ParsedOCSP::oidOCSPBasic, 1, 3, 6, 1, 5, 5, 7, 48, 1, 1)

// OCSPResponse ::= SEQUENCE { responseStatus ENUMERATED, responseBytes [0] EXPLICIT ResponseBytes }
// ResponseBytes ::= SEQUENCE { responseType OBJECT IDENTIFIER, response OCTET STRING }
std::optional<ParsedOCSP> ParsedOCSP::parse(ByteView bytes)
{
    const auto root = ASN1::parse(SignedCMS::trimmedToOuterLength(bytes));
    // Responses that report an error normally carry no responseBytes, so they already end here
    // with a single child.
    if (!root || !root->isConstructed() || root->children().size() < 2) return std::nullopt;
    const Node& status = root->children()[0];
    // Only "successful", written as the single octet 0, carries a response.
    if (!status.isPrimitive() || status.content().size() != 1 || status.content()[0] != 0) {
        return std::nullopt;
    }
    const Node& wrapper = root->children()[1];
    if (!wrapper.is(Identifier::contextSpecific(0)) || !wrapper.isConstructed() ||
        !wrapper.child(0)) {
        return std::nullopt;
    }
    const Node& responseBytes = *wrapper.child(0);
    if (!responseBytes.isConstructed() || responseBytes.children().size() < 2) return std::nullopt;
    const auto type = Support::childOID(responseBytes, 0);
    if (!type || *type != oidOCSPBasic()) return std::nullopt;
    const Node& response = responseBytes.children()[1];
    if (!response.isPrimitive()) return std::nullopt;
    // The OCTET STRING holds a separately encoded structure, so its content needs a second parse
    // before the basic response can be read.
    const auto basic = ASN1::parse(response.content());
    if (!basic) return std::nullopt;
    return readBasicResponse(*basic);
}

// Returns the first entry that matches the subject's serial and both issuer hashes. A serial is
// unique only within one CA: if two entries carry serial 5 under different issuers, the hashes
// pick the right one.
std::optional<ParsedOCSP::SingleResponse>
ParsedOCSP::matchingResponse(const CMS::LightCertificate& subject,
                             const CMS::LightCertificate& issuer) const
{
    for (const auto& single : responses) {
        if (!Support::sameSerial(single.serialNumber, subject.serial)) continue;
        // Each entry names its own hash algorithm, so the issuer's digests are computed per entry.
        // The serial test above comes first and spares this work for unrelated entries.
        const auto nameHash = SignedCMS::digest(issuer.subjectDER, single.hashAlgorithm);
        const auto keyHash = SignedCMS::digest(issuer.spkiBitStringBytes, single.hashAlgorithm);
        // An algorithm that gives no digest rules out this entry only; a later one for the same
        // certificate may use another.
        if (!nameHash || !keyHash) continue;
        if (*nameHash == single.issuerNameHash && *keyHash == single.issuerKeyHash) return single;
    }
    return std::nullopt;
}

// Adapts a list of certificates to the pointer overload. The pointers borrow from candidateCerts
// and are used only during this call.
bool ParsedOCSP::verifySignature(const CMS::LightCertificate& authorizedBy,
                                 const std::vector<CMS::LightCertificate>& candidateCerts) const
{
    std::vector<const CMS::LightCertificate*> pointers;
    pointers.reserve(candidateCerts.size());
    for (const auto& certificate : candidateCerts)
        pointers.push_back(&certificate);
    return verifySignature(authorizedBy, pointers);
}

// Tries the embedded certificates, then the CA, then the caller's candidates, until one both
// verifies the response and has the authority to sign it. Pointers in candidateCerts must not be
// null, as they are dereferenced without a test.
bool ParsedOCSP::verifySignature(const CMS::LightCertificate& authorizedBy,
                                 std::span<const CMS::LightCertificate* const> candidateCerts) const
{
    std::vector<const CMS::LightCertificate*> candidates;
    candidates.reserve(certificates.size() + 1 + candidateCerts.size());
    for (const auto& certificate : certificates)
        candidates.push_back(&certificate);
    candidates.push_back(&authorizedBy);
    candidates.insert(candidates.end(), candidateCerts.begin(), candidateCerts.end());

    // The same certificate may arrive by several routes, for example the CA both embedded in the
    // response and passed as authorizedBy. Its fingerprint is recorded so that its signature check
    // runs once.
    std::set<std::string> tried;
    for (const CMS::LightCertificate* candidate : candidates) {
        // The CA is recognised by its certificate's fingerprint, so another certificate that
        // merely bears its name still has to pass as a delegated responder.
        const bool isAuthority = candidate->sha256Hex == authorizedBy.sha256Hex;
        // Any other certificate can only sign as a delegated responder: what it shows of that is
        // tested first, so a pool of certificates that never could costs no signature checks.
        if (!isAuthority && !mayBeDelegatedBy(*candidate, authorizedBy, producedAt)) continue;
        if (!names(responderID, *candidate)) continue;
        if (!tried.insert(candidate->sha256Hex).second) continue;
        if (!candidate->publicKey) continue;
        // A failed check moves on to the next candidate, because several certificates can share
        // the responder's name while holding different keys.
        if (!SignerInfoVerifier::verifies(signatureAlgorithm, std::nullopt, *candidate->publicKey,
                                          tbsResponseDataDER, signatureBits)) {
            continue;
        }
        // The CA needs no further proof. For others the delegation signature is checked last, so
        // that cost falls only on a certificate whose key really signed the response; if it fails,
        // the search continues.
        if (isAuthority || isDelegatedBy(*candidate, authorizedBy)) return true;
    }
    return false;
}

} // namespace ZodivevErov::OfflineValidation
