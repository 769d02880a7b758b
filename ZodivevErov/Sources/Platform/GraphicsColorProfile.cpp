#include "Platform/Graphics.hpp"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <memory>

namespace Platform {
namespace {

// Where an ICC header keeps its creation date: year, month, day, hour, minute and second as
// big-endian 16-bit numbers.
constexpr std::size_t dateOffset = 24;
// 2000-01-01 00:00:00. lcms2 stamps the time of saving and offers no way to set it; a fixed
// date makes the profile, and every file that embeds it, the same in every run.
constexpr std::array<std::uint8_t, 12> fixedDate = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};

std::optional<std::vector<std::uint8_t>> makeSRGBProfile()
{
    const std::unique_ptr<void, ProfileCloser> profile(cmsCreate_sRGBProfile());
    if (!profile) return std::nullopt;
    // PDF/A-1 accepts only version 2 profiles; lcms2 writes version 2 tag types for them.
    cmsSetProfileVersion(profile.get(), 2.1);
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size < dateOffset + fixedDate.size())
        return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size) || size != bytes.size())
        return std::nullopt;
    // A version 2 profile has no profile ID, so nothing depends on the date bytes.
    std::copy(fixedDate.begin(), fixedDate.end(), bytes.begin() + dateOffset);
    return bytes;
}

} // namespace

const std::optional<std::vector<std::uint8_t>>& sRGBProfile()
{
    static const std::optional<std::vector<std::uint8_t>> profile = makeSRGBProfile();
    return profile;
}

} // namespace Platform
