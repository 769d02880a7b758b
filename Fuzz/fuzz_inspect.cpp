// Whole-file inspection and the countersign check on arbitrary bytes: nothing is thrown, a report
// is complete exactly when it has no diagnostics and then holds at most 256 entries, an
// incomplete one ends with the stand-in entry, every signed end lies within the file, and the
// same bytes give the same answers.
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
    }
    if (inspect(input) != report.signatures) std::abort();

    const auto impact = countersignImpact(input);
    if ((impact.kind() == CountersignImpact::Kind::breaksCertification) !=
        impact.permission().has_value()) {
        std::abort();
    }
    return 0;
}
