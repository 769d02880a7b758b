/*
 * Turns the embedded base64 table into PNG bytes and then into shared images. An image request
 * goes through a function-local cache that lasts until the program ends. On a miss the cache calls
 * back into pngData, which finds the text by code and decodes it, and the platform decoder makes
 * the image.
 */
#include "ZodivevErov/SwissCoatOfArmsAsset.hpp"

#include "Platform/PNG.hpp"
#include "ZodivevErov/Base64.hpp"
#include "ZodivevErov/SwissCoatOfArmsAssetDetail.hpp"

namespace ZodivevErov {

namespace detail {

std::shared_ptr<const Image> CoatOfArmsImageCache::image(SwissCoatOfArms coat)
{
    // The value indexes the array unchecked, so it must be one of the 27 enumerators, 0 for ch to
    // 26 for zh.
    const auto index = static_cast<std::size_t>(coat);
    {
        const std::lock_guard guard(lock_);
        if (images_[index]) return images_[index];
    }
    auto decoded = decode_(coat);
    if (!decoded) return nullptr;
    const std::lock_guard guard(lock_);
    images_[index] = decoded;
    return decoded;
}

} // namespace detail

const std::unordered_map<std::string_view, std::string_view>&
SwissCoatOfArmsAsset::pngBase64ByCode()
{
    static const auto table = [] {
        std::unordered_map<std::string_view, std::string_view> byCode;
        // emplace keeps the first row if a code occurs twice.
        for (const auto& [code, base64] : detail::swissCoatOfArmsPNGs())
            byCode.emplace(code, base64);
        return byCode;
    }();
    return table;
}

std::optional<Bytes> SwissCoatOfArmsAsset::pngData(SwissCoatOfArms coat)
{
    const auto& table = pngBase64ByCode();
    const auto found = table.find(rawValue(coat));
    if (found == table.end()) return std::nullopt;
    return decodeBase64(found->second);
}

std::shared_ptr<const Image> SwissCoatOfArmsAsset::cgImage(SwissCoatOfArms coat)
{
    static detail::CoatOfArmsImageCache cache([](SwissCoatOfArms wanted) {
        const auto png = pngData(wanted);
        if (!png) return std::shared_ptr<const Image>();
        auto image = Platform::decodePNG(*png);
        if (!image) return std::shared_ptr<const Image>();
        return std::make_shared<const Image>(std::move(*image));
    });
    return cache.image(coat);
}

} // namespace ZodivevErov
