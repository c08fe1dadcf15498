#include "shell/gtk/single_instance_gio.h"

#include <unistd.h>

#include <cstdio>

namespace tellowisp::shell::gtk {
namespace {

std::optional<GApplication*> g_claimed;

// The bus daemon answers within this, or the name is taken as kept.
constexpr int kBusCallLimitMs = 3000;

// A call to the bus daemon about a name: the daemon's reply code, or none when the call
// failed.
std::optional<guint32> name_call(GDBusConnection* bus, const char* method, GVariant* arguments) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      arguments, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallLimitMs, nullptr, nullptr);
  if (!reply) return std::nullopt;
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  return code;
}

}  // namespace

GApplication* claim_single_instance(const std::string& identifier, std::vector<std::string> args) {
  GApplication* app = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    std::fprintf(stderr,
                 "tellowisp: no session bus, running without the single-instance check: %s\n",
                 error ? error->message : "unknown error");
    g_clear_error(&error);
    g_object_unref(app);
    return nullptr;
  }
  if (!g_application_get_is_remote(app)) return app;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_application_run(app, static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  // Whatever the running instance made of the switches.
  _exit(0);
}

void use_claimed_instance(GApplication* claimed) {
  g_claimed = claimed;
}

std::optional<GApplication*> claimed_instance() {
  return g_claimed;
}

Result<bool> release_single_instance(GApplication* app) {
  const char* id = app ? g_application_get_application_id(app) : nullptr;
  GDBusConnection* bus = app ? g_application_get_dbus_connection(app) : nullptr;
  if (!id || !bus || g_application_get_is_remote(app)) return false;
  constexpr guint32 kReleased = 1;  // DBUS_RELEASE_NAME_REPLY_RELEASED
  const auto code = name_call(bus, "ReleaseName", g_variant_new("(s)", id));
  if (!code) return fail("the session bus did not release " + std::string(id));
  return *code == kReleased;
}

void reclaim_single_instance(GApplication* app) {
  const char* id = app ? g_application_get_application_id(app) : nullptr;
  GDBusConnection* bus = app ? g_application_get_dbus_connection(app) : nullptr;
  if (!id || !bus) return;
  constexpr guint32 kDoNotQueue = 4;  // DBUS_NAME_FLAG_DO_NOT_QUEUE, as the claim itself asks
  (void)name_call(bus, "RequestName", g_variant_new("(su)", id, kDoNotQueue));
}

}  // namespace tellowisp::shell::gtk
