#pragma once

#include <cstdint>

// The local signing identity's store: the Secret Service over libsecret, or, where the caller
// allows it and no Secret Service is reachable, a private file store.
namespace Platform {

// Outcome of a keychain operation. The numbers are reported in SigningError::keychain, so they
// are fixed; they follow the numbering of the platform the identity was first kept on, so a
// number in a report means the same there.
enum class KeychainStatus : std::int32_t {
    success = 0,
    ioFailure = -36,              // the file store could not be read or written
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

} // namespace Platform
