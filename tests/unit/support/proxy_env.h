#pragma once

// Every proxy variable libcurl reads pointed at one address for a scope, with NO_PROXY cleared:
// a loopback stand-in at that address then receives whatever would go through a proxy. The
// variables are put back as they were at the end.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_proxy {

class AllThrough {
 public:
  explicit AllThrough(const std::string& proxy) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      put(name, proxy);
    for (const char* name : {"no_proxy", "NO_PROXY"}) put(name, std::nullopt);
  }
  AllThrough(const AllThrough&) = delete;
  AllThrough& operator=(const AllThrough&) = delete;
  ~AllThrough() {
    for (const auto& [name, value] : saved_)
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
  }

 private:
  void put(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testing_proxy
