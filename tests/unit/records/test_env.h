#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tellowisp::testing_support {

#ifdef _WIN32
// The C runtime's own environment, which getenv reads; an empty value removes the variable.
inline void setenv(const char* name, const char* value, int) {
  _putenv_s(name, value);
}
inline void unsetenv(const char* name) {
  _putenv_s(name, "");
}
#endif

// Sets (or unsets) one environment variable for as long as it lives.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (previous_)
      setenv(name_.c_str(), previous_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// The kind of private bus scripts/with-keyring gave this process: "unlocked", "none", or
// empty when the tests run outside it.
inline std::string keyring_mode() {
  const char* mode = std::getenv("TELLOWISP_KEYRING");
  return mode ? mode : "";
}

}  // namespace tellowisp::testing_support
