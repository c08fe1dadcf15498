#include "fake_shell/fake_shell.h"

#include "shell/http_client.h"

#include <algorithm>
#include <utility>

namespace tellowisp::fake {

// ---- FakeWindow ------------------------------------------------------------------------

FakeWindow::FakeWindow(FakeApp& app, shell::WindowOptions options)
    : app_(app),
      options_(std::move(options)),
      visible_(options_.visible),
      focused_(options_.visible && options_.focus),
      size_(options_.inner_size),
      position_(options_.position) {}

// The hook is copied under the lock and called without it, so it may call into this window or the
// app without deadlocking. If the hook throws, nothing is recorded or applied. The operation is
// recorded before the checks, so failed calls still appear in operations(). A destroyed window
// fails before an injected failure is consulted.
Result<void> FakeWindow::change(std::string_view operation, const std::function<void()>& apply) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = operation_hook_;
  }
  if (hook) hook(operation);
  std::lock_guard lock(mutex_);
  operations_.emplace_back(operation);
  if (destroyed_) return fail("window destroyed");
  if (operation_failure_) return fail(*operation_failure_);
  // apply runs while mutex_ is held, so these lambdas must only assign fields and must not call
  // back into the window.
  apply();
  return {};
}

void FakeWindow::on_operation(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(mutex_);
  operation_hook_ = std::move(hook);
}

Result<void> FakeWindow::show() {
  // Showing gives focus only when the options ask for it; with overlay_window_options (focus
  // false), show leaves focused() false.
  return change("show", [this] {
    visible_ = true;
    if (options_.focus) focused_ = true;
  });
}

Result<void> FakeWindow::hide() {
  return change("hide", [this] {
    visible_ = false;
    focused_ = false;
  });
}

// The queries are not recorded as operations and ignore fail_operations; only destruction makes
// them fail.
Result<bool> FakeWindow::is_visible() {
  std::lock_guard lock(mutex_);
  if (destroyed_) return fail("window destroyed");
  return visible_;
}

Result<void> FakeWindow::set_size(shell::LogicalSize size) {
  return change("set_size", [this, size] { size_ = size; });
}

Result<void> FakeWindow::set_position(shell::LogicalPosition position) {
  return change("set_position", [this, position] { position_ = position; });
}

Result<shell::LogicalSize> FakeWindow::inner_size() {
  std::lock_guard lock(mutex_);
  if (destroyed_) return fail("window destroyed");
  return size_;
}

Result<shell::LogicalPosition> FakeWindow::outer_position() {
  std::lock_guard lock(mutex_);
  if (destroyed_) return fail("window destroyed");
  // With no position in the options and no set_position call, this reports a default-constructed
  // position instead of failing.
  return position_.value_or(shell::LogicalPosition{});
}

Result<std::optional<shell::Monitor>> FakeWindow::current_monitor() {
  std::lock_guard lock(mutex_);
  if (destroyed_) return fail("window destroyed");
  // Destruction is checked before the injected monitor failure. With no set_monitor call the
  // result is an empty optional, not a failure.
  if (monitor_failure_) return fail(*monitor_failure_);
  return monitor_;
}

Result<void> FakeWindow::set_focus() {
  return change("set_focus", [this] { focused_ = true; });
}

Result<void> FakeWindow::minimize() {
  return change("minimize", [this] { minimized_ = true; });
}

Result<void> FakeWindow::unminimize() {
  return change("unminimize", [this] { minimized_ = false; });
}

Result<void> FakeWindow::toggle_maximize() {
  // Recorded and subject to injected failures, but no state changes.
  return change("toggle_maximize", [] {});
}

Result<void> FakeWindow::start_dragging() {
  return change("start_dragging", [] {});
}

// close bypasses change(), so the operation hook is not called for it. The window lock is released
// before the close_requested event goes out, because the plan's hook may call hide, destroy or
// other operations on this window, and each of those takes mutex_.
Result<void> FakeWindow::close() {
  {
    std::lock_guard lock(mutex_);
    operations_.emplace_back("close");
    if (destroyed_) return fail("window destroyed");
    if (operation_failure_) return fail(*operation_failure_);
  }
  shell::WindowEvent event =
      app_.send_window_event(options_.label, shell::WindowEventKind::close_requested);
  if (event.close_prevented()) return {};
  // Not prevented: the window goes, as the default close does.
  {
    std::lock_guard lock(mutex_);
    if (destroyed_) return {};  // the hook destroyed it itself
    destroyed_ = true;
    visible_ = false;
  }
  // Called after the window lock is released, so the window mutex and the app mutex are never held
  // together.
  app_.remove_window(options_.label);
  return {};
}

// The object lives on for anyone holding a pointer to it, but every later operation or query on it
// fails with "window destroyed". A second destroy fails the same way, though it is still recorded.
Result<void> FakeWindow::destroy() {
  {
    std::lock_guard lock(mutex_);
    operations_.emplace_back("destroy");
    if (destroyed_) return fail("window destroyed");
    if (operation_failure_) return fail(*operation_failure_);
    destroyed_ = true;
    visible_ = false;
    focused_ = false;
  }
  app_.remove_window(options_.label);
  return {};
}

void FakeWindow::set_monitor(std::optional<shell::Monitor> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = monitor;
}

void FakeWindow::fail_monitor_query(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  monitor_failure_ = std::move(text);
}

void FakeWindow::fail_operations(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  operation_failure_ = std::move(text);
}

bool FakeWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

bool FakeWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

bool FakeWindow::minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}

bool FakeWindow::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

shell::LogicalSize FakeWindow::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

std::optional<shell::LogicalPosition> FakeWindow::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

std::vector<std::string> FakeWindow::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

void FakeWindow::clear_operations() {
  std::lock_guard lock(mutex_);
  operations_.clear();
}

// ---- facilities ------------------------------------------------------------------------

Result<void> FakeClipboard::write_text(std::string_view text) {
  // Every attempt is recorded, failed ones included. The stored text only changes on success, so
  // read_text keeps returning the previous value after a failed write.
  std::lock_guard lock(mutex_);
  writes_.emplace_back(text);
  if (failure_) return fail(*failure_);
  text_ = text;
  return {};
}

Result<std::string> FakeClipboard::read_text() {
  std::lock_guard lock(mutex_);
  return text_;
}

std::string FakeClipboard::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::vector<std::string> FakeClipboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void FakeClipboard::fail_writes(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

// The call is logged first, then rejections are checked, then duplicates. For example, registering
// an accelerator that reject() named fails with that text, even when it is not registered. The
// rejected_ map uses std::less<>, so find takes the string_view without building a string.
Result<void> FakeGlobalShortcut::register_shortcut(std::string_view accelerator,
                                                   shell::ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  calls_.push_back("register:" + std::string(accelerator));
  if (auto it = rejected_.find(accelerator); it != rejected_.end()) return fail(it->second);
  for (const auto& entry : registered_) {
    if (entry.first == accelerator) return fail("shortcut already registered: " + entry.first);
  }
  registered_.emplace_back(std::string(accelerator), std::move(handler));
  return {};
}

// Unregistering an accelerator that was never registered still succeeds and is still logged.
Result<void> FakeGlobalShortcut::unregister(std::string_view accelerator) {
  std::lock_guard lock(mutex_);
  calls_.push_back("unregister:" + std::string(accelerator));
  std::erase_if(registered_, [&](const auto& entry) { return entry.first == accelerator; });
  return {};
}

Result<void> FakeGlobalShortcut::unregister_all() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("unregister_all");
  registered_.clear();
  return {};
}

// Not logged in calls(), unlike the other interface methods.
bool FakeGlobalShortcut::is_registered(std::string_view accelerator) {
  std::lock_guard lock(mutex_);
  return std::any_of(registered_.begin(), registered_.end(),
                     [&](const auto& entry) { return entry.first == accelerator; });
}

// A later reject for the same accelerator replaces the text. There is no way to lift a rejection.
void FakeGlobalShortcut::reject(std::string accelerator, std::string text) {
  std::lock_guard lock(mutex_);
  rejected_[std::move(accelerator)] = std::move(text);
}

std::vector<std::string> FakeGlobalShortcut::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& entry : registered_) names.push_back(entry.first);
  return names;
}

std::vector<std::string> FakeGlobalShortcut::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// An empty accelerator picks the first entry in registration order. The handler is copied so it
// can run outside the lock, and it is called on the caller's thread. It returns false when nothing
// matches or the stored handler is empty.
bool FakeGlobalShortcut::fire(std::string_view accelerator, shell::ShortcutState state) {
  shell::ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : registered_) {
      if (accelerator.empty() || entry.first == accelerator) {
        handler = entry.second;
        break;
      }
    }
  }
  if (!handler) return false;
  handler(state);  // outside the lock: the handler may register again
  return true;
}

bool FakeGlobalShortcut::press(std::string_view accelerator) {
  return fire(accelerator, shell::ShortcutState::pressed);
}

bool FakeGlobalShortcut::release(std::string_view accelerator) {
  return fire(accelerator, shell::ShortcutState::released);
}

// None of the autostart calls ever fail; enabled() reads the same flag without a Result.
Result<bool> FakeAutostart::is_enabled() {
  std::lock_guard lock(mutex_);
  return enabled_;
}

Result<void> FakeAutostart::enable() {
  std::lock_guard lock(mutex_);
  enabled_ = true;
  return {};
}

Result<void> FakeAutostart::disable() {
  std::lock_guard lock(mutex_);
  enabled_ = false;
  return {};
}

bool FakeAutostart::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

// Every URL is recorded and the call always succeeds; nothing is opened.
Result<void> FakeOpener::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(url);
  return {};
}

std::vector<std::string> FakeOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// The path is ignored. A restart is only counted and the call returns success, so code after it
// keeps running.
Result<void> FakeProcess::restart(const std::filesystem::path&) {
  std::lock_guard lock(mutex_);
  ++restarts_;
  return {};
}

int FakeProcess::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

FakeMenuItem::FakeMenuItem(std::string id, std::string text, shell::MenuItemKind kind, bool checked)
    : id_(std::move(id)), text_(std::move(text)), kind_(kind), checked_(checked) {}

// kind_ never changes after construction, so it is checked before the lock. Only check items
// accept or report a checked state.
Result<void> FakeMenuItem::set_checked(bool checked) {
  if (kind_ != shell::MenuItemKind::check) return fail("not a check item");
  std::lock_guard lock(mutex_);
  checked_ = checked;
  return {};
}

Result<bool> FakeMenuItem::is_checked() {
  if (kind_ != shell::MenuItemKind::check) return fail("not a check item");
  std::lock_guard lock(mutex_);
  return checked_;
}

bool FakeMenuItem::checked() const {
  std::lock_guard lock(mutex_);
  return checked_;
}

// Item creation never fails. Separators get an empty id and text.
Result<std::shared_ptr<shell::MenuItem>> FakeTray::create_item(std::string id, std::string text) {
  return std::make_shared<FakeMenuItem>(std::move(id), std::move(text), shell::MenuItemKind::item,
                                        false);
}

Result<std::shared_ptr<shell::MenuItem>> FakeTray::create_check_item(std::string id,
                                                                     std::string text,
                                                                     bool checked) {
  return std::make_shared<FakeMenuItem>(std::move(id), std::move(text), shell::MenuItemKind::check,
                                        checked);
}

Result<std::shared_ptr<shell::MenuItem>> FakeTray::create_separator() {
  return std::make_shared<FakeMenuItem>("", "", shell::MenuItemKind::separator, false);
}

Result<std::shared_ptr<shell::Menu>> FakeTray::create_menu(
    std::vector<std::shared_ptr<shell::MenuItem>> items) {
  return std::make_shared<FakeMenu>(std::move(items));
}

// An injected failure returns before anything is stored, so an earlier menu and handler stay in
// place. A menu that is not a FakeMenu casts to null, and items() is then empty. Each successful
// build replaces the menu, handler and image.
Result<void> FakeTray::build_icon(std::shared_ptr<shell::Menu> menu,
                                  shell::MenuHandler on_menu_event,
                                  std::optional<shell::Icon> image) {
  std::lock_guard lock(mutex_);
  if (icon_failure_) return fail(*icon_failure_);
  menu_ = std::dynamic_pointer_cast<FakeMenu>(menu);
  handler_ = std::move(on_menu_event);
  image_ = image;
  has_icon_ = true;
  return {};
}

// This only reports the flag set by set_host; build_icon does not consult it.
bool FakeTray::has_host() {
  std::lock_guard lock(mutex_);
  return host_;
}

void FakeTray::set_host(bool present) {
  std::lock_guard lock(mutex_);
  host_ = present;
}

void FakeTray::fail_icon(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  icon_failure_ = std::move(text);
}

bool FakeTray::has_icon() const {
  std::lock_guard lock(mutex_);
  return has_icon_;
}

// An item that is not a FakeMenuItem shows up as a null entry, which keeps the positions in
// display order.
std::vector<std::shared_ptr<FakeMenuItem>> FakeTray::items() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<FakeMenuItem>> items;
  if (!menu_) return items;
  for (const auto& item : menu_->items) {
    items.push_back(std::dynamic_pointer_cast<FakeMenuItem>(item));
  }
  return items;
}

// Takes no lock itself, because items() does. It returns the first match, so item("") finds the
// first separator.
std::shared_ptr<FakeMenuItem> FakeTray::item(std::string_view id) const {
  for (auto& item : items()) {
    if (item && item->id() == id) return item;
  }
  return nullptr;
}

std::optional<shell::Icon> FakeTray::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}

// The id is not checked against the menu. A click returns true whenever an icon is built, even
// with an empty handler. The handler runs outside the lock, so it may rebuild the icon.
bool FakeTray::click(const std::string& id) {
  shell::MenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!has_icon_) return false;
    handler = handler_;
  }
  if (handler) handler(id);
  return true;
}

// ---- FakeApp ---------------------------------------------------------------------------

shell::WindowOptions overlay_window_options() {
  shell::WindowOptions options;
  options.label = "overlay";
  options.url = "/?window=overlay";
  options.title = "Tellowisp Dictation";
  options.inner_size = {320, 100};
  options.resizable = false;
  options.focus = false;
  options.transparent = true;
  options.visible = false;
  options.decorations = false;
  options.always_on_top = true;
  options.skip_taskbar = true;
  options.shadow = false;
  return options;
}

// state_ copies plan_.state. This relies on plan_ being declared before state_. The default plan
// has no hooks and no facility list, so with_facilities decides which facilities exist.
FakeApp::FakeApp(FakeAppOptions options)
    : options_(std::move(options)), state_(plan_.state), main_thread_(std::this_thread::get_id()) {
  config_.product_name = "Tellowisp";
  config_.version = "0.2.2";
  config_.windows = options_.windows;
}

FakeApp::FakeApp(shell::BuildPlan plan, shell::Context context, FakeAppOptions options)
    : options_(std::move(options)),
      plan_(std::move(plan)),
      config_(std::move(context.config)),
      state_(plan_.state),
      main_thread_(std::this_thread::get_id()) {
  // Facilities then come only from plan_.facilities. The windows come from the caller's options,
  // or from the context's config when those are empty.
  options_.with_facilities = false;
  if (options_.windows.empty()) options_.windows = config_.windows;
}

// Clients are shut down first; after that, waking the pool threads lets them run what is still
// queued and then exit. Held tasks, queued main-thread tasks and timers are dropped without
// running.
FakeApp::~FakeApp() {
  // No completion may reach an app that is going.
  if (auto* client = shell::existing_http_client(*this)) client->shutdown();
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  for (auto& thread : pool_threads_) thread.join();
  // Tasks may spawn tasks: join until none is left.
  for (;;) {
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    // A thread task may spawn another thread into workers_ while this loop joins, so the list is
    // swapped out and joined again until a pass finds it empty.
    if (workers.empty()) return;
    for (auto& worker : workers) worker.join();
  }
}

bool FakeApp::has_facility(shell::FacilityKind kind) const {
  if (options_.with_facilities) return true;
  return std::any_of(plan_.facilities.begin(), plan_.facilities.end(),
                     [kind](const shell::FacilitySpec& spec) { return spec.kind == kind; });
}

// Each getter returns null when the facility is absent. tray() ignores the facility list.
shell::Opener* FakeApp::opener() {
  return has_facility(shell::FacilityKind::opener) ? &opener_ : nullptr;
}
shell::Clipboard* FakeApp::clipboard() {
  return has_facility(shell::FacilityKind::clipboard) ? &clipboard_ : nullptr;
}
shell::GlobalShortcut* FakeApp::global_shortcut() {
  return has_facility(shell::FacilityKind::global_shortcut) ? &shortcut_ : nullptr;
}
shell::Autostart* FakeApp::autostart() {
  return has_facility(shell::FacilityKind::autostart) ? &autostart_ : nullptr;
}
shell::Process* FakeApp::process() {
  return has_facility(shell::FacilityKind::process) ? &process_ : nullptr;
}
shell::Tray* FakeApp::tray() {
  return &tray_;
}

std::shared_ptr<shell::Window> FakeApp::get_window(std::string_view label) {
  return window(label);
}

// The first match wins. Labels are unique because build_window refuses duplicates.
std::shared_ptr<FakeWindow> FakeApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::vector<std::shared_ptr<shell::Window>> FakeApp::windows() {
  std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

// The injected failure is checked before the label. For example, building "overlay" twice fails
// the second time with "a window with the label `overlay` already exists". Each window keeps a
// reference to this app and uses it on close and destroy.
Result<std::shared_ptr<shell::Window>> FakeApp::build_window(shell::WindowOptions options) {
  std::lock_guard lock(mutex_);
  if (build_failure_) return fail(*build_failure_);
  for (const auto& window : windows_) {
    if (window->label() == options.label) {
      return fail("a window with the label `" + options.label + "` already exists");
    }
  }
  auto window = std::make_shared<FakeWindow>(*this, std::move(options));
  windows_.push_back(window);
  return std::shared_ptr<shell::Window>(window);
}

void FakeApp::remove_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Only the app's list entry goes; a FakeWindow still held elsewhere keeps working as a destroyed
  // window.
  std::erase_if(windows_, [&](const auto& window) { return window->label() == label; });
}

void FakeApp::create_configured_windows() {
  // Failures are ignored. Calling this before run() makes run()'s own builds fail on the duplicate
  // labels and leaves the existing windows in place.
  for (const auto& options : options_.windows) (void)build_window(options);
}

std::shared_ptr<FakeWindow> FakeApp::add_overlay() {
  if (auto existing = window("overlay")) return existing;
  (void)build_window(overlay_window_options());
  // Null when the build failed, for example while fail_window_builds is set.
  return window("overlay");
}

void FakeApp::fail_window_builds(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  build_failure_ = std::move(text);
}

// Recording and notifying happen even when emit_failure_ is set. Listeners match on the event name
// only, whatever the target. listeners_ is ordered by increasing id, so handlers run in
// registration order. A listener removed after the copy still receives this emission.
Result<void> FakeApp::record_emission(std::string target, std::string_view event,
                                      shell::JsonText payload) {
  std::vector<shell::EventHandler> handlers;
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    emissions_.push_back({target, std::string(event), payload});
    for (const auto& [id, listener] : listeners_) {
      if (listener.first == event) handlers.push_back(listener.second);
    }
    failure = emit_failure_;
    // Notified under the lock: a waiter that sees the emission may end the app at once.
    changed_.notify_all();
  }
  // Native listeners run on the emitting thread before the emission returns, outside the
  // lock so that they may emit in turn.
  shell::Event delivered{std::string(event), std::move(payload), std::move(target)};
  for (const auto& handler : handlers) handler(delivered);
  // The failure is returned only after every listener has run.
  if (failure) return fail(*failure);
  return {};
}

Result<void> FakeApp::emit(std::string_view event, shell::JsonText payload) {
  // An empty target marks an emission to every target.
  return record_emission("", event, std::move(payload));
}

Result<void> FakeApp::emit_to(std::string_view label, std::string_view event,
                              shell::JsonText payload) {
  return record_emission(std::string(label), event, std::move(payload));
}

shell::ListenerId FakeApp::listen(std::string event, shell::EventHandler handler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and only grow, so an id is never reused after unlisten.
  shell::ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(handler)));
  return id;
}

void FakeApp::unlisten(shell::ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

// spawned_ counts every task in every mode. running_workers_ rises only in the pool and threads
// modes, so wait_for_workers covers only those.
void FakeApp::spawn(std::function<void()> task) {
  if (options_.workers == WorkerMode::held) {
    std::lock_guard lock(mutex_);
    ++spawned_;
    held_tasks_.push_back(std::move(task));
    return;
  }
  if (options_.workers == WorkerMode::pool) {
    std::lock_guard lock(mutex_);
    ++spawned_;
    ++running_workers_;
    pool_tasks_.push_back(std::move(task));
    // Four threads start on the first pooled spawn and stay until destruction. They are started
    // while the lock is held, so each blocks until this call releases it.
    while (pool_threads_.size() < 4)
      pool_threads_.emplace_back([this] {
        for (;;) {
          std::function<void()> next;
          {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return ending_ || !pool_tasks_.empty(); });
            // Once ending_ is set, a thread leaves only when the queue is empty, so tasks still
            // queued run during destruction.
            if (pool_tasks_.empty()) return;
            next = std::move(pool_tasks_.front());
            pool_tasks_.pop_front();
          }
          // The task runs without the lock. Its decrement comes afterwards, so running_workers_
          // counts queued tasks as well as running ones.
          next();
          std::lock_guard lock(mutex_);
          --running_workers_;
          changed_.notify_all();
        }
      });
    changed_.notify_all();
    return;
  }
  if (options_.workers == WorkerMode::inline_) {
    {
      std::lock_guard lock(mutex_);
      ++spawned_;
    }
    // The task runs on the caller's thread without the lock, so it may spawn again; nested tasks
    // in this mode run depth-first.
    task();
    return;
  }
  std::lock_guard lock(mutex_);
  ++spawned_;
  ++running_workers_;
  // The thread is started under the lock, so its final decrement cannot run before spawn has
  // finished bookkeeping.
  workers_.emplace_back([this, task = std::move(task)] {
    task();
    std::lock_guard lock(mutex_);
    --running_workers_;
    changed_.notify_all();
  });
}

void FakeApp::run_on_main_thread(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // Nothing runs here; tasks wait for drain_main_thread or run(), whatever thread queued them.
    main_queue_.push_back(std::move(task));
    changed_.notify_all();
  }
}

shell::TimerId FakeApp::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  const shell::TimerId id = next_timer_++;
  // A due time is the virtual clock plus the delay, with negative delays clamped to zero. For
  // example, at clock 100ms, run_after(-5ms) is due at 100ms and fires on advance_time(0).
  timers_.emplace(
      id, FakeTimer{clock_ + std::max(delay, std::chrono::milliseconds{0}), std::move(task)});
  changed_.notify_all();
  return id;
}

void FakeApp::cancel_timer(shell::TimerId id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

// The target is fixed on entry, so timers scheduled by fired tasks also run if they fall due by
// then. Among due timers the earliest runs first; on a tie the strict < keeps the lowest id. For
// example, from clock 0 with timers at 30 and 10, advance_time(50) runs the 10 (clock 10). If that
// task schedules a 5ms timer, it is due at 15 and runs before the 30. The clock then ends at 50
// and the call returns 3.
std::size_t FakeApp::advance_time(std::chrono::milliseconds step) {
  std::chrono::milliseconds target;
  {
    std::lock_guard lock(mutex_);
    target = clock_ + step;
  }
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= target &&
            (next == timers_.end() || it->second.due < next->second.due))
          next = it;
      if (next == timers_.end()) {
        clock_ = target;
        return ran;
      }
      // The clock is moved to the timer's due time before its task runs, so run_after inside the
      // task counts from that moment, and the clock never goes backwards.
      clock_ = std::max(clock_, next->second.due);
      task = std::move(next->second.task);
      // The timer is erased before its task runs, so the task may cancel or reschedule without
      // touching itself.
      timers_.erase(next);
    }
    task();
    ++ran;
  }
}

std::size_t FakeApp::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

// The main thread is the one that constructed the app.
bool FakeApp::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

// Tasks run in FIFO order on the caller's thread, without the lock. Tasks queued while draining
// run in the same call.
std::size_t FakeApp::drain_main_thread() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (main_queue_.empty()) return ran;
      task = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    task();
    ++ran;
  }
}

bool FakeApp::wait_for_workers(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns false on timeout. It returns true at once in inline and held modes, which never raise
  // running_workers_.
  return changed_.wait_for(lock, timeout, [this] { return running_workers_ == 0; });
}

// In held mode, tasks spawned by a held task join the back of the queue and run in this same call.
std::size_t FakeApp::run_held_tasks() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (held_tasks_.empty()) return ran;
      task = std::move(held_tasks_.front());
      held_tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

std::size_t FakeApp::spawned() const {
  std::lock_guard lock(mutex_);
  return spawned_;
}

void FakeApp::exit(int code) {
  std::lock_guard lock(mutex_);
  // The first code given wins and later calls are ignored. Nothing stops: run() still drains its
  // queue.
  if (!exit_code_) exit_code_ = code;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

int FakeApp::run() {
  create_configured_windows();
  if (plan_.setup) {
    // A failed setup returns 1 before the main-thread queue is drained. There is no loop: one
    // drain, then return, and timers never advance here.
    if (!plan_.setup(*this)) return 1;
  }
  drain_main_thread();
  return exit_code().value_or(0);
}

shell::WindowEvent FakeApp::send_window_event(std::string_view label, shell::WindowEventKind kind) {
  // Without the window or a plan hook, the event comes back untouched, so close goes ahead.
  shell::WindowEvent event(kind);
  std::shared_ptr<FakeWindow> target = window(label);
  // The hook is called without the app lock, so it may build, close or destroy windows.
  if (target && plan_.window_event) plan_.window_event(*this, *target, event);
  return event;
}

std::vector<Emission> FakeApp::emissions() const {
  std::lock_guard lock(mutex_);
  return emissions_;
}

// The match is exact: "" lists only the emissions to every target, not those sent with emit_to.
std::vector<std::string> FakeApp::events_to(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& emission : emissions_) {
    if (emission.target == target) names.push_back(emission.name);
  }
  return names;
}

void FakeApp::clear_emissions() {
  std::lock_guard lock(mutex_);
  emissions_.clear();
}

bool FakeApp::wait_for_emission(std::string_view name, std::size_t count,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Emissions recorded before the call count too, unless cleared. For example, with one "ready"
  // already recorded, count 2 waits for one more. The predicate is rechecked on every notify of
  // changed_, and the result is false on timeout.
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(
               emissions_.begin(), emissions_.end(),
               [&](const Emission& emission) { return emission.name == name; })) >= count;
  });
}

void FakeApp::fail_emissions(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  emit_failure_ = std::move(text);
}

Reply FakeApp::invoke(std::string command, shell::JsonText arguments, std::string window_label,
                      std::chrono::milliseconds timeout) {
  return invoke_with(plan_.command, std::move(command), std::move(arguments),
                     std::move(window_label), timeout);
}

Reply FakeApp::invoke_with(const shell::CommandHook& hook, std::string command,
                           shell::JsonText arguments, std::string window_label,
                           std::chrono::milliseconds timeout) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<shell::JsonText>> result;
  };
  // The answer lives in shared state that the reply callback also holds, so a worker answering
  // after the timeout writes into live memory. The first result wins and later replies are
  // dropped.
  auto answer = std::make_shared<Answer>();
  shell::Invocation call(*this, std::move(command), std::move(arguments), std::move(window_label),
                         [answer](Result<shell::JsonText> result) {
                           {
                             std::lock_guard lock(answer->mutex);
                             if (answer->result) return;
                             answer->result = std::move(result);
                           }
                           answer->done.notify_all();
                         });
  Reply reply;
  // An empty hook, or one that returns false, yields accepted false with no wait. An answer given
  // inside the hook is seen at once, because the predicate is checked before any waiting.
  reply.accepted = hook && hook(call);
  if (!reply.accepted) return reply;
  std::unique_lock lock(answer->mutex);
  if (!answer->done.wait_for(lock, timeout, [&] { return answer->result.has_value(); })) {
    // On timeout the reply is accepted but not replied, and ok and value stay at their defaults.
    return reply;
  }
  reply.replied = true;
  reply.ok = answer->result->has_value();
  // value holds the JSON on success and the raw error text on failure.
  reply.value = reply.ok ? **answer->result : answer->result->error();
  return reply;
}

// ---- FakePlatform ----------------------------------------------------------------------

Result<std::unique_ptr<shell::App>> FakePlatform::create(shell::BuildPlan plan,
                                                         shell::Context context) {
  // Each app receives a copy of this platform's options. last_ is a plain pointer; the returned
  // unique_ptr owns the app.
  if (failure_) return fail(*failure_);
  auto app = std::make_unique<FakeApp>(std::move(plan), std::move(context), options_);
  last_ = app.get();
  return std::unique_ptr<shell::App>(std::move(app));
}

}  // namespace tellowisp::fake
