#include "Platform/Keychain.hpp"

#include <glib.h>

#include <algorithm>

#include "Platform/KeychainBackends.hpp"

namespace Platform::Keychain {

namespace {

// D-Bus carries UTF-8 strings without NUL, and a NUL would cut the label short in C calls, so
// that two labels met in one item.
bool isUsableLabel(std::string_view label)
{
    return std::find(label.begin(), label.end(), '\0') == label.end() &&
           g_utf8_validate(label.data(), static_cast<gssize>(label.size()), nullptr) == TRUE;
}

} // namespace

Lookup lookup(Store store, std::string_view label)
{
    if (!isUsableLabel(label)) return {KeychainStatus::invalidParameter, std::nullopt};
    const std::string text(label);
    return store == Store::secretService ? SecretService::lookup(text) : FileStore::lookup(text);
}

KeychainStatus store(Store store, std::string_view label, std::string_view secret)
{
    if (!isUsableLabel(label)) return KeychainStatus::invalidParameter;
    const std::string text(label);
    return store == Store::secretService ? SecretService::store(text, secret)
                                         : FileStore::store(text, secret);
}

KeychainStatus clear(Store store, std::string_view label)
{
    if (!isUsableLabel(label)) return KeychainStatus::invalidParameter;
    const std::string text(label);
    return store == Store::secretService ? SecretService::clear(text) : FileStore::clear(text);
}

} // namespace Platform::Keychain
