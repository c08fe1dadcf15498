// Compiled twice: without TELLOWISP_TEST_HOOKS into tellowisp::shell (the default every
// executable gets), with it into the object library that test executables link first, so
// its definitions take the place of the archive's.
#include "shell/test_hooks.h"

#ifdef TELLOWISP_TEST_HOOKS
#include <cstdlib>
#endif

namespace tellowisp::shell {

#ifdef TELLOWISP_TEST_HOOKS

std::optional<std::string> test_hook(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool test_hooks_enabled() {
  return true;
}

#else

std::optional<std::string> test_hook(const char*) {
  return std::nullopt;
}

bool test_hooks_enabled() {
  return false;
}

#endif

}  // namespace tellowisp::shell
