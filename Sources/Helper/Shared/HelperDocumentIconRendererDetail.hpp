#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Helper/Shared/HelperDocumentIconRenderer.hpp"
#include "Helper/Shared/HelperPDFScanner.hpp"
#include "Helper/Shared/HelperPDFStatus.hpp"
#include "Platform/Process.hpp"
#include "ZodivevErov/Image.hpp"

// The parts of the document icon's out-of-process drawing that tests call directly.
namespace Helper::HelperDocumentIconRenderer {

// The renderer program's file name.
inline constexpr std::string_view rendererProgramName = "norvel-sign-icon-renderer";

// The renderer the helper at that path runs: the one beside it, as in the build folder, or else
// the one where the install puts it.
[[nodiscard]] std::filesystem::path rendererProgram(const std::filesystem::path& helper);

// The GLib log domain of the helper's failure lines.
inline constexpr const char* logDomain = "norvel-sign-helper";

// What the renderer may use: 1 GiB of address space (none in a sanitizer build), 10 s of
// processor time, no core file, 15 s of wall-clock time and 4 MiB of output.
[[nodiscard]] Platform::Process::Limits rendererLimits();

// What the renderer may reach while it draws `input`: its own program and libraries, fontconfig's
// files, the fonts, and the input file, to read; a font cache of its own, made when missing, to
// write ("norvel-sign-helper/renderer/fontconfig" below the user's cache folder, its cache home);
// the locale, home and font settings of the environment; no socket.
[[nodiscard]] Platform::Process::Confinement
rendererConfinement(const std::string& input, const std::filesystem::path& renderer);

// rendererLimits with the rendererConfinement of `input`.
[[nodiscard]] Platform::Process::Limits
confinedRendererLimits(const std::string& input, const std::filesystem::path& renderer);

// renderDocumentIcon with the renderer program and its limits given.
[[nodiscard]] RenderedIcon renderDocumentIcon(const std::string& path,
                                              const HelperPDFScanner::FileMetadata& metadata,
                                              const HelperPDFStatus& status, int pixelSize,
                                              const std::filesystem::path& renderer,
                                              const Platform::Process::Limits& limits);

} // namespace Helper::HelperDocumentIconRenderer
