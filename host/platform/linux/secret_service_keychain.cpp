/*
 * Implements the keychain on the Secret Service through libsecret's synchronous calls. Each
 * command first opens the service, which starts by probing the session bus on a private connection
 * for a running or startable Secret Service. It then searches matching items by D-Bus path and
 * fails if any match is locked. Storing also checks that the "default" alias resolves to an
 * unlocked collection before writing. GLib objects sit in unique_ptr owners, so early returns
 * through VELTRIN_TRY release them.
 */
#include "host/platform/linux/secret_service_keychain.h"

#include "host/platform/desktop_keychain.h"

// The item-path functions answer from the service itself rather than from objects libsecret keeps
// up to date through signals, which only arrive while a GLib main loop runs on this thread. They
// have been part of libsecret since 0.7 but are still marked as subject to change.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <string>

namespace veltrin::host {
namespace {

// The bus name looked for both among current name owners and among the names the bus can start.
constexpr const char* kSecretServiceName = "org.freedesktop.secrets";
// Passed to each of the probe's two bus queries at most.
constexpr std::chrono::milliseconds kBusCheckTimeout{1500};

// Owners of GLib objects, so that every early return lets go of them.
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GHashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ErrorOwner = std::unique_ptr<GError, GErrorFree>;
template <class T>
using ObjectOwner = std::unique_ptr<T, GObjectUnref>;
using AttributesOwner = std::unique_ptr<GHashTable, GHashTableUnref>;
using ValueOwner = std::unique_ptr<SecretValue, SecretValueUnref>;

// The keychain layer's own text. libsecret's messages name objects and paths, never secrets.
Error keychain_error(GError* raw) {
  // Takes ownership of `raw` so it is freed on return; a null error or one without a message falls
  // back to a generic text.
  ErrorOwner error(raw);
  return Error(error && error->message ? error->message : "the keychain failed");
}

const SecretSchema* item_schema() {
  // Other programs' items with the same attributes are matched too: the schema name is not checked.
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = "com.orv.veltrin.Secret";
    made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    // Only two attributes are set; the rest of the value-initialised array stays zero.
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &schema;
}

// The table frees its keys and values with g_free, so the g_strdup copies are released with it.
// Example: key "token" gives service = kKeychainService, account = "token".
AttributesOwner item_attributes(const std::string& key) {
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attributes, g_strdup("service"), g_strdup(std::string(kKeychainService).c_str()));
  g_hash_table_insert(attributes, g_strdup("account"), g_strdup(key.c_str()));
  return AttributesOwner(attributes);
}

// Calls a method of the bus daemon itself, never auto-starting a service. On failure `*reply` is
// null and the error carries the no-keychain prefix; on success the caller owns `*reply` and must
// unref it.
Result<bool> bus_says(GDBusConnection* connection, const char* method, GVariant* parameters,
                      const GVariantType* reply_type, std::chrono::milliseconds timeout, GVariant** reply) {
  GError* error = nullptr;
  *reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
      reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()), nullptr, &error);
  if (*reply == nullptr) return Error(std::string(kNoKeychainPrefix) + keychain_error(error).message());
  return true;
}

struct PathsFree {
  void operator()(gchar** paths) const { g_strfreev(paths); }
};
using PathsOwner = std::unique_ptr<gchar*, PathsFree>;

class SecretServiceKeychain final : public Keychain {
 public:
  Result<void> set(std::string_view key, std::string_view value) override {
    auto service = VELTRIN_TRY(open_service());
    std::string owned_key(key);
    // The found items are dropped; the call is made so that a locked existing match fails the
    // store before anything is written.
    VELTRIN_TRY(unlocked_items(service.get(), owned_key));
    // Storing into a locked or missing collection would make the service prompt for a password.
    VELTRIN_TRY(check_default_collection(service.get()));

    auto attributes = item_attributes(owned_key);
    // The explicit size means `value` need not end in a NUL byte.
    ValueOwner secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    std::string label = std::string(kKeychainService) + ": " + owned_key;
    GError* error = nullptr;
    if (!secret_service_store_sync(service.get(), item_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), secret.get(), nullptr, &error)) {
      return keychain_error(error);
    }
    return {};
  }

  Result<std::optional<std::string>> get(std::string_view key) override {
    auto service = VELTRIN_TRY(open_service());
    auto items = VELTRIN_TRY(unlocked_items(service.get(), std::string(key)));
    // No match, whether a null or an empty list, is an empty optional rather than an error. When
    // several items match, only the first is read.
    if (!items || items.get()[0] == nullptr) return std::optional<std::string>();
    GError* error = nullptr;
    ValueOwner secret(secret_service_get_secret_for_dbus_path_sync(service.get(), items.get()[0], nullptr, &error));
    // A set error is checked before a null secret, so a failed read reports the service's message.
    if (error != nullptr) return keychain_error(error);
    if (!secret) return Error("the keychain item holds no secret");
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret.get(), &length);
    // The stored bytes carry their length and are not relied on to end in NUL, so the length is
    // passed to validation and to the string.
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) {
      return Error("the keychain item's secret is not UTF-8 text");
    }
    return std::optional<std::string>(std::string(bytes, length));
  }

  Result<void> remove(std::string_view key) override {
    auto service = VELTRIN_TRY(open_service());
    auto items = VELTRIN_TRY(unlocked_items(service.get(), std::string(key)));
    // Deletes every unlocked match, stopping at the first failure; a null list means there was
    // nothing to delete.
    for (gchar** path = items.get(); path != nullptr && *path != nullptr; ++path) {
      GError* error = nullptr;
      if (!secret_service_delete_item_dbus_path_sync(service.get(), *path, nullptr, &error)) {
        return keychain_error(error);
      }
    }
    return {};
  }

 private:
  // The bus probe runs first, so a session without a Secret Service fails with the no-keychain
  // prefix before libsecret is asked for the service.
  static Result<ObjectOwner<SecretService>> open_service() {
    VELTRIN_TRY(check_secret_service(kBusCheckTimeout));
    GError* error = nullptr;
    ObjectOwner<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service) return Error(std::string(kNoKeychainPrefix) + keychain_error(error).message());
    return service;
  }

  // The items of `key`. A locked one fails the command: reading or deleting it would prompt.
  static Result<PathsOwner> unlocked_items(SecretService* service, const std::string& key) {
    auto attributes = item_attributes(key);
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    GError* error = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(service, item_schema(), attributes.get(), nullptr, &unlocked,
                                                   &locked, &error)) {
      return keychain_error(error);
    }
    // Both arrays are owned from here, so either return below frees them.
    PathsOwner unlocked_owner(unlocked);
    PathsOwner locked_owner(locked);
    // A single locked match fails the command, even when unlocked ones were found too.
    if (locked != nullptr && locked[0] != nullptr) return Error("the keychain is locked");
    return unlocked_owner;
  }

  static Result<void> check_default_collection(SecretService* service) {
    GError* error = nullptr;
    // Resolves the "default" alias to a collection path; a null path with no error means no
    // default collection exists.
    std::unique_ptr<gchar, decltype(&g_free)> path(
        secret_service_read_alias_dbus_path_sync(service, "default", nullptr, &error), &g_free);
    if (error != nullptr) return keychain_error(error);
    if (!path) return Error("the keychain has no default keyring to store the secret in");

    // The SecretService object is a GDBusProxy, so its connection and bus name are reused to read
    // the collection's Locked property directly.
    auto* proxy = G_DBUS_PROXY(service);
    GVariant* reply = g_dbus_connection_call_sync(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
                                                  path.get(), "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) return keychain_error(error);
    GVariant* locked = nullptr;
    g_variant_get(reply, "(v)", &locked);
    // A Locked value that is not a boolean counts as unlocked.
    bool is_locked = g_variant_is_of_type(locked, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(locked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    if (is_locked) return Error("the keychain is locked");
    return {};
  }
};

}  // namespace

// Succeeds when the session bus answers and the Secret Service name either has an owner or is
// among the activatable names. Both queries share one private connection, closed before any return
// after it is made.
Result<void> check_secret_service(std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return Error(std::string(kNoKeychainPrefix) + keychain_error(error).message());
  // A private connection, so the answer reflects the bus of this moment rather than one remembered
  // by the process.
  ObjectOwner<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  // The address is freed before the connection is checked, since neither branch uses it again.
  g_free(address);
  if (!connection) return Error(std::string(kNoKeychainPrefix) + keychain_error(error).message());

  GVariant* reply = nullptr;
  // Closes the private connection explicitly; the owner only drops the reference afterwards.
  auto closed = [&connection] { g_dbus_connection_close_sync(connection.get(), nullptr, nullptr); };
  auto asked = bus_says(connection.get(), "NameHasOwner", g_variant_new("(s)", kSecretServiceName),
                        G_VARIANT_TYPE("(b)"), timeout, &reply);
  if (!asked.ok()) {
    closed();
    return std::move(asked).error();
  }
  gboolean running = FALSE;
  g_variant_get(reply, "(b)", &running);
  g_variant_unref(reply);
  if (running) {
    closed();
    return {};
  }
  // A service the bus can start on demand counts as available.
  asked = bus_says(connection.get(), "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), timeout, &reply);
  closed();
  if (!asked.ok()) return std::move(asked).error();
  bool startable = false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  // "&s" borrows each name from the reply, so `name` is valid only until the reply is unreffed
  // below.
  for (const gchar* name = nullptr; g_variant_iter_next(names, "&s", &name);) {
    if (std::string_view(name) == kSecretServiceName) startable = true;
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  if (!startable) return Error(std::string(kNoKeychainPrefix) + "no Secret Service is running on the session bus");
  return {};
}

std::unique_ptr<Keychain> make_secret_service_keychain() {
  return std::make_unique<SecretServiceKeychain>();
}

// On Linux the desktop keychain is the Secret Service one.
std::unique_ptr<Keychain> make_desktop_keychain() {
  return make_secret_service_keychain();
}

}  // namespace veltrin::host
