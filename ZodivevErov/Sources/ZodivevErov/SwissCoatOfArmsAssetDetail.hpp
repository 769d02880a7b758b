#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "ZodivevErov/Image.hpp"
#include "ZodivevErov/SwissOfficialAuthority.hpp"

// Internals of SwissCoatOfArmsAsset, open to tests.
namespace ZodivevErov::detail {

struct CodedPNG {
    std::string_view code;   // "CH" to "ZH"
    std::string_view base64; // the PNG file
};

// The generated table (SwissCoatOfArmsAssetData.cpp), in the order of SwissCoatOfArms.
[[nodiscard]] std::span<const CodedPNG> swissCoatOfArmsPNGs();

// Decoded images by coat of arms over any decoder. The lock guards the look-up and the store
// only: two threads asking for the same uncached coat may both decode it, and the later store
// replaces the earlier. A null result is not stored, so the next call decodes again.
class CoatOfArmsImageCache {
public:
    using Decoder = std::function<std::shared_ptr<const Image>(SwissCoatOfArms)>;

    explicit CoatOfArmsImageCache(Decoder decode) : decode_(std::move(decode)) {}

    [[nodiscard]] std::shared_ptr<const Image> image(SwissCoatOfArms coat);

private:
    Decoder decode_;
    std::mutex lock_;
    std::array<std::shared_ptr<const Image>, 27> images_; // indexed by SwissCoatOfArms
};

} // namespace ZodivevErov::detail
