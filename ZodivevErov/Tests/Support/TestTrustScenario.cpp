/*
 * Builds the inputs for evaluating one signature in memory: trust contexts, certificate specs,
 * time-stamped SignedData, validation stores and injected records. Specs from here are turned into
 * certificates elsewhere, and their DER comes back in as trust rows, pool entries or store
 * material, read through light(). To stamp a signature, take its bytes with signatureValue, have
 * tokens made over them, and pass the tokens to withSignatureTimeStampTokens; the resulting
 * SignedData can then go into a RecordSpec for makeIntermediate. Input that cannot be read where a
 * helper needs its structure throws std::runtime_error, so a broken fixture stops the test instead
 * of looking like a verdict.
 */
#include "Support/TestTrustScenario.hpp"

#include <memory>
#include <stdexcept>

#include "Support/TestPKIRevocation.hpp"
#include "ZodivevErov/ASN1.hpp"
#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/SignedCMS.hpp"

namespace TestSupport {

namespace {

namespace DER = ZodivevErov::ASN1::DER;
using ZodivevErov::ASN1::Identifier;
using ZodivevErov::ASN1::Node;

// Refuses an absent node and a primitive one alike, so callers can go straight to the children.
// The reference points into the parsed tree and is good only while that tree lives.
const Node& required(const Node* node, const char* what)
{
    if (node == nullptr || node->isPrimitive()) throw std::runtime_error(what);
    return *node;
}

// Keeps the nodes' own encodings, so fields that are not edited go back into the rebuilt structure
// byte for byte.
std::vector<Bytes> encodings(const std::vector<Node>& nodes)
{
    std::vector<Bytes> out;
    for (const Node& node : nodes)
        out.push_back(node.encodedBytes());
    return out;
}

} // namespace

ZodivevErov::TrustContext trustContext(const std::vector<TrustRow>& rows,
                                       const std::vector<Bytes>& bundled)
{
    ZodivevErov::TrustListAnchors::Entries entries;
    // Entries are keyed by the certificate's SHA-256, so of two rows for the same certificate the
    // later one wins.
    for (const TrustRow& row : rows)
        entries[light(row.certificate).sha256Hex] = {row.regime, row.territory, row.provider,
                                                     row.kind};
    std::vector<ZodivevErov::CMS::LightCertificate> pool;
    for (const Bytes& der : bundled)
        pool.push_back(light(der));
    return ZodivevErov::TrustContext(std::move(entries), std::move(pool));
}

CertificateSpec caSpec(const std::string& name, TestKey key, std::int64_t serial,
                       std::optional<int> pathLength)
{
    CertificateSpec spec;
    spec.subject = {{"2.5.4.10", "Trust Scenario"}, {"2.5.4.3", name}};
    spec.key = key;
    spec.serial = serial;
    spec.isCA = true;
    spec.pathLength = pathLength;
    spec.keyUsage = {"keyCertSign", "cRLSign"};
    return spec;
}

CertificateSpec leafSpec(const std::string& name, TestKey key, std::int64_t serial)
{
    CertificateSpec spec;
    spec.subject = {{"2.5.4.10", "Scenario Holders"}, {"2.5.4.3", name}};
    spec.key = key;
    spec.serial = serial;
    return spec;
}

RawExtension timeStampingUsage()
{
    // ExtKeyUsageSyntax ::= SEQUENCE OF KeyPurposeId; id-kp-timeStamping 1.3.6.1.5.5.7.3.8
    return {"2.5.29.37", true, DER::sequence({DER::objectIdentifier({1, 3, 6, 1, 5, 5, 7, 3, 8})})};
}

CertificateSpec authoritySpec(const std::string& name, TestKey key, std::int64_t serial,
                              std::chrono::sys_seconds notAfter, bool withUsage)
{
    // Starts from the leaf, so the authority differs from an ordinary signer only in its end date
    // and, if wanted, its extended key usage.
    CertificateSpec spec = leafSpec(name, key, serial);
    spec.notAfter = notAfter;
    if (withUsage) spec.extraExtensions = {timeStampingUsage()};
    return spec;
}

// ContentInfo { contentType, [0] SignedData { ..., signerInfos SET } }; SignerInfo gains
// unsignedAttrs [1] IMPLICIT SET OF Attribute after its signature.
Bytes withSignatureTimeStampTokens(const Bytes& signedData, const std::vector<Bytes>& tokens)
{
    // Must stay alive to the end of the function: wrapper, data and infos below all refer into it.
    const auto root = ZodivevErov::ASN1::parse(signedData);
    if (!root) throw std::runtime_error("SignedData does not parse");
    const Node& wrapper = required(root->child(1), "no [0] content");
    const Node& data = required(wrapper.child(0), "no SignedData");
    std::vector<Bytes> fields = encodings(data.children());
    // signerInfos is the last field of SignedData, so taking the last child works whether or not
    // the optional certificates and crls are there.
    const Node& infos = required(&data.children().back(), "no signerInfos");
    std::vector<Bytes> signerInfo = encodings(required(infos.child(0), "no SignerInfo").children());
    // unsignedAttrs comes last in SignerInfo, hence the append. The signature does not cover it,
    // so the signature value stays valid; a SignerInfo that already had a [1] field would end up
    // with two.
    signerInfo.push_back(DER::constructed(
        Identifier::contextSpecific(1),
        {DER::sequence(
            {DER::objectIdentifier(ZodivevErov::CMS::oidSignatureTimeStampToken()),
             DER::constructed(Identifier::universal(ZodivevErov::ASN1::UniversalTag::set),
                              tokens)})}));
    std::vector<Bytes> allInfos = encodings(infos.children());
    // Index 0 exists, since an empty signerInfos has already thrown above. Further SignerInfos
    // keep their encodings.
    allInfos[0] = DER::sequence(signerInfo);
    fields.back() =
        DER::constructed(Identifier::universal(ZodivevErov::ASN1::UniversalTag::set), allInfos);
    // The enclosing levels are encoded anew because their DER lengths grow with the added
    // attribute.
    return DER::sequence(
        {root->children()[0].encodedBytes(),
         DER::constructed(Identifier::contextSpecific(0), {DER::sequence(fields)})});
}

Bytes signatureValue(const Bytes& signedData)
{
    const auto parsed = ZodivevErov::CMS::parse(signedData);
    // Separates a missing signature from an empty one: only SignedData that does not parse or
    // gives no value throws.
    if (!parsed || !parsed->signature) throw std::runtime_error("no signature value");
    return *parsed->signature;
}

ZodivevErov::OfflineValidation::DSSStore storeOf(const std::vector<Bytes>& certificates,
                                                 const std::vector<Bytes>& ocsps,
                                                 const std::vector<Bytes>& crls)
{
    using namespace ZodivevErov::OfflineValidation;
    DSSStore store;
    for (const Bytes& der : certificates)
        store.certificates.push_back(light(der));
    for (const Bytes& der : ocsps) {
        auto response = ParsedOCSP::parse(der);
        if (!response) throw std::runtime_error("OCSP response does not parse");
        store.ocsps.push_back(std::move(*response));
    }
    for (const Bytes& der : crls) {
        auto crl = ParsedCRL::parse(der);
        if (!crl) throw std::runtime_error("CRL does not parse");
        store.crls.push_back(std::move(*crl));
    }
    return store;
}

ZodivevErov::SignatureInspector::detail::Intermediate makeIntermediate(const RecordSpec& spec)
{
    using namespace ZodivevErov::SignatureInspector::detail;
    Intermediate record;
    record.subFilter = spec.subFilter;
    record.pdfDate = spec.pdfDate;
    record.location = spec.location;
    record.reason = spec.reason;
    record.cms = spec.cms;
    // Both readings come from the same bytes and are stored without a check here, so a test can
    // inject a CMS that does not read.
    record.parsed = ZodivevErov::CMS::parse(spec.cms);
    record.facts = ZodivevErov::SignedCMS::facts(spec.cms);
    record.integrity = spec.integrity;
    // With noSignedEnd the record gets neither the content nor the end offset, and spec.content
    // and spec.signedEnd are ignored.
    if (!spec.noSignedEnd) {
        const auto file = std::make_shared<const Bytes>(spec.content);
        const auto size = static_cast<std::int64_t>(file->size());
        record.signedContent = SignedContent{file, {{0, size}}};
        // signedEnd moves the offset but not the range: 100 bytes of content with signedEnd 80
        // give a range over all 100 and an end offset of 80.
        record.signedEndOffset = spec.signedEnd.value_or(size);
    }
    return record;
}

} // namespace TestSupport
