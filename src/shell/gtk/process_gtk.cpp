#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/gtk/gtk_app.h"

namespace tellowisp::shell::gtk {
namespace {

// Restart replaces this process with a new run of the same executable and arguments; the
// session-bus name goes with the old image, so the new run is the first instance again.
class ExecProcess final : public Process {
 public:
  explicit ExecProcess(GtkApp& app) : app_(app) {}

  Result<void> restart() override {
    std::vector<std::string> args = app_.args();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    execv("/proc/self/exe", argv.data());
    int e = errno;
    return fail(std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")");
  }

 private:
  GtkApp& app_;
};

}  // namespace

std::unique_ptr<Process> make_process(GtkApp& app) { return std::make_unique<ExecProcess>(app); }

}  // namespace tellowisp::shell::gtk
