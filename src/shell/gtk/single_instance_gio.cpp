#include "shell/gtk/single_instance_gio.h"

#include <unistd.h>

#include <cstdio>

namespace tellowisp::shell::gtk {
namespace {

std::optional<GApplication*> g_claimed;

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

}  // namespace tellowisp::shell::gtk
