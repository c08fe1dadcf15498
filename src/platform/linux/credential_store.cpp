// The credential store on Linux: one item of the Secret Service's default collection, reached
// through libsecret. The item is found by its two attributes alone (like a Windows generic
// credential by its target name), so an item stored by another program under the same names is
// read, replaced and deleted like our own.
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tellowisp::platform {
namespace {

const SecretSchema* key_schema() {
  static const SecretSchema schema = {"app.tellowisp.Secret",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The store cannot be reached at all: no session bus, nobody owning the Secret Service's name,
// or a collection that stays locked (no prompter, or the prompt was dismissed).
bool is_access_failure(const GError* e) {
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return true;
      default:
        return false;
    }
  }
  // Errors of the connection itself: the session bus is missing, refuses us or went away, or an
  // unlock prompt was dismissed.
  return e->domain == G_IO_ERROR;
}

StoreError to_store_error(const GError* e) {
  std::string message = e->message ? e->message : "unknown error";
  if (is_access_failure(e))
    return {StoreFailure::no_access, "Couldn't access platform secure storage: " + message};
  return {StoreFailure::platform_failure, "Platform secure storage failure: " + message};
}

StoreError no_entry() {
  return {StoreFailure::no_entry, "No matching entry found in secure storage"};
}

struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ListPtr = std::unique_ptr<GList, ListFree>;

// Whether an item carries exactly the attributes our store gives it: the two names and the
// schema's own.
bool is_our_item(SecretRetrievable* item) {
  GHashTable* attributes = secret_retrievable_get_attributes(item);
  const auto* schema = static_cast<const char*>(g_hash_table_lookup(attributes, "xdg:schema"));
  const bool ours = g_hash_table_size(attributes) == 3 && schema &&
                    std::string_view(schema) == key_schema()->name;
  g_hash_table_unref(attributes);
  return ours;
}

// A GCancellable that the stop token cancels, so that a call waiting on the bus or on a prompt
// gives up (libsecret then withdraws the prompt).
class Cancellation {
 public:
  explicit Cancellation(std::stop_token stop)
      : cancellable_(g_cancellable_new()),
        on_stop_(std::in_place, std::move(stop),
                 std::function<void()>([c = cancellable_] { g_cancellable_cancel(c); })) {}
  ~Cancellation() {
    on_stop_.reset();
    g_object_unref(cancellable_);
  }
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

StoreError locked() {
  return {StoreFailure::locked, "Couldn't access platform secure storage: the item is locked"};
}

// Every item under the two names, ours and other clients', locked ones included; with
// Unlock::ask the store first asks (one prompt) to unlock those that are locked.
StoreResult<ListPtr> find_items(const std::string& s, const std::string& u, Unlock unlock,
                                bool load_secrets, GCancellable* cancellable) {
  int flags = SECRET_SEARCH_ALL;
  if (unlock == Unlock::ask) flags |= SECRET_SEARCH_UNLOCK;
  if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
  GError* raw = nullptr;
  ListPtr items(secret_password_search_sync(key_schema(), static_cast<SecretSearchFlags>(flags),
                                            cancellable, &raw, "service", s.c_str(), "username",
                                            u.c_str(), nullptr));
  ErrorPtr error(raw);
  if (error) return std::unexpected(to_store_error(error.get()));
  return items;
}

bool is_locked(gpointer item) {
  return SECRET_IS_ITEM(item) && secret_item_get_locked(SECRET_ITEM(item));
}

// An item another client wrote under the same two names (with other attributes beside them) is
// not replaced by the store and would stay beside ours, where a later read could find either:
// removed once ours is stored, as a Windows target name leaves one entry.
StoreResult<void> remove_other_items(const std::string& s, const std::string& u,
                                     GCancellable* cancellable) {
  auto items = find_items(s, u, Unlock::never, false, cancellable);
  if (!items) return std::unexpected(items.error());
  for (GList* l = items->get(); l; l = l->next) {
    auto* item = static_cast<SecretRetrievable*>(l->data);
    if (!SECRET_IS_ITEM(item) || is_our_item(item)) continue;
    GError* failed = nullptr;
    secret_item_delete_sync(SECRET_ITEM(item), cancellable, &failed);
    ErrorPtr failure(failed);
    if (failure) return std::unexpected(to_store_error(failure.get()));
  }
  return {};
}

}  // namespace

StoreResult<std::string> read_secret(std::string_view service, std::string_view user,
                                     Unlock unlock, std::stop_token stop) {
  const std::string s(service), u(user);
  Cancellation cancel(std::move(stop));
  auto items = find_items(s, u, unlock, true, cancel.get());
  if (!items) return std::unexpected(items.error());
  // The first unlocked item, as a lookup takes it; a locked one is there but cannot be read.
  bool any_locked = false;
  for (GList* l = items->get(); l; l = l->next) {
    if (is_locked(l->data)) {
      any_locked = true;
      continue;
    }
    if (!SECRET_IS_ITEM(l->data)) continue;
    ValuePtr value(secret_item_get_secret(SECRET_ITEM(l->data)));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
      return std::unexpected(StoreError{StoreFailure::bad_encoding, "Data is not UTF-8 encoded"});
    return std::string(bytes, length);
  }
  return std::unexpected(any_locked ? locked() : no_entry());
}

StoreResult<void> write_secret(std::string_view service, std::string_view user,
                               std::string_view secret, std::stop_token stop) {
  const std::string s(service), u(user);
  const std::string label = "Tellowisp: " + u + " (" + s + ")";
  Cancellation cancel(std::move(stop));
  // One step: the store replaces the item that has exactly these attributes, so a store that
  // fails leaves the key there was. Stored with its length, so a secret holding a NUL byte is
  // kept whole.
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), cancel.get(), &raw,
      "service", s.c_str(), "username", u.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return std::unexpected(to_store_error(error.get()));
  if (!stored)
    return std::unexpected(StoreError{StoreFailure::platform_failure,
                                      "Platform secure storage failure: the item was not stored"});
  return remove_other_items(s, u, cancel.get());
}

StoreResult<void> delete_secret(std::string_view service, std::string_view user,
                                std::stop_token stop) {
  const std::string s(service), u(user);
  Cancellation cancel(std::move(stop));
  // A locked item is unlocked first (one prompt): the store deletes no locked item.
  auto items = find_items(s, u, Unlock::ask, false, cancel.get());
  if (!items) return std::unexpected(items.error());
  if (!*items) return std::unexpected(no_entry());
  for (GList* l = items->get(); l; l = l->next) {
    if (!SECRET_IS_ITEM(l->data) || is_locked(l->data)) continue;
    GError* raw = nullptr;
    secret_item_delete_sync(SECRET_ITEM(l->data), cancel.get(), &raw);
    ErrorPtr error(raw);
    if (error) return std::unexpected(to_store_error(error.get()));
  }
  // Success only when nothing is left under the names: a key still there would be read again.
  auto left = find_items(s, u, Unlock::never, false, cancel.get());
  if (!left) return std::unexpected(left.error());
  for (GList* l = left->get(); l; l = l->next)
    if (is_locked(l->data)) return std::unexpected(locked());
  if (*left)
    return std::unexpected(StoreError{StoreFailure::platform_failure,
                                      "Platform secure storage failure: the item was not deleted"});
  return {};
}

}  // namespace tellowisp::platform
