#include "Helper/Shared/HelperIconStore.hpp"

#include "Platform/Crypto.hpp"
#include "Platform/Desktop.hpp"
#include "Platform/Files.hpp"
#include "Platform/PNG.hpp"
#include "ZodivevErov/ValidationSupport.hpp"

#include <glib.h>

#include <memory>

namespace Helper::HelperIconStore {
namespace {

// Thumbnails are at most 1024 pixels square; anything far larger is not one of ours.
constexpr std::size_t maxThumbnailBytes = 16u << 20;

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
    const auto png = Platform::readSmallFile(*path, maxThumbnailBytes);
    if (!png) return false;
    const auto texts = Platform::readPNGText(*png);
    if (!texts) return false;
    const auto text = [&](const std::string& key) -> std::optional<std::string> {
        const auto found = texts->find(key);
        if (found == texts->end()) return std::nullopt;
        return found->second;
    };
    return text("Software") == softwareMarker && text("Thumb::URI") == uri &&
           (!mtime || text("Thumb::MTime") == mtime);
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
    const auto digest = Platform::digest(
        Platform::DigestAlgorithm::md5,
        ZodivevErov::ByteView(reinterpret_cast<const std::uint8_t*>(uri.data()), uri.size()));
    if (!digest) return std::nullopt;
    const std::string name = ZodivevErov::ValidationSupport::lowerHex(*digest);
    return (*cache / "thumbnails" / folderName(size) / (name + ".png")).string();
}

bool hasOwnIcon(const std::string& path, const HelperPDFScanner::FileMetadata& metadata)
{
    const auto uri = fileURI(path);
    return uri &&
           isOwnThumbnail(*uri, ThumbnailSize::xLarge, std::to_string(metadata.mtimeSeconds));
}

bool hasOwnIcon(const std::string& path)
{
    const auto uri = fileURI(path);
    if (!uri) return false;
    for (const auto size : {ThumbnailSize::normal, ThumbnailSize::large, ThumbnailSize::xLarge}) {
        if (isOwnThumbnail(*uri, size, std::nullopt)) return true;
    }
    return false;
}

} // namespace Helper::HelperIconStore
