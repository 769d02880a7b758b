#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Helper/Shared/HelperPDFStatus.hpp"
#include "Platform/PNG.hpp"

namespace Helper {

// What the icon renderer program is asked to draw, as its command line carries it: the file as
// the caller classified it, the icon's side in pixels and what of the status the icon shows.
struct HelperDocumentIconRequest {
    // The largest side asked for: the helper decodes no larger PNG.
    static constexpr int maxPixelSize = Platform::maxPNGSide;

    std::string path;
    HelperPDFScanner::FileMetadata metadata;
    int pixelSize = 0;
    // Only the status's kind and, for advanced and qualified, the authority's coat of arms are
    // carried; the other fields come back empty (the authority's kind as federalAdministration).
    HelperPDFStatus status;

    friend bool operator==(const HelperDocumentIconRequest&,
                           const HelperDocumentIconRequest&) = default;

    // The path, the size, the modification seconds and nanoseconds, the pixel size in decimal,
    // the status kind ("pending", "standard", "advanced", "qualified", "tampered", "unsigned")
    // and, for an advanced or qualified status with an authority, its coat's code ("CH", "ZH").
    [[nodiscard]] std::vector<std::string> arguments() const;

    // The request back from arguments() (without the program name); absent for any other list,
    // a pixel size outside 1 to maxPixelSize or a negative size or time included.
    [[nodiscard]] static std::optional<HelperDocumentIconRequest>
    fromArguments(std::span<const std::string_view> arguments);
};

} // namespace Helper
