#pragma once

// An in-memory shell for unit tests of the dictation core: windows that remember their size,
// position and visibility, recorded emissions, native listeners, a clipboard, a global
// shortcut the test presses and releases, a tray whose items the test clicks, and a worker
// pool that runs tasks on threads of their own or inline.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/builder.h"
#include "shell/invocation.h"

namespace tellowisp::fake {

using namespace std::chrono_literals;

class FakeApp;

// ---- windows ---------------------------------------------------------------------------

class FakeWindow final : public shell::Window {
 public:
  FakeWindow(FakeApp& app, shell::WindowOptions options);

  const std::string& label() const override { return options_.label; }

  Result<void> show() override;
  Result<void> hide() override;
  Result<bool> is_visible() override;
  Result<void> set_size(shell::LogicalSize size) override;
  Result<void> set_position(shell::LogicalPosition position) override;
  Result<shell::LogicalSize> inner_size() override;
  Result<shell::LogicalPosition> outer_position() override;
  Result<std::optional<shell::Monitor>> current_monitor() override;
  Result<void> set_focus() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> toggle_maximize() override;
  Result<void> start_dragging() override;
  Result<void> close() override;
  Result<void> destroy() override;

  // ---- for the test ----
  const shell::WindowOptions& options() const { return options_; }
  void set_monitor(std::optional<shell::Monitor> monitor);
  // The next current_monitor() calls fail with this text (none: they succeed again).
  void fail_monitor_query(std::optional<std::string> text);
  // Every operation that changes the window fails with this text (none: they succeed).
  void fail_operations(std::optional<std::string> text);
  // Called on the caller's thread with the name of each operation that changes the window,
  // before it is carried out and outside the window's lock: it may throw, or act on the app
  // in the middle of the caller's work.
  void on_operation(std::function<void(std::string_view)> hook);

  bool visible() const;
  bool focused() const;
  bool minimized() const;
  bool destroyed() const;
  shell::LogicalSize size() const;
  std::optional<shell::LogicalPosition> position() const;
  // The operations asked for, in order: "show", "hide", "set_size", "set_position",
  // "set_focus", "minimize", "unminimize", "toggle_maximize", "start_dragging", "close",
  // "destroy" (failed ones included).
  std::vector<std::string> operations() const;
  void clear_operations();

 private:
  Result<void> change(std::string_view operation, const std::function<void()>& apply);

  FakeApp& app_;
  shell::WindowOptions options_;
  mutable std::mutex mutex_;
  bool visible_;
  bool focused_ = false;
  bool minimized_ = false;
  bool destroyed_ = false;
  shell::LogicalSize size_;
  std::optional<shell::LogicalPosition> position_;
  std::optional<shell::Monitor> monitor_;
  std::optional<std::string> monitor_failure_;
  std::optional<std::string> operation_failure_;
  std::function<void(std::string_view)> operation_hook_;
  std::vector<std::string> operations_;
};

// ---- facilities ------------------------------------------------------------------------

class FakeClipboard final : public shell::Clipboard {
 public:
  Result<void> write_text(std::string_view text) override;
  Result<std::string> read_text() override;

  std::string text() const;
  std::vector<std::string> writes() const;
  void fail_writes(std::optional<std::string> text);

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::vector<std::string> writes_;
  std::optional<std::string> failure_;
};

class FakeGlobalShortcut final : public shell::GlobalShortcut {
 public:
  Result<void> register_shortcut(std::string_view accelerator,
                                 shell::ShortcutHandler handler) override;
  Result<void> unregister(std::string_view accelerator) override;
  Result<void> unregister_all() override;
  bool is_registered(std::string_view accelerator) override;

  // Registering `accelerator` fails with `text` (as an unreadable or taken combination).
  void reject(std::string accelerator, std::string text);
  // The accelerators registered now, in registration order.
  std::vector<std::string> registered() const;
  // Every call made, in order: "register:<accelerator>", "unregister:<accelerator>",
  // "unregister_all".
  std::vector<std::string> calls() const;
  // Calls the handler of `accelerator` (the only one when empty) on this thread; false when
  // there is none.
  bool press(std::string_view accelerator = {});
  bool release(std::string_view accelerator = {});

 private:
  bool fire(std::string_view accelerator, shell::ShortcutState state);

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, shell::ShortcutHandler>> registered_;
  std::map<std::string, std::string, std::less<>> rejected_;
  std::vector<std::string> calls_;
};

class FakeAutostart final : public shell::Autostart {
 public:
  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;

  bool enabled() const;

 private:
  mutable std::mutex mutex_;
  bool enabled_ = false;
};

class FakeOpener final : public shell::Opener {
 public:
  Result<void> open_url(std::string_view url) override;
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

class FakeProcess final : public shell::Process {
 public:
  Result<void> restart(const std::filesystem::path& program) override;
  int restarts() const;

 private:
  mutable std::mutex mutex_;
  int restarts_ = 0;
};

class FakeMenuItem final : public shell::MenuItem {
 public:
  FakeMenuItem(std::string id, std::string text, shell::MenuItemKind kind, bool checked);

  const std::string& id() const override { return id_; }
  shell::MenuItemKind kind() const override { return kind_; }
  Result<void> set_checked(bool checked) override;
  Result<bool> is_checked() override;

  const std::string& text() const { return text_; }
  bool checked() const;

 private:
  std::string id_;
  std::string text_;
  shell::MenuItemKind kind_;
  mutable std::mutex mutex_;
  bool checked_;
};

class FakeMenu final : public shell::Menu {
 public:
  explicit FakeMenu(std::vector<std::shared_ptr<shell::MenuItem>> items)
      : items(std::move(items)) {}
  std::vector<std::shared_ptr<shell::MenuItem>> items;
};

class FakeTray final : public shell::Tray {
 public:
  Result<std::shared_ptr<shell::MenuItem>> create_item(std::string id, std::string text) override;
  Result<std::shared_ptr<shell::MenuItem>> create_check_item(std::string id, std::string text,
                                                             bool checked) override;
  Result<std::shared_ptr<shell::MenuItem>> create_separator() override;
  Result<std::shared_ptr<shell::Menu>> create_menu(
      std::vector<std::shared_ptr<shell::MenuItem>> items) override;
  Result<void> build_icon(std::shared_ptr<shell::Menu> menu, shell::MenuHandler on_menu_event,
                          std::optional<shell::Icon> image) override;
  bool has_host() override;

  // Whether the desktop has a notification-area host (it has one unless told otherwise).
  void set_host(bool present);
  // Building the icon fails with this text.
  void fail_icon(std::optional<std::string> text);
  bool has_icon() const;
  // The icon's menu items in display order (empty before build_icon).
  std::vector<std::shared_ptr<FakeMenuItem>> items() const;
  std::shared_ptr<FakeMenuItem> item(std::string_view id) const;
  std::optional<shell::Icon> image() const;
  // A click on the item `id`, as the main loop would deliver it; false without an icon.
  bool click(const std::string& id);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> icon_failure_;
  bool host_ = true;
  bool has_icon_ = false;
  std::shared_ptr<FakeMenu> menu_;
  shell::MenuHandler handler_;
  std::optional<shell::Icon> image_;
};

// ---- the application -------------------------------------------------------------------

// One emission as the fake recorded it.
struct Emission {
  std::string target;  // window label; empty for "to every target"
  std::string name;
  shell::JsonText payload;
};

// The answer a command got, as the page would see it.
struct Reply {
  bool accepted = false;  // false: the command hook did not know the command
  bool replied = false;
  bool ok = false;
  shell::JsonText value;  // the success value, or the failure text (not quoted)
};

enum class WorkerMode {
  threads,  // each spawned task on a thread of its own (like the real pool)
  inline_,  // spawned tasks run inside spawn(), before it returns
  held,     // spawned tasks wait until run_held_tasks() (dropped with the app otherwise)
  pool,     // four threads take the tasks in turn, as the real worker pool does
};

struct FakeAppOptions {
  std::vector<std::string> args{"/usr/bin/tellowisp"};
  WorkerMode workers = WorkerMode::threads;
  // The configured windows (created by run(), or at once by create_configured_windows()).
  std::vector<shell::WindowOptions> windows;
  bool with_facilities = true;  // clipboard, shortcut, autostart, opener, process, tray
};

// The configured overlay window, as the application context declares it.
shell::WindowOptions overlay_window_options();

class FakeApp final : public shell::App {
 public:
  explicit FakeApp(FakeAppOptions options = {});
  // Made by FakePlatform from a builder's plan.
  FakeApp(shell::BuildPlan plan, shell::Context context, FakeAppOptions options);
  ~FakeApp() override;

  std::shared_ptr<shell::Window> get_window(std::string_view label) override;
  std::vector<std::shared_ptr<shell::Window>> windows() override;
  Result<std::shared_ptr<shell::Window>> build_window(shell::WindowOptions options) override;

  Result<void> emit(std::string_view event, shell::JsonText payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event,
                       shell::JsonText payload) override;
  shell::ListenerId listen(std::string event, shell::EventHandler handler) override;
  void unlisten(shell::ListenerId id) override;

  void spawn(std::function<void()> task) override;
  void run_on_main_thread(std::function<void()> task) override;
  bool is_main_thread() const override;
  // Timers wait on the app's own clock, which only advance_time moves.
  shell::TimerId run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancel_timer(shell::TimerId id) override;

  shell::StateRegistry& state_registry() override { return *state_; }
  shell::ResourceTable& resources() override { return resources_; }

  shell::Opener* opener() override;
  shell::Clipboard* clipboard() override;
  shell::GlobalShortcut* global_shortcut() override;
  shell::Autostart* autostart() override;
  shell::Updater* updater() override { return nullptr; }
  shell::Process* process() override;
  shell::Tray* tray() override;

  const std::vector<std::string>& args() const override { return options_.args; }
  const shell::Config& config() const override { return config_; }
  void exit(int code) override;
  // Creates the configured windows, calls the setup hook, then runs what was queued for the
  // main thread; returns the setup failure's exit code 1, or the code given to exit(), or 0.
  int run() override;

  // ---- for the test ----
  // The windows of the configuration (the "overlay" of FakeAppOptions::windows).
  void create_configured_windows();
  // The window `label` as a FakeWindow (null when absent).
  std::shared_ptr<FakeWindow> window(std::string_view label);
  // Adds the overlay window (configured options) and returns it.
  std::shared_ptr<FakeWindow> add_overlay();
  // build_window fails with this text.
  void fail_window_builds(std::optional<std::string> text);

  std::vector<Emission> emissions() const;
  // The names of the emissions addressed to `target` ("" for the ones to every target), in order.
  std::vector<std::string> events_to(std::string_view target) const;
  void clear_emissions();
  // Waits until an emission named `name` (to any target) has been recorded `count` times.
  bool wait_for_emission(std::string_view name, std::size_t count = 1,
                         std::chrono::milliseconds timeout = 5s) const;
  // emit / emit_to fail with this text (after recording and calling listeners).
  void fail_emissions(std::optional<std::string> text);

  // A page's call of an own command, through the builder's command hook (or `hook`). Waits up
  // to `timeout` for an answer given later (a worker task).
  Reply invoke(std::string command, shell::JsonText arguments = "{}",
               std::string window_label = "settings", std::chrono::milliseconds timeout = 5s);
  Reply invoke_with(const shell::CommandHook& hook, std::string command,
                    shell::JsonText arguments = "{}", std::string window_label = "settings",
                    std::chrono::milliseconds timeout = 5s);

  // Runs what run_on_main_thread queued (and what those tasks queue); returns how many.
  std::size_t drain_main_thread();
  // Moves the timers' clock on by `step`, running (on this thread, as the main loop would) every
  // timer that falls due on the way, in order of due time; returns how many ran.
  std::size_t advance_time(std::chrono::milliseconds step);
  // The timers not yet fired nor cancelled.
  std::size_t pending_timers() const;
  // Waits until every spawned task has ended.
  bool wait_for_workers(std::chrono::milliseconds timeout = 5s);
  std::size_t spawned() const;
  // Runs the tasks held back (WorkerMode::held) on this thread; returns how many.
  std::size_t run_held_tasks();

  std::optional<int> exit_code() const;
  const shell::BuildPlan& plan() const { return plan_; }
  // The window-event hook of the plan, called as the main loop would for `window`.
  shell::WindowEvent send_window_event(std::string_view label, shell::WindowEventKind kind);

  FakeClipboard& fake_clipboard() { return clipboard_; }
  FakeGlobalShortcut& fake_shortcut() { return shortcut_; }
  FakeAutostart& fake_autostart() { return autostart_; }
  FakeOpener& fake_opener() { return opener_; }
  FakeProcess& fake_process() { return process_; }
  FakeTray& fake_tray() { return tray_; }

  // Called by FakeWindow::destroy / close.
  void remove_window(std::string_view label);

 private:
  Result<void> record_emission(std::string target, std::string_view event, shell::JsonText payload);
  bool has_facility(shell::FacilityKind kind) const;

  FakeAppOptions options_;
  shell::BuildPlan plan_;
  shell::Config config_;
  std::shared_ptr<shell::StateRegistry> state_;
  shell::ResourceTable resources_;
  std::thread::id main_thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::optional<std::string> build_failure_;
  std::vector<Emission> emissions_;
  std::optional<std::string> emit_failure_;
  std::map<shell::ListenerId, std::pair<std::string, shell::EventHandler>> listeners_;
  shell::ListenerId next_listener_ = 1;
  std::deque<std::function<void()>> main_queue_;
  struct FakeTimer {
    std::chrono::milliseconds due;
    std::function<void()> task;
  };
  std::map<shell::TimerId, FakeTimer> timers_;
  shell::TimerId next_timer_ = 1;
  std::chrono::milliseconds clock_{0};
  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> held_tasks_;
  std::deque<std::function<void()>> pool_tasks_;
  std::vector<std::thread> pool_threads_;
  std::size_t running_workers_ = 0;
  std::size_t spawned_ = 0;
  std::optional<int> exit_code_;
  bool ending_ = false;

  FakeClipboard clipboard_;
  FakeGlobalShortcut shortcut_;
  FakeAutostart autostart_;
  FakeOpener opener_;
  FakeProcess process_;
  FakeTray tray_;
};

// A platform that builds FakeApps: what run() hands the builder to ends up in plan().
class FakePlatform final : public shell::Platform {
 public:
  explicit FakePlatform(FakeAppOptions options = {}) : options_(std::move(options)) {}
  Result<std::unique_ptr<shell::App>> create(shell::BuildPlan plan,
                                             shell::Context context) override;
  void fail_create(std::optional<std::string> text) { failure_ = std::move(text); }
  // The last app created (owned by whoever create() returned it to).
  FakeApp* last_app() const { return last_; }

 private:
  FakeAppOptions options_;
  std::optional<std::string> failure_;
  FakeApp* last_ = nullptr;
};

}  // namespace tellowisp::fake
