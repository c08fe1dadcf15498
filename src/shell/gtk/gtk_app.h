#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "shell/app.h"
#include "shell/builder.h"
#include "shell/context.h"
#include "shell/worker_pool.h"

namespace tellowisp::shell::gtk {

class WebWindow;

// The application on GTK 3 + WebKitGTK: a GApplication (single instance over the session
// bus), one WebKit context serving the asset table on the app's own scheme, the web view
// windows, events, the command bridge and the facilities.
class GtkApp final : public App {
 public:
  GtkApp(BuildPlan plan, Context context, std::vector<std::string> args);
  ~GtkApp() override;

  // Initialises the facilities in registration order; a second launch ends in here.
  Result<void> initialise();

  // App
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::shared_ptr<Window>> build_window(WindowOptions options) override;
  Result<void> emit(std::string_view event, JsonText payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event, JsonText payload) override;
  ListenerId listen(std::string event, EventHandler handler) override;
  void unlisten(ListenerId id) override;
  void spawn(std::function<void()> task) override;
  void run_on_main_thread(std::function<void()> task) override;
  bool is_main_thread() const override;
  TimerId run_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancel_timer(TimerId id) override;
  StateRegistry& state_registry() override { return *plan_.state; }
  ResourceTable& resources() override { return resources_; }
  Opener* opener() override { return opener_.get(); }
  Clipboard* clipboard() override { return clipboard_.get(); }
  GlobalShortcut* global_shortcut() override { return global_shortcut_.get(); }
  Autostart* autostart() override { return autostart_.get(); }
  Updater* updater() override { return updater_.get(); }
  Process* process() override { return process_.get(); }
  Tray* tray() override { return tray_.get(); }
  const std::vector<std::string>& args() const override { return args_; }
  const Config& config() const override { return context_.config; }
  void exit(int code) override;
  int run() override;

  // Runs `f` on the main thread and waits for its result (directly when already there).
  template <typename F>
  auto on_main(F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (is_main_thread()) return f();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    std::future<R> result = task->get_future();
    run_on_main_thread([task] { (*task)(); });
    return result.get();
  }

  // For the windows and the bridge (main thread).
  const Context& context() const { return context_; }
  const BuildPlan& plan() const { return plan_; }
  WebKitWebContext* web_context() const { return web_context_; }
  GApplication* gapplication() const { return gapp_; }
  void forget_window(const std::string& label);
  void window_event(WebWindow& window, WindowEvent& event);
  // The test hooks of the whole-program tests; both empty unless their variables are set.
  void e2e_report(const std::string& line);
  const std::string& e2e_script() const { return e2e_script_; }
  const std::string& e2e_script_label() const { return e2e_script_label_; }
  bool e2e_enabled() const { return !e2e_report_path_.empty(); }

 private:
  Result<void> init_single_instance(const FacilitySpec& spec);
  void init_web_context();
  void start();  // the loop is ready: configured windows, then setup, then their pages
  void release_pages();  // main: loads the pages held since start()
  void deliver_to_pages(const std::string& label, const std::string& event, const JsonText& payload);
  static gint on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer self);

  BuildPlan plan_;
  Context context_;
  std::vector<std::string> args_;
  std::thread::id main_thread_;
  GApplication* gapp_ = nullptr;
  bool started_ = false;
  // main: from start() until the tray is in place, pages wait in held_pages_.
  bool pages_held_ = false;
  std::vector<std::weak_ptr<WebWindow>> held_pages_;
  static constexpr std::chrono::milliseconds tray_wait_limit{1000};
  std::atomic<int> exit_code_{0};
  WebKitWebContext* web_context_ = nullptr;
  WorkerPool pool_;
  ResourceTable resources_;

  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> windows_;

  struct NativeListener {
    ListenerId id;
    std::string event;
    std::shared_ptr<EventHandler> handler;
  };
  std::mutex listeners_mutex_;
  std::vector<NativeListener> listeners_;
  ListenerId next_listener_ = 1;

  std::unique_ptr<Opener> opener_;
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<GlobalShortcut> global_shortcut_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<Updater> updater_;
  std::unique_ptr<Process> process_;
  std::unique_ptr<Tray> tray_;

  // Pending timers by id, so that a cancel from any thread and the firing on the main thread
  // agree on which of the two happens.
  std::mutex timers_mutex_;
  std::map<TimerId, guint> timers_;
  TimerId next_timer_ = 1;

  std::string e2e_report_path_;
  std::string e2e_script_;
  std::string e2e_script_label_;
  std::mutex e2e_mutex_;
};

// Facilities of this folder.
std::unique_ptr<Clipboard> make_clipboard(GtkApp& app);
std::unique_ptr<Opener> make_opener(GtkApp& app);
std::unique_ptr<Process> make_process(GtkApp& app);

// The own scheme's request handler (scheme.cpp).
void register_app_scheme(GtkApp& app, WebKitWebContext* context);
// Whether `uri` is a page of the application's own origin.
bool is_app_uri(const GtkApp& app, const char* uri);

}  // namespace tellowisp::shell::gtk
