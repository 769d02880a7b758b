#include "Helper/Shared/HelperPDFScanner.hpp"

#include "Helper/Shared/HelperPDFScannerDetail.hpp"

#include <libintl.h>

#include <algorithm>
#include <array>

namespace Helper::HelperPDFScanner {
namespace {

namespace SignatureInspector = ZodivevErov::SignatureInspector;
using SignatureInspector::Integrity;
using SignatureInspector::QualificationVerdict;
using SignatureInspector::SignatureInfo;
using TrustKind = SignatureInspector::TrustStatus::Kind;
using Signatures = std::vector<SignatureInfo>;

HelperPDFStatus tampered(const char* reason)
{
    return HelperPDFStatus{HelperPDFStatus::Tampered{gettext(reason)}};
}

bool hasTrustedIssuer(const SignatureInfo& signature)
{
    switch (signature.trust().kind()) {
    case TrustKind::trustedZertES:
    case TrustKind::trustedEIDAS:
    case TrustKind::trustedZertESAndEIDAS:
    case TrustKind::trustedSwissGovernmentPKI: return true;
    default: return false;
    }
}

bool isQualified(const SignatureInfo& signature)
{
    const auto kind = signature.trust().kind();
    const bool listedQualified =
        (kind == TrustKind::trustedZertES || kind == TrustKind::trustedEIDAS ||
         kind == TrustKind::trustedZertESAndEIDAS) &&
        signature.trust().qualified();
    return listedQualified || signature.verdict() == QualificationVerdict::verifiedQualified ||
           signature.verdict() == QualificationVerdict::issuerTrustedUnverifiedRevocation;
}

std::optional<std::string> standardLabel(const SignatureInfo& signature)
{
    switch (signature.trust().kind()) {
    case TrustKind::trustedZertES: return "Swiss ZertES";
    case TrustKind::trustedEIDAS: return "EU eIDAS";
    case TrustKind::trustedZertESAndEIDAS: return "Swiss ZertES & EU eIDAS";
    case TrustKind::trustedSwissGovernmentPKI: return "Swiss Government PKI";
    default: return std::nullopt;
    }
}

// Such a signature is never shown as signed: a CMS pasted under a byte range that frames
// nothing would otherwise lend its signer's name and standing to any file.
bool isUnchecked(const SignatureInfo& signature)
{
    return signature.integrity() == Integrity::notChecked ||
           signature.verdict() == QualificationVerdict::invalid;
}

// The first tampering found, each test run over every signature, time stamps included, before
// the next; the last test looks at the counted signatures only.
std::optional<HelperPDFStatus>
tampering(const Signatures& all, const Signatures& counted,
          const std::optional<ZodivevErov::BatonEnvelope::Status>& envelope)
{
    const auto any = [&](auto test) { return std::any_of(all.begin(), all.end(), test); };
    if (envelope && envelope->isTampered) return tampered("This signature chain was altered");
    if (any([](const SignatureInfo& signature) {
            return signature.integrity() == Integrity::invalid ||
                   signature.integrity() == Integrity::changedLater;
        })) {
        return tampered("This document was changed after signing");
    }
    if (any([](const SignatureInfo& s) { return s.verdict() == QualificationVerdict::revoked; })) {
        return tampered("The signer certificate was revoked");
    }
    if (any([](const SignatureInfo& s) { return s.verdict() == QualificationVerdict::expired; })) {
        return tampered("The signer certificate expired");
    }
    if (std::any_of(counted.begin(), counted.end(), isUnchecked)) {
        return tampered("This signature could not be checked.");
    }
    return std::nullopt;
}

// The status of a file with counted signatures and nothing wrong: by the first qualified, else
// the first trusted, else the first signature.
HelperPDFStatus signedStatus(const Signatures& counted)
{
    const std::size_t otherCount = counted.size() - 1;
    const auto trustedPayload = [&](const SignatureInfo& deciding) {
        return HelperPDFStatus::Trusted{deciding.signerName(), otherCount, standardLabel(deciding),
                                        ZodivevErov::SwissOfficialAuthority::primary(counted)};
    };
    if (const auto found = std::find_if(counted.begin(), counted.end(), isQualified);
        found != counted.end()) {
        return HelperPDFStatus{HelperPDFStatus::Qualified{trustedPayload(*found)}};
    }
    if (const auto found = std::find_if(counted.begin(), counted.end(), hasTrustedIssuer);
        found != counted.end()) {
        return HelperPDFStatus{HelperPDFStatus::Advanced{trustedPayload(*found)}};
    }
    return HelperPDFStatus{HelperPDFStatus::Standard{counted.front().signerName(), otherCount}};
}

} // namespace

namespace detail {

// One pass for both markers, which have the same length, from the end, where an appended
// signature sits: a Horspool search run backwards, in which the window's first byte decides how
// far the window may move left.
bool containsEitherMarker(ZodivevErov::ByteView data)
{
    static_assert(byteRangeMarker.size() == norvelBatonMarker.size());
    constexpr std::size_t length = byteRangeMarker.size();
    static const auto shifts = [] {
        std::array<std::uint8_t, 256> table{};
        table.fill(static_cast<std::uint8_t>(length));
        // The smallest distance from a window's start to a later occurrence of the byte in
        // either marker: moving less could not line that byte up with a marker's byte.
        for (const std::string_view marker : {byteRangeMarker, norvelBatonMarker}) {
            for (std::size_t j = length - 1; j >= 1; --j) {
                auto& shift = table[static_cast<unsigned char>(marker[j])];
                shift = std::min(shift, static_cast<std::uint8_t>(j));
            }
        }
        return table;
    }();
    const auto matches = [&](std::size_t start, std::string_view marker) {
        return std::equal(marker.begin(), marker.end(), data.begin() + static_cast<long>(start),
                          [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
    };
    if (data.size() < length) return false;
    std::size_t start = data.size() - length;
    while (true) {
        if (matches(start, byteRangeMarker) || matches(start, norvelBatonMarker)) return true;
        const std::size_t shift = shifts[data[start]];
        if (start < shift) return false;
        start -= shift;
    }
}

DetailedInspection classify(const SignatureInspector::InspectionReport& report,
                            const std::optional<ZodivevErov::BatonEnvelope::Status>& envelope)
{
    // An incomplete list ends with a stand-in for what was not evaluated; it is no signature.
    Signatures all = report.signatures;
    if (!report.complete && !all.empty()) all.pop_back();
    Signatures counted;
    std::copy_if(all.begin(), all.end(), std::back_inserter(counted),
                 [](const SignatureInfo& signature) { return !signature.isTimestamp(); });

    DetailedInspection result;
    for (const SignatureInfo& signature : counted) {
        // A signature whose bytes were never checked lends the file neither a name nor a date:
        // both are whatever its CMS says, pasted from anywhere.
        if (signature.integrity() == Integrity::notChecked) continue;
        auto name = HelperPDFStatus::humanizeName(signature.signerName());
        if (name && std::find(result.signers.begin(), result.signers.end(), *name) ==
                        result.signers.end()) {
            result.signers.push_back(std::move(*name));
        }
        const auto& date = signature.trustedSigningTime() ? signature.trustedSigningTime()
                                                          : signature.signingTime();
        if (date && (!result.signedDate || *date > *result.signedDate)) result.signedDate = date;
    }
    result.signatureCount = counted.size();
    result.isElectronicSeal =
        !counted.empty() && std::all_of(counted.begin(), counted.end(), [](const SignatureInfo& s) {
            return s.isElectronicSeal();
        });

    // Partial evidence never gives a valid status, and an incomplete list would also make the
    // envelope read as tampered: the reason says why.
    if (!report.complete || !report.diagnostics.empty()) {
        result.status = tampered(notFullyCheckedReason);
    } else if (auto found = tampering(report.signatures, counted, envelope)) {
        result.status = std::move(*found);
    } else if (envelope && !envelope->isComplete()) {
        const auto next = envelope->nextSlot();
        result.status = HelperPDFStatus{
            HelperPDFStatus::Pending{envelope->signedCount(), envelope->totalCount(),
                                     next ? std::optional(next->signerName()) : std::nullopt}};
    } else if (counted.empty()) {
        return DetailedInspection{};
    } else {
        result.status = signedStatus(counted);
        if (const auto* trusted = result.status.trusted())
            result.standardLabel = trusted->standardLabel;
    }
    return result;
}

DetailedInspection inspectDetailed(const std::shared_ptr<const ZodivevErov::Bytes>& pdf,
                                   const Inspector& inspect)
{
    constexpr std::size_t minBytes = 16;
    if (!pdf || pdf->size() < minBytes) return {};
    if (!containsEitherMarker(*pdf)) return {};
    const auto report = inspect(pdf);
    return classify(report, ZodivevErov::BatonEnvelope::inspect(
                                pdf, std::span<const SignatureInfo>(report.signatures)));
}

} // namespace detail

DetailedInspection inspectDetailed(const std::shared_ptr<const ZodivevErov::Bytes>& pdf)
{
    return detail::inspectDetailed(pdf, [](const std::shared_ptr<const ZodivevErov::Bytes>& bytes) {
        return SignatureInspector::inspectReport(bytes);
    });
}

} // namespace Helper::HelperPDFScanner
