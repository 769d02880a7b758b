#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "ZodivevErov/Bytes.hpp"
#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/SwissOfficialAuthority.hpp"

namespace ZodivevErov {

// The built-in coats of arms of Switzerland and the 26 cantons: one 8-bit palette PNG each,
// 144 px high, 130 px wide for the Swiss cross and 117 px for a canton, the symbol centred on a
// transparent canvas.
struct SwissCoatOfArmsAsset {
    // Base64 PNG text by upper-case code, "CH" to "ZH"; built once on first use (thread-safe).
    // The views refer to static storage.
    [[nodiscard]] static const std::unordered_map<std::string_view, std::string_view>&
    pngBase64ByCode();

    // The PNG bytes, decoded from base64 at each call; absent when the code is missing or its
    // text is not strict base64. Leaves the image cache alone.
    [[nodiscard]] static std::optional<Bytes> pngData(SwissCoatOfArms coat);

    // The decoded image, the same object on every call once one decode has succeeded; null
    // when the PNG is missing or does not decode (tried again on the next call). Callable from
    // any thread; the cache's lock is never held while an image is decoded.
    [[nodiscard]] static std::shared_ptr<const Image> cgImage(SwissCoatOfArms coat);
};

} // namespace ZodivevErov
