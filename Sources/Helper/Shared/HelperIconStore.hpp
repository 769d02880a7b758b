#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Helper/Shared/HelperPDFScanner.hpp"
#include "ZodivevErov/Image.hpp"

// The document icons the helper leaves in the desktop's shared thumbnail cache: a PNG per file
// URI under $XDG_CACHE_HOME/thumbnails, carrying the URI, the file's modification seconds and the
// helper's name as its software.
namespace Helper::HelperIconStore {

// The Software text that marks a thumbnail as the helper's.
inline constexpr std::string_view softwareMarker = "norvel-sign-helper";

enum class ThumbnailSize { normal, large, xLarge };

// "file://" and the escaped absolute path; absent for a relative path.
[[nodiscard]] std::optional<std::string> fileURI(const std::string& path);

// The cache's thumbnail path for the URI (the lower-case hex MD5 of the URI, ".png"); absent
// without a cache folder.
[[nodiscard]] std::optional<std::string> thumbnailPath(std::string_view uri, ThumbnailSize size);

// True when the file's x-large thumbnail is the helper's for this version of the file (its
// modification seconds).
[[nodiscard]] bool hasOwnIconForVersion(const std::string& path,
                                        const HelperPDFScanner::FileMetadata& metadata);

// True when a thumbnail of any size for the file's URI is the helper's, whatever version of the
// file it was made for.
[[nodiscard]] bool hasOwnIconOfAnyVersion(const std::string& path);

// Writes the image, scaled to each size's side (normal 128, large 256, x-large 512 pixels), as
// the file's thumbnails for this version of the file. Each one replaces the file at its path at
// once, and x-large, which hasOwnIconForVersion reads, comes last. The file itself is not touched.
// False when the path is relative, there is no cache folder or a thumbnail could not be written.
bool storeIcon(const std::string& path, const HelperPDFScanner::FileMetadata& metadata,
               const ZodivevErov::Image& image);

// Deletes the file's thumbnails of every size that are the helper's; another program's stay.
// False when the path is relative or one of ours could not be deleted.
bool removeIcon(const std::string& path);

} // namespace Helper::HelperIconStore
