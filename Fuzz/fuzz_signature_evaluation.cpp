// The trust evaluation of one record over arbitrary CMS bytes, as a signature and as a document
// time stamp. The context lists the CMS's last readable certificate as a ZertES qca anchor and
// bundles it, so that input shaped like the seeds (signer, intermediate, root, tokens and
// revocation material) reaches chain building, trusted time and the revocation walk.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ZodivevErov/CMS.hpp"
#include "ZodivevErov/SignatureInspectorDetail.hpp"
#include "ZodivevErov/SignedCMS.hpp"
#include "ZodivevErov/TrustContext.hpp"

using namespace ZodivevErov;
using namespace ZodivevErov::SignatureInspector::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = std::make_shared<const Bytes>(data, data + size);
    const ByteView cut = SignedCMS::trimmedToOuterLength(*file);

    Intermediate record;
    record.cms = Bytes(cut.begin(), cut.end());
    record.parsed = CMS::parse(cut);
    record.facts = SignedCMS::facts(cut);
    record.integrity = SignatureInspector::Integrity::valid;
    const auto half = static_cast<std::int64_t>(size / 2);
    record.signedContent = SignedContent{file, {{0, half / 2}, {half / 2, half - half / 2}}};
    record.signedEndOffset = half;
    record.pdfDate = std::chrono::sys_seconds(std::chrono::seconds(1740830400));

    TrustListAnchors::Entries anchors;
    std::vector<CMS::LightCertificate> bundled;
    if (record.parsed && !record.parsed->certificates.empty()) {
        const CMS::LightCertificate& last = record.parsed->certificates.back();
        anchors[last.sha256Hex] = {TrustAnchorRegime::zertes, "CH", "Fuzz",
                                   TrustAnchorServiceKind::qca};
        bundled.push_back(last);
    }
    const TrustContext trust(std::move(anchors), std::move(bundled));
    OfflineValidation::DSSStore store;
    if (record.parsed) {
        store.ocsps = record.parsed->embeddedOCSPs;
        store.crls = record.parsed->embeddedCRLs;
    }
    const DocumentFacts document{
        store,
        trust,
        static_cast<std::int64_t>(size),
        std::nullopt,
        false,
        {{half + 1, std::chrono::sys_seconds(std::chrono::seconds(1740830500))}}};
    for (const char* subFilter : {"adbe.pkcs7.detached", "ETSI.RFC3161", "adbe.pkcs7.sha1"}) {
        record.subFilter = subFilter;
        (void)makeSignatureInfo(record, document);
    }
    return 0;
}
