#include "Platform/Graphics.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Support/Hex.hpp"
#include "Support/SharedData.hpp"

namespace {

constexpr const char* marker = "profile: ";

std::string profileHex()
{
    const auto& profile = Platform::sRGBProfile();
    return profile ? TestSupport::toHex(*profile) : "absent";
}

} // namespace

TEST(PlatformColorProfile, IsAVersion2DisplayProfileThatLcmsOpens)
{
    const auto& profile = Platform::sRGBProfile();
    ASSERT_TRUE(profile);
    cmsHPROFILE opened = cmsOpenProfileFromMem(profile->data(), profile->size());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(cmsGetColorSpace(opened), cmsSigRgbData);
    cmsCloseProfile(opened);

    const auto bytes = [&](std::size_t from, std::size_t count) {
        return std::string(profile->begin() + from, profile->begin() + from + count);
    };
    EXPECT_EQ(bytes(8, 4), std::string("\x02\x10\x00\x00", 4));
    EXPECT_EQ(bytes(12, 4), "mntr");
    EXPECT_EQ(bytes(16, 4), "RGB ");
    EXPECT_EQ(bytes(20, 4), "XYZ ");
    EXPECT_EQ(bytes(24, 12), std::string("\x07\xD0\x00\x01\x00\x01\x00\x00\x00\x00\x00\x00", 12));
}

// Run by the test below in fresh processes of this binary.
TEST(PlatformColorProfile, DISABLED_Print)
{
    std::printf("%s%s\n", marker, profileHex().c_str());
}

TEST(PlatformColorProfile, IsTheSameInEveryRun)
{
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const auto run = [&] {
        const auto result = TestSupport::runCommand(
            TestSupport::quoted(self) +
            " --gtest_also_run_disabled_tests --gtest_filter=PlatformColorProfile.DISABLED_Print");
        const auto at = result.output.find(marker);
        if (at == std::string::npos) return std::string("no output");
        return result.output.substr(at + std::string(marker).size(),
                                    result.output.find('\n', at) - at - std::string(marker).size());
    };
    const std::string first = run();
    EXPECT_EQ(first, run());
    EXPECT_EQ(first, profileHex());
}
