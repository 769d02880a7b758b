// The Swiss authority classifier on arbitrary names and /Reason texts. The input, repaired to
// UTF-8, is cut at line feeds into common name, organisation, two units, state, locality,
// organisation identifier and /Reason; its first byte picks the trust anchor. The names go into
// a certificate of the test PKI, so they reach the classifier as a signer's names do.
#include "ZodivevErov/SignatureInspector.hpp"
#include "ZodivevErov/SwissOfficialAuthorityClassifier.hpp"
#include "ZodivevErov/SwissOfficialAuthorityDetail.hpp"
#include "ZodivevErov/UnicodeText.hpp"

#include "Support/TestPKI.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace ZodivevErov;

namespace {

constexpr std::array<const char*, 7> nameTypes = {"2.5.4.3", "2.5.4.10", "2.5.4.11", "2.5.4.11",
                                                  "2.5.4.8", "2.5.4.7",  "2.5.4.97"};

std::optional<CMS::LightCertificate> signerWith(const std::vector<std::string>& pieces)
{
    TestSupport::CertificateSpec spec;
    spec.subject.clear();
    for (std::size_t i = 0; i < nameTypes.size() && i < pieces.size(); ++i) {
        if (!pieces[i].empty()) spec.subject.push_back({nameTypes[i], pieces[i]});
    }
    if (spec.subject.empty()) spec.subject.push_back({"2.5.4.3", "x"});
    const auto node = ASN1::parse(TestSupport::makeCertificate(spec).der);
    return node ? CMS::LightCertificate::make(*node) : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const auto trust = data[0] % 2 == 0
                           ? SignatureInspector::TrustStatus::trustedZertES("P", true)
                           : SignatureInspector::TrustStatus::trustedSwissGovernmentPKI("P");
    const std::string text =
        UnicodeText::nfc(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (pieces.size() < nameTypes.size()) {
        const auto end = text.find('\n', start);
        pieces.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const std::optional<std::string> reason =
        pieces.size() == nameTypes.size() && start <= text.size()
            ? std::optional<std::string>(text.substr(start))
            : std::nullopt;

    for (const auto& piece : pieces) {
        (void)detail::matchCantonString(piece);
        (void)detail::containsWord(piece, "shab");
    }
    (void)detail::extractUPRegCanton(reason);
    (void)detail::isFederalAdministrationSubject(pieces[0], pieces.size() > 1 ? pieces[1] : "",
                                                 pieces, reason.value_or(""));
    if (const auto signer = signerWith(pieces)) {
        (void)SwissAuthorityClassifier::classify(
            signer, trust, SignatureInspector::Integrity::valid,
            SignatureInspector::QualificationVerdict::verifiedQualified, reason);
    }
    return 0;
}
