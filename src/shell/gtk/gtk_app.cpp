#include "shell/gtk/gtk_app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "shell/gtk/facility_factories.h"
#include "shell/gtk/single_instance_gio.h"
#include "shell/gtk/web_window.h"
#include "shell/guarded.h"
#include "shell/test_hooks.h"

namespace tellowisp::shell::gtk {

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

// The web engine's variables that open a listener or load code of the environment's choosing:
// its remote inspector (a TCP listener that hands any local process the pages and, through
// them, the command bridge), its HTTP inspector (the same over HTTP), and the injected bundle
// that every web process loads. The program users get clears them before the engine reads
// them; the testing build leaves them, like its other hooks.
void clear_engine_openers() {
  if (test_hooks_enabled()) return;
  for (const char* name :
       {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INJECTED_BUNDLE_PATH"})
    ::unsetenv(name);
}

}  // namespace

GtkApp::GtkApp(BuildPlan plan, Context context, std::vector<std::string> args)
    : plan_(std::move(plan)),
      context_(std::move(context)),
      args_(std::move(args)),
      main_thread_(std::this_thread::get_id()) {
  e2e_report_path_ = test_hook("TELLOWISP_E2E_REPORT").value_or("");
  if (auto script = test_hook("TELLOWISP_E2E_SCRIPT")) {
    e2e_script_ = read_file(script->c_str());
    e2e_script_label_ = test_hook("TELLOWISP_E2E_SCRIPT_LABEL").value_or("overlay");
  }
}

GtkApp::~GtkApp() {
  if (gapp_) g_object_unref(gapp_);
}

Result<void> GtkApp::init_single_instance(const FacilitySpec& spec) {
  // Normally the program's entry has claimed the name already (before loading GTK); a second
  // launch has then ended there.
  std::optional<GApplication*> claimed = claimed_instance();
  gapp_ = claimed ? *claimed : claim_single_instance(context_.config.identifier, args_);
  if (gapp_) g_signal_connect(gapp_, "command-line", G_CALLBACK(on_command_line), this);
  (void)spec;
  return {};
}

Result<void> GtkApp::initialise() {
  // First of all: no web context exists yet, and few threads that could read the environment.
  clear_engine_openers();
  const FacilitySpec* single = nullptr;
  for (const FacilitySpec& f : plan_.facilities)
    if (f.kind == FacilityKind::single_instance) single = &f;
  // The single-instance check comes first so that a second launch ends before it opens the
  // display or makes anything of its own.
  if (single) {
    if (auto r = init_single_instance(*single); !r) return r;
  }
  if (!gapp_) {
    gapp_ = g_application_new(nullptr, static_cast<GApplicationFlags>(G_APPLICATION_NON_UNIQUE | G_APPLICATION_HANDLES_COMMAND_LINE));
    g_signal_connect(gapp_, "command-line", G_CALLBACK(on_command_line), this);
  }

  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "tellowisp: no graphical display (%s). Tellowisp needs an X11 desktop session; start it "
                 "from one, or under Xvfb for tests.\n",
                 display && *display ? ("cannot open DISPLAY=" + std::string(display)).c_str()
                                     : "DISPLAY is not set");
    std::fflush(stderr);
    _exit(1);
  }
  g_set_prgname("tellowisp");
  g_set_application_name("Tellowisp");

  for (const FacilitySpec& f : plan_.facilities) {
    switch (f.kind) {
      case FacilityKind::single_instance: break;
      case FacilityKind::opener: opener_ = make_opener(*this); break;
      case FacilityKind::clipboard: clipboard_ = make_clipboard(*this); break;
      case FacilityKind::global_shortcut: global_shortcut_ = make_global_shortcut(*this); break;
      case FacilityKind::autostart: autostart_ = make_autostart(*this); break;
      case FacilityKind::updater: updater_ = make_updater(*this); break;
      case FacilityKind::process: process_ = make_process(*this); break;
    }
  }
  tray_ = make_tray(*this);
  init_web_context();
  return {};
}

// The engine's web processes measure their own memory at each poll, by reading the whole of
// /proc/self/smaps: with the capture machinery loaded that read costs tens of milliseconds of
// CPU, and at the engine's 30 s it was most of the idle program's CPU. The pages here are few
// and small, so their memory is measured more seldom; the limits keep the engine's defaults.
constexpr double kMemoryPollSeconds = 180;

void GtkApp::init_web_context() {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  // Held for the whole run, never destroyed.
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  register_app_scheme(*this, web_context_);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Secure, so that the pages are secure contexts (microphone capture needs one).
  webkit_security_manager_register_uri_scheme_as_secure(security, context_.config.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, context_.config.scheme.c_str());
}

gint GtkApp::on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
  auto* self = static_cast<GtkApp*>(data);
  if (!g_application_command_line_get_is_remote(cmdline)) {
    self->start();
    return 0;
  }
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  for (const FacilitySpec& f : self->plan_.facilities)
    if (f.kind == FacilityKind::single_instance && f.on_second_instance)
      run_guarded("second launch",
                  [&] { f.on_second_instance(*self, std::move(args), cwd ? cwd : ""); });
  return 0;
}

void GtkApp::start() {
  if (started_) return;
  started_ = true;
  g_application_hold(gapp_);  // lives in the tray: no window keeps it running
  // The first page load starts the web engine's processes and loads the GL driver, which holds
  // the main thread for a good part of a second. The windows exist before setup, but every
  // page waits until the tray's icon has reached the notification area (or had nowhere to
  // go), so that the tray and the shortcut are not behind it.
  pages_held_ = true;
  for (const WindowOptions& options : context_.config.windows) {
    if (auto w = build_window(options); !w)
      std::fprintf(stderr, "tellowisp: window %s failed: %s\n", options.label.c_str(), w.error().c_str());
  }
  if (plan_.setup) {
    // A setup that throws is logged and the program goes on with what it set up; only a
    // setup that reports a failure stops it.
    Result<void> r;
    run_guarded("setup", [&] { r = plan_.setup(*this); });
    if (!r) {
      std::fprintf(stderr, "tellowisp: setup failed: %s\n", r.error().c_str());
      std::fflush(stderr);
      _exit(1);
    }
  }
  // Bounded: a host that never answers delays the pages by this much at most.
  run_after(tray_wait_limit, [this] { release_pages(); });
  when_tray_registered(*tray_, [this] { release_pages(); });
}

void GtkApp::release_pages() {
  if (!pages_held_) return;
  pages_held_ = false;
  for (const std::weak_ptr<WebWindow>& held : std::exchange(held_pages_, {}))
    if (std::shared_ptr<WebWindow> window = held.lock()) window->load_page();
}

int GtkApp::run() {
  std::vector<char*> argv;
  for (std::string& a : args_) argv.push_back(a.data());
  // Only the first argument reaches GApplication's own parsing; ours are read from args().
  int status = g_application_run(gapp_, 1, argv.data());
  (void)status;
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker and paste threads may still run; ending here spares them a torn-down process.
  _exit(exit_code_.load());
}

void GtkApp::exit(int code) {
  exit_code_.store(code);
  run_on_main_thread([this] { g_application_quit(gapp_); });
}

bool GtkApp::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkApp::run_on_main_thread(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_guarded("main thread task", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {
struct PendingTimer {
  GtkApp* app;
  TimerId id;
  std::function<void()> task;
};
}  // namespace

TimerId GtkApp::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(timers_mutex_);
  const TimerId id = next_timer_++;
  auto* pending = new PendingTimer{this, id, std::move(task)};
  const guint source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, delay.count())),
      [](gpointer data) -> gboolean {
        auto* timer = static_cast<PendingTimer*>(data);
        {
          std::lock_guard lock(timer->app->timers_mutex_);
          // Cancelled meanwhile from another thread: the source is going anyway.
          if (timer->app->timers_.erase(timer->id) == 0) return G_SOURCE_REMOVE;
        }
        run_guarded("timer", timer->task);
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<PendingTimer*>(data); });
  timers_.emplace(id, source);
  return id;
}

void GtkApp::cancel_timer(TimerId id) {
  std::lock_guard lock(timers_mutex_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  g_source_remove(it->second);
  timers_.erase(it);
}

void GtkApp::spawn(std::function<void()> task) { pool_.submit(std::move(task)); }

// ---- windows ------------------------------------------------------------------------------

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> GtkApp::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [label, w] : windows_) out.push_back(w);
  return out;
}

Result<std::shared_ptr<Window>> GtkApp::build_window(WindowOptions options) {
  return on_main([this, options = std::move(options)]() mutable -> Result<std::shared_ptr<Window>> {
    {
      std::lock_guard lock(windows_mutex_);
      if (windows_.contains(options.label))
        return fail("a window with the label `" + options.label + "` already exists");
    }
    if (options.label.empty()) return fail("a window needs a label");
    auto window = std::make_shared<WebWindow>(*this, std::move(options));
    {
      std::lock_guard lock(windows_mutex_);
      windows_[window->label()] = window;
    }
    if (auto r = window->create(); !r) {
      forget_window(window->label());
      return fail(r.error());
    }
    if (pages_held_)
      held_pages_.push_back(window);
    else
      window->load_page();
    return std::shared_ptr<Window>(window);
  });
}

void GtkApp::forget_window(const std::string& label) {
  std::shared_ptr<WebWindow> keep;  // released outside the lock
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    if (auto it = windows_.find(label); it != windows_.end()) {
      keep = std::move(it->second);
      windows_.erase(it);
      last = windows_.empty();
    }
  }
  // As with any window application, the run ends with its last window (the hidden overlay
  // normally outlives every other one).
  if (last && started_) exit(0);
}

void GtkApp::window_event(WebWindow& window, WindowEvent& event) {
  if (plan_.window_event) run_guarded("window event", [&] { plan_.window_event(*this, window, event); });
}

// ---- events -------------------------------------------------------------------------------

ListenerId GtkApp::listen(std::string event, EventHandler handler) {
  std::lock_guard lock(listeners_mutex_);
  ListenerId id = next_listener_++;
  listeners_.push_back({id, std::move(event), std::make_shared<EventHandler>(std::move(handler))});
  return id;
}

void GtkApp::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [id](const NativeListener& l) { return l.id == id; });
}

Result<void> GtkApp::emit(std::string_view event, JsonText payload) { return emit_to("", event, std::move(payload)); }

Result<void> GtkApp::emit_to(std::string_view label, std::string_view event, JsonText payload) {
  if (!valid_event_name(event)) return fail("invalid event name `" + std::string(event) + "`");
  if (payload.empty()) payload = "null";
  Event e{std::string(event), payload, std::string(label)};
  std::vector<std::shared_ptr<EventHandler>> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const NativeListener& l : listeners_)
      if (l.event == event) handlers.push_back(l.handler);
  }
  // Native listeners: synchronously, on this thread, outside the lock (they may emit too).
  for (const auto& h : handlers) run_guarded("event listener", [&] { (*h)(e); });
  // Pages: on the main thread, always later, so a native emitter never runs page code.
  run_on_main_thread([this, label = std::string(label), name = std::string(event), payload = std::move(payload)] {
    deliver_to_pages(label, name, payload);
  });
  return {};
}

void GtkApp::deliver_to_pages(const std::string& label, const std::string& event, const JsonText& payload) {
  std::vector<std::shared_ptr<WebWindow>> targets;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& [l, w] : windows_)
      if (label.empty() || l == label) targets.push_back(w);
  }
  for (auto& w : targets) w->deliver_event(event, payload);
}

// ---- test hooks ---------------------------------------------------------------------------

void GtkApp::e2e_report(const std::string& line) {
  if (e2e_report_path_.empty()) return;
  std::lock_guard lock(e2e_mutex_);
  std::ofstream out(e2e_report_path_, std::ios::app);
  out << line << '\n';
}

// ---- platform -----------------------------------------------------------------------------

namespace {

std::vector<std::string> own_command_line() {
  std::vector<std::string> args;
  std::string all = read_file("/proc/self/cmdline");
  std::stringstream in(all);
  for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
  if (args.empty()) args.push_back("tellowisp");
  return args;
}

class GtkPlatform final : public Platform {
 public:
  Result<std::unique_ptr<App>> create(BuildPlan plan, Context context) override {
    if (!context.assets) return fail("the context has no asset table");
    if (!context.grant) return fail("the context has no permission grant");
    auto app = std::make_unique<GtkApp>(std::move(plan), std::move(context), own_command_line());
    if (auto r = app->initialise(); !r) return fail(r.error());
    return std::unique_ptr<App>(std::move(app));
  }
};

}  // namespace

}  // namespace tellowisp::shell::gtk

namespace tellowisp::shell {

Platform& default_platform() {
  static gtk::GtkPlatform platform;
  return platform;
}

}  // namespace tellowisp::shell
