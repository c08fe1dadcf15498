#include "app/launch.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/desktop_module.h"
#include "app_config_values.h"
#include "shell/gtk/single_instance_gio.h"

namespace tellowisp::app {
namespace {

// Beside the executable, from wherever it was started.
std::string beside_executable(const char* file_name) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path(file_name) : exe.parent_path() / file_name).string();
}

}  // namespace

int launch(int argc, char** argv, const char* desktop_module) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back("tellowisp");
  GApplication* claimed = shell::gtk::claim_single_instance(
      std::string(app_config::values::kIdentifier), std::move(args));

  const std::string path = beside_executable(desktop_module);
  // Global, as if linked: GTK finds some of its own functions through the program's scope.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  auto* run =
      module
          ? reinterpret_cast<decltype(&tellowisp_desktop_main)>(dlsym(module, kDesktopMainSymbol))
          : nullptr;
  if (!run) {
    std::fprintf(stderr, "tellowisp: cannot load the desktop part %s: %s\n", path.c_str(),
                 dlerror());
    return 1;
  }
  return run(claimed);
}

}  // namespace tellowisp::app
