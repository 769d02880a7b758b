#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Platform/Files.hpp"
#include "ZodivevErov/BatonEnvelope.hpp"
#include "ZodivevErov/SignatureInspector.hpp"

namespace Helper::HelperPDFScanner::detail {

// A cloud service's placeholder whose contents are not on the disk: a regular file with a size
// but no allocated block on a FUSE file system. `isOnFUSE` is asked only for such a file.
[[nodiscard]] bool isCloudPlaceholder(const Platform::FileStatus& status,
                                      const std::function<bool()>& isOnFUSE);

// The reason of a tampered status for a file whose signatures were not all checked.
inline constexpr const char* notFullyCheckedReason = "This document could not be fully checked";

// Whether byteRangeMarker or norvelBatonMarker occurs anywhere in the data.
[[nodiscard]] bool containsEitherMarker(ZodivevErov::ByteView data);

// The status and facts of an inspection report and the envelope read against it.
[[nodiscard]] DetailedInspection
classify(const ZodivevErov::SignatureInspector::InspectionReport& report,
         const std::optional<ZodivevErov::BatonEnvelope::Status>& envelope);

using Inspector = std::function<ZodivevErov::SignatureInspector::InspectionReport(
    const std::shared_ptr<const ZodivevErov::Bytes>&)>;

// inspectDetailed with the signature inspection given, so a test can see whether it ran.
[[nodiscard]] DetailedInspection
inspectDetailed(const std::shared_ptr<const ZodivevErov::Bytes>& pdf, const Inspector& inspect);

} // namespace Helper::HelperPDFScanner::detail
