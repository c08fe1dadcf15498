#include "shell/gtk/single_instance_gio.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace tellowisp::shell::gtk {
namespace {

std::optional<GApplication*> g_claimed;

// How long a second launch waits for the running instance to take its arguments.
constexpr std::chrono::seconds handover_patience{5};

// A call to the bus daemon itself, which answers whatever the running instance is doing: its
// reply, or null when the call failed or took longer than `limit_ms`.
GVariant* bus_daemon_call(GDBusConnection* bus, const char* method, GVariant* arguments,
                          const char* reply_type, int limit_ms) {
  return g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr, nullptr);
}

// The bus daemon answers a name request within this, or the name is taken as kept.
constexpr int kBusCallLimitMs = 3000;

// A name request's reply code, or none when the call failed.
std::optional<guint32> name_call(GDBusConnection* bus, const char* method, GVariant* arguments) {
  GVariant* reply = bus_daemon_call(bus, method, arguments, "(u)", kBusCallLimitMs);
  if (!reply) return std::nullopt;
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  return code;
}

// Whether a process other than this one owns `identifier` on the session bus. The bus itself
// answers, so a running instance that is stopped or busy cannot hold the question up.
bool held_by_another(const std::string& identifier) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply =
      bus_daemon_call(bus, "GetNameOwner", g_variant_new("(s)", identifier.c_str()), "(s)", 1000);
  bool other = false;
  if (reply) {
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    const gchar* self = g_dbus_connection_get_unique_name(bus);
    other = owner && (!self || std::strcmp(owner, self) != 0);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return other;
}

// A second launch whose arguments the running instance did not take: it ends, as every second
// launch does, rather than wait without end or become an instance of its own, but with a
// failure status, so that a keybinding or a script can tell that nothing reached the instance.
[[noreturn]] void end_without_handover(const std::string& why) {
  std::fprintf(stderr, "tellowisp: the running instance did not take the arguments %s; this launch ends here\n",
               why.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(kLaunchNotHandedOver);
}

[[noreturn]] void end_unanswered_launch() {
  end_without_handover("within " + std::to_string(handover_patience.count()) +
                       " s (it is not responding)");
}

// What GIO writes to standard error while it hands the arguments over: only the failure of the
// call itself, which is then told in the launch's own line.
std::string g_handover_failure;
void keep_handover_failure(const gchar* text) {
  g_handover_failure += text ? text : "";
}

std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// While it lives: once the patience has run out, ends the process as soon as another process is
// seen holding the name (so a launch that is becoming the instance is left alone).
class HandoverWatch {
 public:
  explicit HandoverWatch(std::string identifier)
      : thread_([this, identifier = std::move(identifier)] { watch(identifier); }) {}
  HandoverWatch(const HandoverWatch&) = delete;
  HandoverWatch& operator=(const HandoverWatch&) = delete;
  ~HandoverWatch() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  void watch(const std::string& identifier) {
    std::unique_lock lock(mutex_);
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(handover_patience);
    while (!changed_.wait_for(lock, wait, [this] { return ended_; })) {
      lock.unlock();
      if (held_by_another(identifier)) end_unanswered_launch();
      lock.lock();
      wait = std::chrono::milliseconds(500);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::thread thread_;
};

}  // namespace

GApplication* claim_single_instance(const std::string& identifier, std::vector<std::string> args) {
  GApplication* app = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  // Both the registration (which asks a running instance for its actions) and the hand-over
  // wait on the running instance's main loop.
  std::optional<HandoverWatch> watch(std::in_place, identifier);
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    // A running instance that answered with an error is still running: never a second one.
    if (held_by_another(identifier))
      end_without_handover("(" + one_line(error ? error->message : "unknown error") + ")");
    watch.reset();
    std::fprintf(stderr,
                 "tellowisp: no session bus, running without the single-instance check: %s\n",
                 error ? error->message : "unknown error");
    g_clear_error(&error);
    g_object_unref(app);
    return nullptr;
  }
  if (!g_application_get_is_remote(app)) {
    watch.reset();
    return app;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // GIO writes the failure of the hand-over call to standard error and gives status 1; any other
  // status is what the running instance answered.
  GPrintFunc previous = g_set_printerr_handler(keep_handover_failure);
  const int status = g_application_run(app, static_cast<int>(args.size()), argv.data());
  g_set_printerr_handler(previous);
  if (status != 0 && !g_handover_failure.empty())
    end_without_handover("(" + one_line(g_handover_failure) + ")");
  std::fflush(stdout);
  std::fflush(stderr);
  // Handed over: whatever the running instance made of the switches.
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
