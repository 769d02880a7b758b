#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The local signing identity's store: the Secret Service over libsecret, or, where the caller
// allows it and no Secret Service is reachable, a private file store.
namespace Platform {

// Outcome of a keychain operation. The numbers are reported in SigningError::keychain, so they
// are fixed; they follow the numbering of the platform the identity was first kept on, so a
// number in a report means the same there.
enum class KeychainStatus : std::int32_t {
    success = 0,
    ioFailure = -36,              // the file store could not be read or written
    invalidParameter = -50,       // a label that is not UTF-8 text or holds a NUL character
    internalFailure = -2070,      // OpenSSL, D-Bus or libsecret failed otherwise
    notAvailable = -25291,        // no Secret Service is reachable (and no file store allowed)
    wrongPassword = -25293,       // a PKCS#12 integrity check does not verify
    itemNotFound = -25300,        // nothing stored under the label, or no identity in a PKCS#12
    interactionRequired = -25308, // the collection is locked; unlocking needs the user
    undecodable = -26275,         // a stored secret, PKCS#8 key or PKCS#12 file is unreadable
};

[[nodiscard]] constexpr std::int32_t statusNumber(KeychainStatus status) noexcept
{
    return static_cast<std::int32_t>(status);
}

// One secret per label. Labels are UTF-8 text without NUL characters; others give
// invalidParameter.
namespace Keychain {

enum class Store {
    // The default collection of the Secret Service: one item per label (schema
    // "com.norvel.norvel-sign.identity", attribute "label", item label = the label). A locked
    // collection or item gives interactionRequired at once: no unlock is attempted, because
    // unlocking starts a prompter that fails without a display and waits for a user with one.
    // notAvailable when there is no session bus or no Secret Service on it.
    secretService,
    // Files below $XDG_DATA_HOME/ZodivevErov/identities (0700), one per label named by the
    // SHA-256 hex of the label (0600), replaced atomically. The secret lies in clear on disk.
    file,
};

struct Lookup {
    KeychainStatus status = KeychainStatus::success;
    std::optional<std::string> secret; // absent with success: nothing stored under the label
};

[[nodiscard]] Lookup lookup(Store store, std::string_view label);
// Replaces whatever the label held.
[[nodiscard]] KeychainStatus store(Store store, std::string_view label, std::string_view secret);
// Removes the label's secret; nothing stored is success.
[[nodiscard]] KeychainStatus clear(Store store, std::string_view label);

// The file store's folder for the current environment; absent when neither XDG_DATA_HOME nor
// HOME is an absolute path.
[[nodiscard]] std::optional<std::filesystem::path> fileStoreDirectory();
// The name of a label's file in that folder.
[[nodiscard]] std::string fileStoreName(std::string_view label);

} // namespace Keychain

} // namespace Platform
