#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Platform/Keychain.hpp"
#include "Platform/SigningIdentity.hpp"
#include "ZodivevErov/Bytes.hpp"

namespace ZodivevErov {

// Where a local identity may be kept.
enum class IdentityStorePolicy {
    secretServiceOnly,
    // The user's file store when no Secret Service is reachable. The key then lies in clear on
    // disk (readable by the user's own programs only), hence the caller's explicit choice.
    allowFileStore,
};

// A self-signed P-256 signing identity kept under a label that the host chooses: minted on the
// first request, found again on later ones. Dropping the object changes nothing in the store.
class SESIdentity {
public:
    // The identity stored under the label, minted and stored first when there is none (or when
    // the stored certificate has no matching key). Calls with one label are serialised within
    // the process, and the result is what the store holds after the write, so concurrent first
    // calls end with the same identity. Throws SigningError::keychain with a
    // Platform::KeychainStatus number (-50 for a label of more than 64 characters, which no
    // certificate's common name can hold, before the store is asked, described as "The
    // identity's name is longer than 64 characters."; -25291 when no Secret Service is reachable
    // and the policy allows no file store, -25308 when the collection is locked, -26275 for a
    // stored text that cannot be read, -2070 when OpenSSL, D-Bus, libsecret or the random
    // source fail).
    [[nodiscard]] static std::shared_ptr<const SESIdentity>
    loadOrCreate(std::string_view label,
                 IdentityStorePolicy policy = IdentityStorePolicy::secretServiceOnly);

    // The key and certificate, as the platform's CMS encoder takes them.
    [[nodiscard]] const Platform::SigningIdentity& secIdentity() const noexcept
    {
        return secIdentity_;
    }

    // Removes the label's identity from the store it came from; finding nothing is success.
    // Throws SigningError::keychain.
    void deleteFromKeychain() const;

private:
    SESIdentity(Platform::SigningIdentity identity, std::string label,
                Platform::Keychain::Store store)
        : secIdentity_(std::move(identity)), label_(std::move(label)), store_(store)
    {
    }

    [[nodiscard]] static std::optional<Platform::SigningIdentity>
    copyIdentity(Platform::Keychain::Store store, const std::string& label);
    [[nodiscard]] static Platform::SigningIdentity mintAndImport(const std::string& label);
    [[nodiscard]] static Bytes makeSelfSignedCertificate(const Platform::SigningKey& privateKey,
                                                         std::string_view commonName);
    [[nodiscard]] static Bytes pkcs8DER(const Platform::SigningKey& key);
    // The operation named delete (a C++ keyword).
    static void deleteIdentity(Platform::Keychain::Store store, const std::string& label);

    Platform::SigningIdentity secIdentity_;
    std::string label_;
    Platform::Keychain::Store store_;
};

} // namespace ZodivevErov
