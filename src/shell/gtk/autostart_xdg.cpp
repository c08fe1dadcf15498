/*
 * Keeps the per-user XDG autostart entry that starts the program at log-on. entry_path finds the
 * .desktop file under the config base folder, and entry_text builds its contents with an escaped
 * Exec line. enable writes that file, is_enabled tests whether it exists, and disable deletes it.
 * The path is resolved from the environment again on each call; only the name and program path are
 * stored.
 */
#include "shell/gtk/autostart_xdg.h"

#include "shell/gtk/facility_factories.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace tellowisp::shell::gtk {
namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

std::string os_error(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Reads the kernel's link to the running binary; when that fails, the bare name "tellowisp" stands
// in.
std::filesystem::path own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("tellowisp") : p;
}

}  // namespace

// "/opt/my app/tw" holds a space and becomes "\"/opt/my app/tw\"". "/a$b" becomes "/a\$b" at
// argument level and "/a\\$b" in the file. "/x%y" needs no quotes and becomes "/x%%y".
std::string desktop_exec_quote(const std::string& path) {
  // Argument level: characters the Exec key reserves force double quotes, inside which
  // ", `, $ and \ take a backslash; a literal % is written %%.
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = path.find_first_of(kReserved) != std::string::npos;
  std::string arg;
  if (quote) arg += '"';
  for (char c : path) {
    if (c == '%') {
      arg += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    arg += c;
  }
  if (quote) arg += '"';
  // String level, applied on top: backslashes and control characters are escaped again.
  std::string out;
  for (char c : arg) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

XdgAutostart::XdgAutostart(std::string name, std::filesystem::path program)
    : name_(std::move(name)), program_(std::move(program)) {}

Result<std::filesystem::path> XdgAutostart::entry_path() const {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The base-directory rules ignore a relative value.
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("no config dir");
    base = std::filesystem::path(home) / ".config";
  }
  // With XDG_CONFIG_HOME=/cfg and name_ "x" this gives /cfg/autostart/x.desktop; otherwise it
  // gives $HOME/.config/autostart/x.desktop.
  return base / "autostart" / (name_ + ".desktop");
}

std::string XdgAutostart::entry_text() const {
  std::filesystem::path program = program_.empty() ? own_executable() : program_;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Tellowisp\n"
         "Comment=Dictation at the cursor\n"
         "Exec=" +
         desktop_exec_quote(program.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  // Only the file's presence counts; its contents, Exec path included, are not checked.
  bool exists = std::filesystem::exists(*path, ec);
  if (ec) return fail(os_error(ec));
  return exists;
}

Result<void> XdgAutostart::enable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fail(os_error(ec));
  // Written beside the entry and renamed over it, so a session that starts meanwhile never reads
  // half an entry.
  std::filesystem::path tmp = *path;
  tmp += ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return fail(os_error(errno));
  std::string text = entry_text();
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // errno is saved before fclose can overwrite it. A close failure replaces it only when the write
  // had succeeded, so the first error is the one reported.
  int write_errno = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    write_errno = errno;
  }
  if (!ok) {
    std::filesystem::remove(tmp, ec);
    return fail(os_error(write_errno));
  }
  std::filesystem::rename(tmp, *path, ec);
  if (ec) {
    // A separate code keeps the cleanup from overwriting the rename's error.
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return fail(os_error(ec));
  }
  return {};
}

Result<void> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  // std::filesystem::remove reports no error for an absent file, so disabling twice succeeds.
  std::filesystem::remove(*path, ec);
  if (ec) return fail(os_error(ec));
  return {};
}

// The App argument is not consulted.
std::unique_ptr<Autostart> make_autostart(App&) { return std::make_unique<XdgAutostart>(); }

}  // namespace tellowisp::shell::gtk
