// Whole-file inspection and the countersign check on arbitrary bytes: nothing is thrown, a report
// is complete exactly when it has no diagnostics and then holds at most 256 entries, an
// incomplete one ends with the stand-in entry, every signed end lies within the file, a
// signature whose bytes are not valid is untrusted and invalid, and the same bytes give the same
// answers.
#include "ZodivevErov/SignatureInspector.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace ZodivevErov::SignatureInspector;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ZodivevErov::ByteView input(data, size);
    const InspectionReport report = inspectReport(input);
    if (report.complete != report.diagnostics.empty()) std::abort();
    if (report.signatures.size() > (report.complete ? 256u : 257u)) std::abort();
    if (!report.complete) {
        const SignatureInfo& standIn = report.signatures.back();
        if (!standIn.subFilter().empty() || standIn.integrity() != Integrity::notChecked ||
            standIn.verdict() != QualificationVerdict::invalid || standIn.signedEndOffset()) {
            std::abort();
        }
    }
    for (const SignatureInfo& info : report.signatures) {
        const auto end = info.signedEndOffset();
        if (end && (*end < 0 || *end > static_cast<std::int64_t>(size))) std::abort();
        if (info.isTimestamp() != (info.subFilter() == "ETSI.RFC3161")) std::abort();
        // A signature whose bytes were not checked, or do not hold, is never trusted.
        const auto trust = info.trust().kind();
        if (!info.isTimestamp() && info.integrity() != Integrity::valid &&
            (info.verdict() != QualificationVerdict::invalid ||
             (trust != TrustStatus::Kind::untrustedIssuer &&
              trust != TrustStatus::Kind::unverified))) {
            std::abort();
        }
    }
    if (inspect(input) != report.signatures) std::abort();

    const auto impact = countersignImpact(input);
    if ((impact.kind() == CountersignImpact::Kind::breaksCertification) !=
        impact.permission().has_value()) {
        std::abort();
    }
    return 0;
}
