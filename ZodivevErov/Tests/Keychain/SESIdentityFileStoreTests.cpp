/*
 * Checks how identities are stored in files when no secret service can be reached. Without the
 * caller's permission loading fails and leaves nothing behind; with it, each label gets one
 * private file that is read back and can be deleted. SetUp points the process at a missing bus and
 * a temporary data folder, and the fixed clock gives the certificates the dates that
 * expectMintedCertificate() looks for.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Keychain/IdentityChecks.hpp"
#include "Platform/Keychain.hpp"
#include "Support/SharedData.hpp"
#include "Support/Thrown.hpp"
#include "ZodivevErov/SESIdentity.hpp"
#include "ZodivevErov/SigningClock.hpp"
#include "ZodivevErov/SigningError.hpp"

namespace {

using namespace ZodivevErov;

// Runs in a process of its own that reaches no session bus (libsecret keeps the one connection
// it makes per process), with a private data folder.
class NoSecretService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    }

    [[nodiscard]] std::filesystem::path directory() const
    {
        return data_.path() / "ZodivevErov" / "identities";
    }

    static unsigned modeOf(const std::filesystem::path& path)
    {
        // lstat does not follow links, so a symbolic link in place of the file would show its own
        // mode. The mask drops the file type and keeps the permission and special bits.
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    TestSupport::TemporaryDirectory data_;
    // In force from before SetUp until the fixture is destroyed, so every identity of a test is
    // minted at the fixed time.
    SigningClock::Override clock_{KeychainTests::fixedNow()};
};

TEST_F(NoSecretService, FailsUnlessTheFileStoreIsAllowed)
{
    EXPECT_EQ(TestSupport::thrownMessage([] { (void)SESIdentity::loadOrCreate("no store"); }),
              "keychain -25291");
    // Even the folder must be absent: the refusal comes before anything is created.
    EXPECT_FALSE(std::filesystem::exists(data_.path() / "ZodivevErov"));
}

TEST_F(NoSecretService, FileStoreKeepsOnePrivateFilePerLabel)
{
    // Two of the labels look like paths. If a label were used as a file name unchanged, they would
    // lead out of the folder.
    for (const std::string label : {"Local signer", "../x", "/etc/passwd"}) {
        SCOPED_TRACE(label);
        const auto first = SESIdentity::loadOrCreate(label, IdentityStorePolicy::allowFileStore);
        KeychainTests::expectMintedCertificate(first->secIdentity().certificateDER, label);
        const auto file = directory() / Platform::Keychain::fileStoreName(label);
        EXPECT_EQ(file.filename().string().size(), 64U);
        EXPECT_EQ(modeOf(directory()), 0700U);
        EXPECT_EQ(modeOf(file), 0600U);
        // Loading again must return the stored certificate. A newly minted one would differ in its
        // random serial.
        const auto second = SESIdentity::loadOrCreate(label, IdentityStorePolicy::allowFileStore);
        EXPECT_EQ(second->secIdentity().certificateDER, first->secIdentity().certificateDER);
        second->deleteFromKeychain();
        EXPECT_FALSE(std::filesystem::exists(file));
        // The file is already gone, and deleting again must pass without an exception.
        second->deleteFromKeychain();
    }
    // Nothing but the labels' files was ever written, and nothing outside the folder.
    EXPECT_TRUE(std::filesystem::is_empty(directory()));
    EXPECT_FALSE(std::filesystem::exists(data_.path() / "ZodivevErov" / "x"));
    // The data folder holds a single entry, the ZodivevErov folder itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_.path()), {}), 1);
}

TEST_F(NoSecretService, LabelsBeyondACommonNameAreRefusedBeforeAnythingIsStored)
{
    std::string longest;
    // This makes 64 characters in 128 bytes, which a limit counted in bytes would refuse.
    for (int i = 0; i < 64; ++i)
        longest += "\u00E9"; // two bytes each: characters count, not bytes
    const auto identity = SESIdentity::loadOrCreate(longest, IdentityStorePolicy::allowFileStore);
    KeychainTests::expectMintedCertificate(identity->secIdentity().certificateDER, longest);
    identity->deleteFromKeychain();
    // The first label is 65 characters long, just one over the limit.
    for (const std::string& label : {longest + "x", std::string(5000, 'a')}) {
        SCOPED_TRACE(label.size());
        EXPECT_EQ(TestSupport::thrownMessage([&] {
                      (void)SESIdentity::loadOrCreate(label, IdentityStorePolicy::allowFileStore);
                  }),
                  "keychain -50");
        // The same call again, this time to read the error's description. That it throws is
        // already established by the check above, so the missing failure after the call hides
        // nothing.
        try {
            (void)SESIdentity::loadOrCreate(label, IdentityStorePolicy::allowFileStore);
        } catch (const SigningError& error) {
            EXPECT_EQ(error.errorDescription(),
                      "The identity's name is longer than 64 characters.");
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(directory()));
}

TEST_F(NoSecretService, RelativeDataHomeFallsBackToHome)
{
    TestSupport::TemporaryDirectory home;
    ::setenv("XDG_DATA_HOME", "relative/path", 1);
    const char* savedHome = std::getenv("HOME");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string previousHome = savedHome != nullptr ? savedHome : "";
    ::setenv("HOME", home.path().c_str(), 1);
    const auto identity = SESIdentity::loadOrCreate("home", IdentityStorePolicy::allowFileStore);
    // A relative XDG_DATA_HOME is ignored, so the store goes to the default data folder under
    // HOME. Only HOME is put back afterwards, since SetUp sets XDG_DATA_HOME again for each test.
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".local" / "share" / "ZodivevErov" /
                                        "identities" / Platform::Keychain::fileStoreName("home")));
    ::setenv("HOME", previousHome.c_str(), 1);
}

} // namespace
