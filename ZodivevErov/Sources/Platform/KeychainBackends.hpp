#pragma once

#include "Platform/Keychain.hpp"

// The two stores behind Platform::Keychain; the label has been checked already.
namespace Platform::Keychain::SecretService {
[[nodiscard]] Lookup lookup(const std::string& label);
[[nodiscard]] KeychainStatus store(const std::string& label, std::string_view secret);
[[nodiscard]] KeychainStatus clear(const std::string& label);
} // namespace Platform::Keychain::SecretService

namespace Platform::Keychain::FileStore {
[[nodiscard]] Lookup lookup(const std::string& label);
[[nodiscard]] KeychainStatus store(const std::string& label, std::string_view secret);
[[nodiscard]] KeychainStatus clear(const std::string& label);
} // namespace Platform::Keychain::FileStore
