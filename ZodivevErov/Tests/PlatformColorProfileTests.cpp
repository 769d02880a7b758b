/*
 * Checks the sRGB profile supplied by the platform layer: Little CMS must open it, its ICC header
 * must hold fixed values, and its bytes must not change between processes. For the last check the
 * binary starts itself twice, running only the header test, which records the profile's digest in
 * its JSON report.
 */
#include "Platform/Crypto.hpp"
#include "Platform/Graphics.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "Support/Hex.hpp"
#include "Support/SharedData.hpp"

namespace {

constexpr const char* digestKey = "profileSHA256";

std::string profileDigest()
{
    const auto& profile = Platform::sRGBProfile();
    if (!profile) return "absent";
    return TestSupport::toHex(*Platform::digest(Platform::DigestAlgorithm::sha256, *profile));
}

} // namespace

TEST(PlatformColorProfile, IsAVersion2DisplayProfileThatLcmsOpens)
{
    // Read back by IsTheSameInEveryRun from fresh processes of this binary.
    RecordProperty(digestKey, profileDigest());
    const auto& profile = Platform::sRGBProfile();
    ASSERT_TRUE(profile);
    cmsHPROFILE opened = cmsOpenProfileFromMem(profile->data(), profile->size());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(cmsGetColorSpace(opened), cmsSigRgbData);
    cmsCloseProfile(opened);

    const auto bytes = [&](std::size_t from, std::size_t count) {
        return std::string(profile->begin() + from, profile->begin() + from + count);
    };
    // The explicit length keeps the zero bytes, the first of which would otherwise end the string.
    EXPECT_EQ(bytes(8, 4), std::string("\x02\x10\x00\x00", 4));
    EXPECT_EQ(bytes(12, 4), "mntr");
    EXPECT_EQ(bytes(16, 4), "RGB ");
    EXPECT_EQ(bytes(20, 4), "XYZ ");
    // These header bytes are the creation time, pinned because a current time would make the
    // profile differ from run to run.
    EXPECT_EQ(bytes(24, 12), std::string("\x07\xD0\x00\x01\x00\x01\x00\x00\x00\x00\x00\x00", 12));
}

TEST(PlatformColorProfile, IsTheSameInEveryRun)
{
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const TestSupport::TemporaryDirectory directory;
    const auto run = [&](const std::string& name) -> std::string {
        const auto report = directory.path() / (name + ".json");
        (void)TestSupport::runCommand(
            TestSupport::quoted(self) +
            " --gtest_filter=PlatformColorProfile.IsAVersion2DisplayProfileThatLcmsOpens"
            " --gtest_output=json:" +
            TestSupport::quoted(report) + " >/dev/null 2>&1");
        // With exceptions turned off, an unreadable report gives a discarded value, and at() below
        // then throws.
        const auto json = nlohmann::json::parse(std::ifstream(report), nullptr, false);
        const auto& test = json.at("testsuites").at(0).at("testsuite").at(0);
        return test.value(digestKey, "no digest");
    };
    const std::string first = run("first");
    EXPECT_EQ(first, run("second"));
    // Also catches the case where both child runs reported no digest and so agreed with each
    // other.
    EXPECT_EQ(first, profileDigest());
}
