#include "records/record_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "platform/known_folder.h"

namespace tellowisp {

namespace {

bool is_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    else return false;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90))
      return false;
    i += n;
  }
  return true;
}

// Temporary files are named after the record and the process: ".settings.json.1234.tmp".
// Saves of one file are serialised within a process, so the name is never in use twice.
std::string temp_name(std::string_view file_name, pid_t pid) {
  return "." + std::string(file_name) + "." + std::to_string(pid) + ".tmp";
}

// A process killed in the middle of a save leaves its temporary file behind; the next save
// removes those whose process is gone.
void remove_stale_temps(const std::filesystem::path& folder, std::string_view file_name) {
  const std::string prefix = "." + std::string(file_name) + ".";
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    std::string pid_text = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(pid_text));
    if (pid == getpid()) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string os_error_text(int code) {
  return std::error_code(code, std::generic_category()).message() + " (os error " +
         std::to_string(code) + ")";
}

std::optional<std::filesystem::path> data_folder() {
  auto base = platform::roaming_app_data();
  if (!base) return std::nullopt;
  return *base / "tellowisp";
}

std::optional<std::filesystem::path> record_path(std::string_view file_name) {
  auto folder = data_folder();
  if (!folder) return std::nullopt;
  return *folder / file_name;
}

std::optional<std::string> read_record_file(std::string_view file_name) {
  auto path = record_path(file_name);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = std::move(text).str();
  if (!is_utf8(s)) return std::nullopt;
  return s;
}

std::recursive_mutex& record_lock(std::string_view file_name) {
  static std::mutex guard;
  static std::map<std::string, std::recursive_mutex, std::less<>> locks;
  std::lock_guard lock(guard);
  auto it = locks.find(file_name);
  if (it == locks.end()) it = locks.try_emplace(std::string(file_name)).first;
  return it->second;
}

Result<void> write_record_file(std::string_view file_name, std::string_view text) {
  std::lock_guard lock(record_lock(file_name));
  auto folder = data_folder();
  if (!folder) return fail("no config dir");
  const std::filesystem::path path = *folder / file_name;

  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return fail(os_error_text(ec.value()));

  const std::filesystem::path temp = *folder / temp_name(file_name, getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  auto discard = [&](std::string error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  // The record keeps the access rights it had.
  struct stat old;
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  if (auto w = write_all(fd, text); !w) return discard(w.error());
  if (::fsync(fd) != 0) return discard(os_error_text(errno));
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(code));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(code));
  }
  // Make the rename itself durable; a failure here changes nothing for readers.
  if (int dir = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  remove_stale_temps(*folder, file_name);
  return {};
}

}  // namespace tellowisp
