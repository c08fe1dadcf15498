// The credential store on Linux: one item of the Secret Service's default collection, reached
// through libsecret. The item is found by its two attributes alone (like a Windows generic
// credential by its target name), so an item stored by another program under the same names is
// read, replaced and deleted like our own.
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <memory>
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

}  // namespace

StoreResult<std::string> read_secret(std::string_view service, std::string_view user) {
  const std::string s(service), u(user);
  GError* raw = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(key_schema(), nullptr, &raw, "service",
                                                    s.c_str(), "username", u.c_str(), nullptr));
  ErrorPtr error(raw);
  if (error) return std::unexpected(to_store_error(error.get()));
  if (!value) return std::unexpected(no_entry());
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (!g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
    return std::unexpected(StoreError{StoreFailure::bad_encoding, "Data is not UTF-8 encoded"});
  return std::string(bytes, length);
}

StoreResult<void> write_secret(std::string_view service, std::string_view user,
                               std::string_view secret) {
  const std::string s(service), u(user);
  const std::string label = "Tellowisp: " + u + " (" + s + ")";
  // The store replaces only an item with exactly the same attributes; one written by another
  // client under the same names would stay beside ours, and a later read could find either.
  // Clearing them first leaves one item, as a Windows target name does.
  if (auto cleared = delete_secret(service, user);
      !cleared && cleared.error().kind != StoreFailure::no_entry)
    return cleared;
  // Stored with its length, so a secret holding a NUL byte is kept whole.
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw, "service",
      s.c_str(), "username", u.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return std::unexpected(to_store_error(error.get()));
  if (!stored)
    return std::unexpected(StoreError{StoreFailure::platform_failure,
                                      "Platform secure storage failure: the item was not stored"});
  return {};
}

StoreResult<void> delete_secret(std::string_view service, std::string_view user) {
  const std::string s(service), u(user);
  GError* raw = nullptr;
  const gboolean removed = secret_password_clear_sync(key_schema(), nullptr, &raw, "service",
                                                      s.c_str(), "username", u.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return std::unexpected(to_store_error(error.get()));
  if (!removed) return std::unexpected(no_entry());
  return {};
}

}  // namespace tellowisp::platform
