#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "shell/context.h"
#include "shell/event.h"
#include "shell/facilities.h"
#include "shell/json_text.h"
#include "shell/resources.h"
#include "shell/state_registry.h"
#include "shell/window.h"

namespace tellowisp::shell {

using TimerId = std::uint64_t;

// The running application, as every hook and handler sees it. One object for the whole
// run: handlers and threads may keep a reference (the "application handle"). Every member
// may be called from any thread unless it says otherwise.
class App {
 public:
  virtual ~App() = default;

  // ---- windows ---------------------------------------------------------------------------
  // The window with this label, or null.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // Builds a web view window on the application's own page (`options.url`). Fails when the
  // label is taken or the window cannot be made.
  virtual Result<std::shared_ptr<Window>> build_window(WindowOptions options) = 0;

  // ---- events ----------------------------------------------------------------------------
  // To every page and every native listener of `event`. Native listeners run on this thread
  // before the call returns; pages get it later, on the main thread.
  virtual Result<void> emit(std::string_view event, JsonText payload) = 0;
  // To the pages of the windows labelled `label` (none: nobody, no failure) and to every
  // native listener of `event`.
  virtual Result<void> emit_to(std::string_view label, std::string_view event,
                               JsonText payload) = 0;
  // A native listener for every emission of `event`; kept until unlisten.
  virtual ListenerId listen(std::string event, EventHandler handler) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // ---- threads ---------------------------------------------------------------------------
  // Runs `task` on the worker pool (submit_audio's steps, usage reports); tasks must not wait
  // on the network or on time (use the HTTP client and run_after).
  virtual void spawn(std::function<void()> task) = 0;
  // Runs `task` on the main thread, later (never inside this call).
  virtual void run_on_main_thread(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;
  // Runs `task` on the main thread once `delay` has passed, without holding any thread
  // meanwhile. The id withdraws it with cancel_timer; a timer that has fired or been
  // withdrawn is forgotten, and cancelling it again does nothing.
  virtual TimerId run_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual void cancel_timer(TimerId id) = 0;

  // ---- state and resources ---------------------------------------------------------------
  virtual StateRegistry& state_registry() = 0;
  virtual ResourceTable& resources() = 0;

  template <typename T, typename... Args>
  bool manage(Args&&... args) {
    return state_registry().template manage<T>(std::forward<Args>(args)...);
  }
  template <typename T>
  T& state() {
    return state_registry().template get<T>();
  }
  template <typename T>
  T* try_state() {
    return state_registry().template try_get<T>();
  }

  // ---- facilities (null when not registered on the builder) ------------------------------
  virtual Opener* opener() = 0;
  virtual Clipboard* clipboard() = 0;
  virtual GlobalShortcut* global_shortcut() = 0;
  virtual Autostart* autostart() = 0;
  virtual Updater* updater() = 0;
  virtual Process* process() = 0;
  virtual Tray* tray() = 0;

  // ---- the program -----------------------------------------------------------------------
  // The program's own command line, its path first.
  virtual const std::vector<std::string>& args() const = 0;
  virtual const Config& config() const = 0;
  // Ends the event loop; the process then ends with `code`.
  virtual void exit(int code) = 0;

  // Main thread only. Runs the event loop: creates the configured windows, calls the setup
  // hook once, then dispatches until exit. The real shell ends the process with the exit
  // code and never returns; a fake may return the code.
  virtual int run() = 0;
};

// The hooks installed on the builder. Setup runs once on the main thread when the loop is
// ready and the configured windows exist; its failure stops the program. The window-event
// hook sees the events of every window on the main thread.
using SetupHook = std::function<Result<void>(App& app)>;
using WindowEventHook = std::function<void(App& app, Window& window, WindowEvent& event)>;

}  // namespace tellowisp::shell
