#include <glib.h>

#include <cstdio>
#include <filesystem>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/single_instance_gio.h"

namespace tellowisp::shell::gtk {
namespace {

// The new program is a process of its own, as after an installer, so that this one ends through
// its usual exit. This one gives up the single-instance name first and waits until the bus has
// dropped it: started while the name is still held, the new program would only hand its
// arguments to this dying instance and end, and nothing would run.
class SpawnProcess final : public Process {
 public:
  explicit SpawnProcess(GtkApp& app) : app_(app) {
    std::error_code ec;
    // Read now: once an update has replaced the file, the link names the deleted one.
    own_file_ = std::filesystem::read_symlink("/proc/self/exe", ec);
  }

  Result<void> restart(const std::filesystem::path& program) override {
    std::vector<std::string> args = app_.args();
    if (args.empty()) args.emplace_back();
    args[0] = (program.empty() ? own_file_ : program).string();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Were the name kept, the new program would hand its arguments to this one and end.
    const Result<bool> released = release_single_instance(app_.gapplication());
    if (!released) return fail(released.error());
    std::fflush(stdout);
    std::fflush(stderr);
    GError* error = nullptr;
    // Descriptors other than the standard three are closed in the new process; it is reaped by
    // the system, not by this one.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       &error)) {
      std::string text = error ? error->message : "the program could not be started";
      g_clear_error(&error);
      if (*released) reclaim_single_instance(app_.gapplication());
      return fail(std::move(text));
    }
    app_.exit(0);
    return {};
  }

 private:
  GtkApp& app_;
  std::filesystem::path own_file_;
};

}  // namespace

std::unique_ptr<Process> make_process(GtkApp& app) {
  return std::make_unique<SpawnProcess>(app);
}

}  // namespace tellowisp::shell::gtk
