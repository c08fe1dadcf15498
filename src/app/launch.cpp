#include "app/launch.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/desktop_module.h"
#include "app_config_values.h"
#include "json/result.h"
#include "shell/gtk/single_instance_gio.h"

namespace tellowisp::app {
namespace {

// The executable's copy of the module is read once, into the anonymous file: its pages (read
// from the executable, so the kernel can read them again) leave the process's memory.
void release_pages(std::span<const unsigned char> bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(bytes.data()) + page - 1) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size()) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// The module from memory: written to an anonymous file, which the loader maps like any other.
Result<void*> load_from_memory(std::span<const unsigned char> bytes) {
  const int fd = memfd_create("tellowisp-desktop", MFD_CLOEXEC);
  if (fd < 0) return fail(std::string("memfd_create: ") + std::strerror(errno));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string text = std::strerror(n < 0 ? errno : EIO);
      ::close(fd);
      return fail("write: " + text);
    }
    done += static_cast<std::size_t>(n);
  }
  release_pages(bytes);
  // Global, as if linked: GTK finds some of its own functions through the program's scope.
  void* module = dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_GLOBAL);
  ::close(fd);  // the mappings keep the file
  if (!module) return fail(dlerror());
  return module;
}

}  // namespace

int launch(int argc, char** argv, std::span<const unsigned char> desktop_module) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back("tellowisp");
  GApplication* claimed = shell::gtk::claim_single_instance(
      std::string(app_config::values::kIdentifier), std::move(args));

  auto module = load_from_memory(desktop_module);
  auto* run =
      module
          ? reinterpret_cast<decltype(&tellowisp_desktop_main)>(dlsym(*module, kDesktopMainSymbol))
          : nullptr;
  if (!run) {
    std::fprintf(stderr, "tellowisp: cannot load the desktop part: %s\n",
                 module ? "no entry point" : module.error().c_str());
    return 1;
  }
  return run(claimed);
}

}  // namespace tellowisp::app
