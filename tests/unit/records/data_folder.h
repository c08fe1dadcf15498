#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "test_env.h"

namespace tellowisp::testing_support {

// A fresh, empty roaming folder (XDG_CONFIG_HOME) for one test, removed afterwards.
class TempDataFolder {
 public:
  TempDataFolder()
      : root_(make_root()), env_("XDG_CONFIG_HOME", root_.string()) {}
  TempDataFolder(const TempDataFolder&) = delete;
  TempDataFolder& operator=(const TempDataFolder&) = delete;
  ~TempDataFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path folder() const { return root_ / "tellowisp"; }
  std::filesystem::path file(const std::string& name) const { return folder() / name; }

  void write(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(folder());
    std::ofstream(file(name), std::ios::binary) << text;
  }
  std::optional<std::string> read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static std::filesystem::path make_root() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tellowisp-records.XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }

  std::filesystem::path root_;
  ScopedEnv env_;
};

}  // namespace tellowisp::testing_support
