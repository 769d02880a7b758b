/*
 * Keeps the secrets as items in the default collection of the desktop's secret service, through
 * libsecret's blocking calls. lookup, store and clear each start with defaultCollection, which
 * yields the collection or the status to give up with. lookup and clear then find the label's
 * items through search, while store creates or replaces an item directly. Errors from libsecret
 * become a KeychainStatus in statusOf, and a lock is reported, not opened.
 */
#include <libsecret/secret.h>

#include <memory>

#include "Platform/KeychainBackends.hpp"

namespace Platform::Keychain::SecretService {

namespace {

// A static, so the reference stays valid for the whole run. SECRET_SCHEMA_NONE makes the schema's
// name part of every match, so another program's item with an equal "label" attribute is not
// found. The entry with a null name ends the attribute list.
const SecretSchema& identitySchema()
{
    static const SecretSchema schema = {
        "com.norvel.norvel-sign.identity",
        SECRET_SCHEMA_NONE,
        {{"label", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return schema;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// Owns the list's nodes and the reference each one holds. It cannot be copied, because two copies
// would release the same items twice. An empty list is a null pointer, which is freed without
// effect.
struct ItemList {
    GList* items = nullptr;
    ItemList() = default;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
};

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// A null error matches nothing and so gives internalFailure, which lets callers pass on whatever
// they hold.
KeychainStatus statusOf(const GError* error)
{
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        return KeychainStatus::notAvailable;
    }
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        return KeychainStatus::interactionRequired;
    }
    return KeychainStatus::internalFailure;
}

// The default collection, read afresh (its lock state included) on every call.
struct Collection {
    // Any status other than success comes with a null collection.
    KeychainStatus status = KeychainStatus::success;
    ObjectPtr<SecretCollection> collection; // null with success: there is no default collection
};

Collection defaultCollection()
{
    GError* raw = nullptr;
    // Without a session bus there is no Secret Service to reach; libsecret would report the
    // same as any other failure.
    ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    if (!bus) {
        // Also sets raw back to null.
        g_clear_error(&raw);
        return {KeychainStatus::notAvailable, nullptr};
    }
    // No collections are loaded with the service: a cached collection's lock state would only
    // follow the service's signals while a main loop runs, which a caller's thread need not have.
    ObjectPtr<::SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    // Takes over the error, if there is one. After a success raw is still null, as GLib requires
    // of an error location that is passed to another call.
    ErrorPtr error(raw);
    if (!service) return {statusOf(error.get()), nullptr};
    ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    // The error alone tells a failure here: a null collection without one means that no default
    // collection exists.
    error.reset(raw);
    if (error) return {statusOf(error.get()), nullptr};
    if (collection && secret_collection_get_locked(collection.get())) {
        return {KeychainStatus::interactionRequired, nullptr};
    }
    return {KeychainStatus::success, std::move(collection)};
}

std::unique_ptr<GHashTable, HashTableUnref> attributesFor(const std::string& label)
{
    // The closing nullptr ends the variable arguments; without it libsecret would read on past
    // them.
    return std::unique_ptr<GHashTable, HashTableUnref>(
        secret_attributes_build(&identitySchema(), "label", label.c_str(), nullptr));
}

// The label's items in the collection; never unlocks.
KeychainStatus search(SecretCollection* collection, const std::string& label, ItemList& found)
{
    const auto attributes = attributesFor(label);
    if (!attributes) return KeychainStatus::internalFailure;
    GError* raw = nullptr;
    // SECRET_SEARCH_ALL returns every match instead of the first, which clear depends on. No flag
    // asks to load the secrets, so lookup loads the one it needs.
    found.items = secret_collection_search_sync(collection, &identitySchema(), attributes.get(),
                                                SECRET_SEARCH_ALL, nullptr, &raw);
    ErrorPtr error(raw);
    // An empty result is a null list as well, so only the error separates "none found" from a
    // failure.
    return error ? statusOf(error.get()) : KeychainStatus::success;
}

} // namespace

Lookup lookup(const std::string& label)
{
    const Collection target = defaultCollection();
    // Without a default collection nothing can be stored, so the status passed on is success with
    // no secret.
    if (target.status != KeychainStatus::success || !target.collection) {
        return {target.status, std::nullopt};
    }
    ItemList found;
    if (const auto status = search(target.collection.get(), label, found);
        status != KeychainStatus::success) {
        return {status, std::nullopt};
    }
    if (found.items == nullptr) return {KeychainStatus::success, std::nullopt};
    auto* item = static_cast<SecretItem*>(found.items->data);
    // An item can be locked while its collection is open, so it is tested by itself before its
    // secret is loaded.
    if (secret_item_get_locked(item)) return {KeychainStatus::interactionRequired, std::nullopt};
    GError* raw = nullptr;
    if (secret_item_load_secret_sync(item, nullptr, &raw) != TRUE) {
        ErrorPtr error(raw);
        return {statusOf(error.get()), std::nullopt};
    }
    // This call returns a new reference, which the pointer releases.
    const std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) return {KeychainStatus::internalFailure, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The explicit length keeps NUL bytes inside the secret.
    return {KeychainStatus::success, std::string(bytes, length)};
}

KeychainStatus store(const std::string& label, std::string_view secret)
{
    const Collection target = defaultCollection();
    if (target.status != KeychainStatus::success) return target.status;
    // Creating a default collection asks the user for its password.
    if (!target.collection) return KeychainStatus::interactionRequired;
    const auto attributes = attributesFor(label);
    // The length is passed because a string_view need not end in a NUL.
    const std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    if (!attributes || !value) return KeychainStatus::internalFailure;
    GError* raw = nullptr;
    // SECRET_ITEM_CREATE_REPLACE overwrites the item with the same attributes; without it each
    // store would add another item under the label.
    ObjectPtr<SecretItem> item(secret_item_create_sync(target.collection.get(), &identitySchema(),
                                                       attributes.get(), label.c_str(), value.get(),
                                                       SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
    ErrorPtr error(raw);
    return item ? KeychainStatus::success : statusOf(error.get());
}

KeychainStatus clear(const std::string& label)
{
    const Collection target = defaultCollection();
    if (target.status != KeychainStatus::success || !target.collection) return target.status;
    ItemList found;
    if (const auto status = search(target.collection.get(), label, found);
        status != KeychainStatus::success) {
        return status;
    }
    // Deletes every match, not just the first. The first failure ends the loop and leaves the
    // later items in place, where another clear can find them.
    for (GList* node = found.items; node != nullptr; node = node->next) {
        GError* raw = nullptr;
        if (secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &raw) != TRUE) {
            ErrorPtr error(raw);
            return statusOf(error.get());
        }
    }
    return KeychainStatus::success;
}

} // namespace Platform::Keychain::SecretService
