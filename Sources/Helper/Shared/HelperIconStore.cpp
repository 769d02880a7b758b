/*
 * Keeps a file's icon in the thumbnail cache and recognises, replaces or deletes it there later. A
 * path becomes a URI, and the URI's digest names one PNG in each size's folder. storeIcon scales,
 * encodes and writes the image size by size, with texts in the PNG that record the URI, the
 * modification seconds and the owner. The queries and removeIcon read those texts back through
 * isOwnThumbnail, so the cache files themselves are the only record. Writer and reader must
 * therefore agree on the text keys and on the form of the values.
 */
#include "Helper/Shared/HelperIconStore.hpp"

#include "Platform/Crypto.hpp"
#include "Platform/Desktop.hpp"
#include "Platform/Files.hpp"
#include "Platform/Graphics.hpp"
#include "Platform/PNG.hpp"
#include "ZodivevErov/ValidationSupport.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

namespace Helper::HelperIconStore {
namespace {

// The order matters to storeIcon: x-large has to stay last. If writing the large size fails for a
// new version, x-large still carries the old time, and hasOwnIconForVersion does not take the
// unfinished set for a complete one.
constexpr std::array<ThumbnailSize, 3> allSizes = {ThumbnailSize::normal, ThumbnailSize::large,
                                                   ThumbnailSize::xLarge};

int side(ThumbnailSize size)
{
    switch (size) {
    case ThumbnailSize::normal: return 128;
    case ThumbnailSize::large: return 256;
    case ThumbnailSize::xLarge: return 512;
    }
    return 512;
}

std::string_view folderName(ThumbnailSize size)
{
    switch (size) {
    case ThumbnailSize::normal: return "normal";
    case ThumbnailSize::large: return "large";
    case ThumbnailSize::xLarge: return "x-large";
    }
    return "x-large";
}

// Whether the thumbnail of that size for the URI is ours, and for `mtime` when one is given.
bool isOwnThumbnail(const std::string& uri, ThumbnailSize size,
                    const std::optional<std::string>& mtime)
{
    const auto path = thumbnailPath(uri, size);
    if (!path) return false;
    // Only the head: the texts come before the image data, which is most of the file.
    const auto texts = Platform::readPNGTextOfFile(*path);
    if (!texts) return false;
    const auto text = [&](const std::string& key) -> std::optional<std::string> {
        const auto found = texts->find(key);
        if (found == texts->end()) return std::nullopt;
        return found->second;
    };
    // A missing key gives an absent value, which equals none of the texts compared here, so a PNG
    // without these texts is not ours. The time is compared as decimal text, just as storeIcon
    // writes it.
    return text("Software") == softwareMarker && text("Thumb::URI") == uri &&
           (!mtime || text("Thumb::MTime") == mtime);
}

// Absent when cairo cannot make the surface.
std::optional<ZodivevErov::Image> scaled(const ZodivevErov::Image& image, int pixels)
{
    // An image of the right size is passed on without resampling. Any other is stretched to the
    // full square, so one that is not square loses its proportions.
    if (image.width() == pixels && image.height() == pixels) return image;
    auto canvas = Platform::Canvas::make(pixels, pixels);
    if (!canvas) return std::nullopt;
    canvas->drawImage(
        image, ZodivevErov::Rect{0, 0, static_cast<double>(pixels), static_cast<double>(pixels)},
        Platform::Interpolation::good);
    return std::move(*canvas).finish();
}

// Written to a temporary file of mode 0600 made in the same folder and renamed over the path,
// so a file manager never reads half a thumbnail. Only a replaced thumbnail is synced first: a
// new one lost in a crash is merely missing from the cache.
bool writeThumbnail(const std::string& path, const std::vector<std::uint8_t>& png)
{
    const auto folder = std::filesystem::path(path).parent_path();
    // Succeeds too when the folder already exists; folders it has to create are open to the user
    // alone.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return false;
    return g_file_set_contents_full(
               path.c_str(), reinterpret_cast<const gchar*>(png.data()),
               static_cast<gssize>(png.size()),
               static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                  G_FILE_SET_CONTENTS_ONLY_EXISTING),
               0600, nullptr) != FALSE;
}

} // namespace

std::optional<std::string> fileURI(const std::string& path)
{
    const std::unique_ptr<gchar, decltype(&g_free)> uri(
        g_filename_to_uri(path.c_str(), nullptr, nullptr), &g_free);
    if (!uri) return std::nullopt;
    return std::string(uri.get());
}

std::optional<std::string> thumbnailPath(std::string_view uri, ThumbnailSize size)
{
    const auto cache = Platform::Desktop::cacheHome();
    if (!cache) return std::nullopt;
    // MD5 serves as a file name here, the one the desktop's thumbnail convention prescribes, so
    // another digest would hide the icons from file managers. Its 16 bytes become 32 hex digits.
    // The URI must be spelled as fileURI gives it, since a different escaping leads to a different
    // name.
    const auto digest = Platform::digest(
        Platform::DigestAlgorithm::md5,
        ZodivevErov::ByteView(reinterpret_cast<const std::uint8_t*>(uri.data()), uri.size()));
    if (!digest) return std::nullopt;
    const std::string name = ZodivevErov::ValidationSupport::lowerHex(*digest);
    return (*cache / "thumbnails" / folderName(size) / (name + ".png")).string();
}

bool hasOwnIconForVersion(const std::string& path, const HelperPDFScanner::FileMetadata& metadata)
{
    const auto uri = fileURI(path);
    return uri &&
           isOwnThumbnail(*uri, ThumbnailSize::xLarge, std::to_string(metadata.mtimeSeconds));
}

bool hasOwnIconOfAnyVersion(const std::string& path)
{
    const auto uri = fileURI(path);
    if (!uri) return false;
    // One size is not enough to ask for, because a storeIcon that failed midway may have left only
    // the smaller ones.
    for (const auto size : allSizes) {
        if (isOwnThumbnail(*uri, size, std::nullopt)) return true;
    }
    return false;
}

bool storeIcon(const std::string& path, const HelperPDFScanner::FileMetadata& metadata,
               const ZodivevErov::Image& image)
{
    const auto uri = fileURI(path);
    if (!uri) return false;
    const std::vector<Platform::PNGText> texts{
        {"Thumb::URI", *uri},
        {"Thumb::MTime", std::to_string(metadata.mtimeSeconds)},
        {"Software", std::string(softwareMarker)},
    };
    for (const auto size : allSizes) {
        const auto target = thumbnailPath(*uri, size);
        if (!target) return false;
        const auto thumbnail = scaled(image, side(size));
        if (!thumbnail) return false;
        const auto png = Platform::encodePNG(*thumbnail, texts);
        // Ends at the first failure and leaves the sizes already written in place; removeIcon can
        // still find them by their texts.
        if (!png || !writeThumbnail(*target, *png)) return false;
    }
    return true;
}

bool removeIcon(const std::string& path)
{
    const auto uri = fileURI(path);
    if (!uri) return false;
    bool removed = true;
    for (const auto size : allSizes) {
        if (!isOwnThumbnail(*uri, size, std::nullopt)) continue;
        const auto target = thumbnailPath(*uri, size);
        // A file that vanished since the ownership test counts as removed. Another error is
        // remembered, but the loop goes on to delete the remaining sizes.
        if (target && g_unlink(target->c_str()) != 0 && errno != ENOENT) removed = false;
    }
    return removed;
}

} // namespace Helper::HelperIconStore
