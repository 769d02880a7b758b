#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Keychain/IdentityChecks.hpp"
#include "Platform/Keychain.hpp"
#include "Support/SharedData.hpp"
#include "Support/TestPKI.hpp"
#include "Support/Thrown.hpp"
#include "ZodivevErov/SESIdentity.hpp"
#include "ZodivevErov/SESIdentityDetail.hpp"
#include "ZodivevErov/SigningClock.hpp"

namespace {

using namespace ZodivevErov;
using Platform::KeychainStatus;
using Platform::Keychain::Store;

// These tests run through scripts/with-test-keyring, on a fresh keyring of their own; without it
// they fail rather than touch the user's keyring or skip.
class Keyring : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("ZE_TEST_KEYRING_PASSWORD") == nullptr) {
            GTEST_FAIL() << "run through scripts/with-test-keyring";
        }
    }

    static std::string labelFor(const std::string& name) { return "ZodivevErov test " + name; }

    // Items under the label, as secret-tool lists them.
    static int storedItems(const std::string& label)
    {
        const auto result =
            TestSupport::runCommand("secret-tool search --all label '" + label + "' 2>/dev/null");
        int count = 0;
        for (std::size_t at = 0; (at = result.output.find("\n[", at)) != std::string::npos; ++at)
            ++count;
        if (result.output.starts_with("[")) ++count;
        return count;
    }

    SigningClock::Override clock_{KeychainTests::fixedNow()};
};

TEST_F(Keyring, FirstCallMintsOneItemLaterCallsFindIt)
{
    const std::string label = labelFor("first call");
    const auto first = SESIdentity::loadOrCreate(label);
    EXPECT_EQ(storedItems(label), 1);
    KeychainTests::expectMintedCertificate(first->secIdentity().certificateDER, label);
    const auto second = SESIdentity::loadOrCreate(label);
    EXPECT_EQ(second->secIdentity().certificateDER, first->secIdentity().certificateDER);
    EXPECT_EQ(second->secIdentity().key.pkcs8DER(), first->secIdentity().key.pkcs8DER());
    EXPECT_EQ(storedItems(label), 1);
    EXPECT_NE(SESIdentity::loadOrCreate(labelFor("another"))->secIdentity().certificateDER,
              first->secIdentity().certificateDER);
}

TEST_F(Keyring, StoredTextDecidesBetweenMintAndFailure)
{
    TestSupport::CertificateSpec spec;
    spec.key = {TestSupport::KeyKind::p256, 3};
    const Bytes certificate = TestSupport::makeCertificate(spec).der;
    const Bytes otherKey = TestSupport::privateKeyPKCS8({TestSupport::KeyKind::p256, 4});
    const std::string both = detail::encodeIdentitySecret(certificate, otherKey);
    const std::string certificateOnly = both.substr(0, both.find("-----BEGIN PRIVATE KEY"));
    struct Case {
        const char* name;
        std::string secret;
        std::string thrown; // "(no error)": a new identity replaces the item
    };
    const Case cases[] = {
        {"certificate without key", certificateOnly, "(no error)"},
        {"key of another certificate", both, "(no error)"},
        {"not PEM", "hello", "keychain -26275"},
        {"key that does not parse",
         certificateOnly + "-----BEGIN PRIVATE KEY-----\nMAA=\n"
                           "-----END PRIVATE KEY-----\n",
         "keychain -26275"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string label = labelFor(c.name);
        ASSERT_EQ(Platform::Keychain::store(Store::secretService, label, c.secret),
                  KeychainStatus::success);
        std::shared_ptr<const SESIdentity> identity;
        EXPECT_EQ(TestSupport::thrownMessage([&] { identity = SESIdentity::loadOrCreate(label); }),
                  c.thrown);
        EXPECT_EQ(storedItems(label), 1);
        if (!identity) continue;
        EXPECT_NE(identity->secIdentity().certificateDER, certificate);
        const auto stored = Platform::Keychain::lookup(Store::secretService, label);
        ASSERT_TRUE(stored.secret);
        const auto decoded = detail::decodeIdentitySecret(*stored.secret);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->certificateDER, identity->secIdentity().certificateDER);
    }
}

TEST_F(Keyring, DeletingTwiceSucceedsAndTheNextCallMintsAgain)
{
    const std::string label = labelFor("delete");
    const auto identity = SESIdentity::loadOrCreate(label);
    identity->deleteFromKeychain();
    EXPECT_EQ(storedItems(label), 0);
    identity->deleteFromKeychain();
    const auto lookup = Platform::Keychain::lookup(Store::secretService, label);
    EXPECT_EQ(lookup.status, KeychainStatus::success);
    EXPECT_FALSE(lookup.secret);
    EXPECT_NE(SESIdentity::loadOrCreate(label)->secIdentity().certificateDER,
              identity->secIdentity().certificateDER);
}

TEST_F(Keyring, ConcurrentFirstCallsEndWithOneIdentity)
{
    const std::string label = labelFor("threads");
    std::vector<Bytes> certificates(4);
    std::vector<std::thread> threads;
    for (auto& certificate : certificates) {
        threads.emplace_back(
            [&] { certificate = SESIdentity::loadOrCreate(label)->secIdentity().certificateDER; });
    }
    for (auto& thread : threads)
        thread.join();
    for (const auto& certificate : certificates)
        EXPECT_EQ(certificate, certificates.front());
    EXPECT_EQ(storedItems(label), 1);
    EXPECT_EQ(SESIdentity::loadOrCreate(label)->secIdentity().certificateDER, certificates.front());
}

TEST_F(Keyring, LabelsThatAreNoText)
{
    EXPECT_EQ(
        TestSupport::thrownMessage([] { (void)SESIdentity::loadOrCreate(std::string("a\0b", 3)); }),
        "keychain -50");
    EXPECT_EQ(TestSupport::thrownMessage([] { (void)SESIdentity::loadOrCreate("\xFF"); }),
              "keychain -50");
}

// Locks the default collection as another program could; Debian 12's secret-tool crashes after
// locking, so libsecret is called directly.
void lockDefaultCollection()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    ASSERT_EQ(locked, 1) << (error ? error->message : "");
}

// What a login would do: gnome-keyring's own call that unlocks a collection with its password,
// sent in a plain session of our own connection. (A second "gnome-keyring-daemon --unlock" does
// not reach the running daemon.)
void unlockWithTheWrappersPassword()
{
    const std::string password = std::getenv("ZE_TEST_KEYRING_PASSWORD");
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << (error ? error->message : "");
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(opened, nullptr) << (error ? error->message : "");
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
        "text/plain");
    GVariant* unlocked = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_NE(unlocked, nullptr) << (error ? error->message : "");
    if (unlocked != nullptr) g_variant_unref(unlocked);
    g_clear_error(&error);
    g_variant_unref(output);
    g_variant_unref(opened);
    g_object_unref(bus);
}

TEST_F(Keyring, LockedCollectionFailsAtOnceAndStoresNothing)
{
    const std::string stored = labelFor("locked existing");
    const std::string fresh = labelFor("locked fresh");
    const Bytes certificate = SESIdentity::loadOrCreate(stored)->secIdentity().certificateDER;
    lockDefaultCollection();
    EXPECT_EQ(TestSupport::thrownMessage([&] { (void)SESIdentity::loadOrCreate(fresh); }),
              "keychain -25308");
    EXPECT_EQ(TestSupport::thrownMessage([&] { (void)SESIdentity::loadOrCreate(stored); }),
              "keychain -25308");
    EXPECT_EQ(Platform::Keychain::store(Store::secretService, fresh, "x"),
              KeychainStatus::interactionRequired);
    unlockWithTheWrappersPassword();
    EXPECT_EQ(storedItems(fresh), 0);
    EXPECT_EQ(SESIdentity::loadOrCreate(stored)->secIdentity().certificateDER, certificate);
}

} // namespace
