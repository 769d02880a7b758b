#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Helper/Shared/HelperPDFStatus.hpp"
#include "Platform/Process.hpp"
#include "ZodivevErov/Image.hpp"

// The parts of the document icon's out-of-process drawing that tests call directly.
namespace Helper::HelperDocumentIconRenderer {

// The renderer program's file name; it is installed beside the helper's executable.
inline constexpr std::string_view rendererProgramName = "norvel-sign-icon-renderer";

// The GLib log domain of the helper's failure lines.
inline constexpr const char* logDomain = "norvel-sign-helper";

// What the renderer may use: 1 GiB of address space (none in a sanitizer build), 10 s of
// processor time, no core file, 15 s of wall-clock time and 4 MiB of output.
[[nodiscard]] Platform::Process::Limits rendererLimits();

// renderDocumentIcon with the renderer program and its limits given.
[[nodiscard]] std::optional<ZodivevErov::Image>
renderDocumentIcon(const std::string& path, const HelperPDFScanner::FileMetadata& metadata,
                   const HelperPDFStatus& status, int pixelSize,
                   const std::filesystem::path& renderer, const Platform::Process::Limits& limits);

} // namespace Helper::HelperDocumentIconRenderer
