#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "shell/geometry.h"

namespace tellowisp::shell {

class App;
class Invocation;

// The facilities are registered on the builder in the program's order (single instance,
// opener, clipboard, global shortcut, autostart, updater, process) and initialised in that
// order when the application is built. The tray is always there (no registration).

// ---- single instance -------------------------------------------------------------------
// Called on the running instance's main thread once per second launch, with that launch's
// arguments (its program path first) and its working folder. The second process itself has
// already ended with exit code 0, before any window of its own existed.
using SecondInstanceHandler =
    std::function<void(App& app, std::vector<std::string> args, std::string cwd)>;

// ---- opener ----------------------------------------------------------------------------
class Opener {
 public:
  virtual ~Opener() = default;
  // Opens `url` with the desktop's default handler when the grant's opener scope allows it;
  // otherwise fails and opens nothing.
  virtual Result<void> open_url(std::string_view url) = 0;
};

// ---- clipboard -------------------------------------------------------------------------
// Plain text. Callable from any thread; off the main thread the caller waits until the main
// thread has done it.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<void> write_text(std::string_view text) = 0;
  virtual Result<std::string> read_text() = 0;
};

// ---- global shortcut -------------------------------------------------------------------
enum class ShortcutState { pressed, released };

// Called once per press and once per release of the combination (no key repeat), on the
// main thread or on a thread of the facility's own.
using ShortcutHandler = std::function<void(ShortcutState state)>;

class GlobalShortcut {
 public:
  virtual ~GlobalShortcut() = default;
  // Parses `accelerator` ("Ctrl+Alt+Space"), grabs the combination and from then on calls
  // `handler`. Fails with a text naming the fault (unknown key, empty piece, ..., or the
  // combination held by another application).
  virtual Result<void> register_shortcut(std::string_view accelerator, ShortcutHandler handler) = 0;
  virtual Result<void> unregister(std::string_view accelerator) = 0;
  virtual Result<void> unregister_all() = 0;
  virtual bool is_registered(std::string_view accelerator) = 0;
};

// ---- autostart -------------------------------------------------------------------------
// Start at log-on without any switch.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
};

// ---- updater ---------------------------------------------------------------------------
// Receives every admitted "plugin:updater|<command>" call (check, download,
// download_and_install, install). It answers the invocation itself (possibly later, from a
// worker) and returns true; false makes the shell answer that the command is not supported.
// Endpoint and public key: App::config().updater; the running version: App::config().package.
class Updater {
 public:
  virtual ~Updater() = default;
  virtual bool handle(const Invocation& call) = 0;
};

// ---- process ---------------------------------------------------------------------------
class Process {
 public:
  virtual ~Process() = default;
  // Starts `program` with this run's arguments in this process's place, and ends this process
  // with exit code 0; an empty path names the running program's own file. The new process is
  // the single instance: this one gives the name up before starting it. Fails only when the new
  // process cannot be started; this one then runs on as the instance.
  virtual Result<void> restart(const std::filesystem::path& program) = 0;
};

// ---- tray ------------------------------------------------------------------------------
enum class MenuItemKind { item, check, separator };

// A menu item once created. set_checked is for check items (others fail).
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual MenuItemKind kind() const = 0;
  virtual Result<void> set_checked(bool checked) = 0;
  virtual Result<bool> is_checked() = 0;
};

class Menu {
 public:
  virtual ~Menu() = default;
};

// Called on the main thread with the clicked item's id.
using MenuHandler = std::function<void(const std::string& item_id)>;

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Result<std::shared_ptr<MenuItem>> create_item(std::string id, std::string text) = 0;
  virtual Result<std::shared_ptr<MenuItem>> create_check_item(std::string id, std::string text,
                                                              bool checked) = 0;
  virtual Result<std::shared_ptr<MenuItem>> create_separator() = 0;
  // The items in display order.
  virtual Result<std::shared_ptr<Menu>> create_menu(std::vector<std::shared_ptr<MenuItem>> items) = 0;
  // Shows the notification-area icon with `menu`; the icon lives until the process ends.
  virtual Result<void> build_icon(std::shared_ptr<Menu> menu, MenuHandler on_menu_event,
                                  std::optional<Icon> image) = 0;
  // Whether the desktop has something that shows the icons now: a notification-area host, or
  // a tray the icon falls back to. Asked of the desktop at each call (main thread). An icon
  // built without one appears once a host comes.
  virtual bool has_host() = 0;
};

}  // namespace tellowisp::shell
