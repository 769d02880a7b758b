#include "ZodivevErov/SESIdentity.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "ZodivevErov/PKCS12.hpp"
#include "ZodivevErov/SESIdentityDetail.hpp"
#include "ZodivevErov/SigningError.hpp"
#include "ZodivevErov/UUID.hpp"

namespace ZodivevErov {

namespace {

using Platform::KeychainStatus;
using Platform::Keychain::Store;

[[noreturn]] void fail(KeychainStatus status)
{
    throw SigningError::keychain(Platform::statusNumber(status));
}

void require(KeychainStatus status)
{
    if (status != KeychainStatus::success) fail(status);
}

// One lock per label for the life of the process: a second first call waits for the first one's
// identity instead of minting another and overwriting it in the store.
std::mutex& labelLock(const std::string& label)
{
    static std::mutex registryLock;
    static std::map<std::string, std::mutex, std::less<>> locks; // nodes never move
    const std::lock_guard guard(registryLock);
    return locks[label];
}

// Absent without a secret, without a key, or with a key that is not the certificate's: a mint
// then replaces what is stored.
std::optional<Platform::SigningIdentity> identityFrom(const Platform::Keychain::Lookup& lookup)
{
    require(lookup.status);
    if (!lookup.secret) return std::nullopt;
    const auto stored = detail::decodeIdentitySecret(*lookup.secret);
    if (!stored) fail(KeychainStatus::undecodable);
    if (!stored->pkcs8DER) return std::nullopt;
    auto assembled = Platform::assembleIdentity(stored->certificateDER, *stored->pkcs8DER);
    require(assembled.status);
    return std::move(assembled.identity);
}

std::string freshPassword()
{
    try {
        return UUID::random().text();
    } catch (const std::runtime_error&) {
        fail(KeychainStatus::internalFailure);
    }
}

// The label becomes the certificate's common name, which holds at most 64 characters (RFC
// 5280's ub-common-name); a longer one would also outgrow the signature's /Contents room.
constexpr std::size_t longestLabel = 64;

std::size_t characterCount(std::string_view utf8)
{
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

std::shared_ptr<const SESIdentity> SESIdentity::loadOrCreate(std::string_view label,
                                                             IdentityStorePolicy policy)
{
    if (characterCount(label) > longestLabel) {
        throw SigningError::keychain(Platform::statusNumber(KeychainStatus::invalidParameter),
                                     "The identity's name is longer than 64 characters.");
    }
    const std::string name(label);
    const std::lock_guard guard(labelLock(name));
    Store store = Store::secretService;
    auto existing = Platform::Keychain::lookup(store, name);
    if (existing.status == KeychainStatus::notAvailable &&
        policy == IdentityStorePolicy::allowFileStore) {
        store = Store::file;
        existing = Platform::Keychain::lookup(store, name);
    }
    if (auto identity = identityFrom(existing)) {
        return std::shared_ptr<const SESIdentity>(
            new SESIdentity(std::move(*identity), name, store));
    }
    const auto minted = mintAndImport(name);
    require(Platform::Keychain::store(
        store, name, detail::encodeIdentitySecret(minted.certificateDER, pkcs8DER(minted.key))));
    // Another process may have written after us; what the store holds now is the identity.
    auto held = copyIdentity(store, name);
    if (!held) fail(KeychainStatus::itemNotFound);
    return std::shared_ptr<const SESIdentity>(new SESIdentity(std::move(*held), name, store));
}

void SESIdentity::deleteFromKeychain() const
{
    deleteIdentity(store_, label_);
}

std::optional<Platform::SigningIdentity> SESIdentity::copyIdentity(Store store,
                                                                   const std::string& label)
{
    return identityFrom(Platform::Keychain::lookup(store, label));
}

Platform::SigningIdentity SESIdentity::mintAndImport(const std::string& label)
{
    const auto key = Platform::SigningKey::generateP256();
    if (!key) fail(KeychainStatus::internalFailure);
    const Bytes certificate = makeSelfSignedCertificate(*key, label);
    const Bytes privateKey = pkcs8DER(*key);
    // The password lives only for this call.
    const std::string password = freshPassword();
    const Bytes pkcs12 = PKCS12::make(privateKey, certificate, password);
    auto imported = Platform::importPKCS12(pkcs12, password);
    require(imported.status);
    if (!imported.identity) fail(KeychainStatus::itemNotFound);
    return std::move(*imported.identity);
}

Bytes SESIdentity::pkcs8DER(const Platform::SigningKey& key)
{
    auto der = key.pkcs8DER();
    if (!der) fail(KeychainStatus::undecodable);
    return std::move(*der);
}

void SESIdentity::deleteIdentity(Store store, const std::string& label)
{
    require(Platform::Keychain::clear(store, label));
}

} // namespace ZodivevErov
