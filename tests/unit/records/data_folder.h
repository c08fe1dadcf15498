#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tellowisp::testing_support {

// A fresh, empty roaming folder for one test, removed afterwards: XDG_CONFIG_HOME on Linux, the
// roaming application-data known folder on Windows (put back afterwards). `stem` starts the
// folder's name (UTF-8).
class TempDataFolder {
 public:
  explicit TempDataFolder(const std::string& stem = "tellowisp-records")
      : root_(make_root(stem)), redirect_(root_) {}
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
  // A folder beside the data folder (for the files a record's link leads to), made with it.
  std::filesystem::path folder_beside(const std::string& name) const {
    std::filesystem::create_directories(folder());
    std::filesystem::create_directories(root_ / name);
    return root_ / name;
  }
  // The temporary files (".tmp") left anywhere under the root.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_))
      if (entry.path().extension() == ".tmp") found.push_back(entry.path().string());
    return found;
  }
  // The files in the data folder apart from the records' lock files (".usage.json.lock"),
  // which stay once made.
  size_t files_but_locks() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
      if (entry.path().extension() != ".lock") ++count;
    return count;
  }

 private:
#ifdef _WIN32
  static std::filesystem::path make_root(const std::string& stem) {
    static int made = 0;
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    for (;;) {
      const std::string name =
          stem + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++made);
      std::wstring wide(name.size(), L'\0');
      wide.resize(static_cast<size_t>(
          MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(),
                              static_cast<int>(wide.size()))));
      const auto root = std::filesystem::path(temp) / wide;
      if (CreateDirectoryW(root.c_str(), nullptr)) return root;
      if (GetLastError() != ERROR_ALREADY_EXISTS) std::abort();
    }
  }
  // Points the roaming known folder at the test's folder, and back at the end, through the
  // user's shell-folder registry value (which the known-folder call reads, and which Wine's
  // missing SHSetKnownFolderPath would write).
  class Redirect {
   public:
    explicit Redirect(const std::filesystem::path& root) {
      wchar_t old[2 * MAX_PATH];
      DWORD size = sizeof old;
      if (RegGetValueW(HKEY_CURRENT_USER, kKey, L"AppData",
                       RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, old,
                       &size) == ERROR_SUCCESS)
        previous_ = old;
      if (!set(root.native())) std::abort();
    }
    ~Redirect() {
      if (previous_) set(*previous_);
    }

   private:
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static bool set(const std::wstring& folder) {
      return RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppData", REG_EXPAND_SZ, folder.c_str(),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) ==
             ERROR_SUCCESS;
    }
    std::optional<std::wstring> previous_;
  };
#else
  static std::filesystem::path make_root(const std::string& stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + ".XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }
  class Redirect {
   public:
    explicit Redirect(const std::filesystem::path& root) : env_("XDG_CONFIG_HOME", root.string()) {}

   private:
    ScopedEnv env_;
  };
#endif

  std::filesystem::path root_;
  Redirect redirect_;
};

}  // namespace tellowisp::testing_support
