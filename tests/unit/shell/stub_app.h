/*
 * Implements every App member with a do-nothing answer so tests can build objects that need an
 * App. Lookups return null or empty, build_window fails with "stub", emits succeed, and spawn,
 * run_on_main_thread and run_after run their task at once on the calling thread.
 */
#pragma once

#include "shell/app.h"

namespace tellowisp::shell::testing {

// An application with nothing in it, for pieces that only carry an App reference.
class StubApp : public App {
 public:
  std::shared_ptr<Window> get_window(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<Window>> windows() override { return {}; }
  Result<std::shared_ptr<Window>> build_window(WindowOptions) override { return fail("stub"); }
  Result<void> emit(std::string_view, JsonText) override { return {}; }
  Result<void> emit_to(std::string_view, std::string_view, JsonText) override { return {}; }
  ListenerId listen(std::string, EventHandler) override { return 0; }
  void unlisten(ListenerId) override {}
  // Running tasks inline makes the code under test synchronous: work handed to spawn is done
  // before spawn returns.
  void spawn(std::function<void()> task) override { task(); }
  void run_on_main_thread(std::function<void()> task) override { task(); }
  // The delay is ignored and the task runs before run_after returns, so cancel_timer can never
  // stop it in time; the returned id is always 0.
  TimerId run_after(std::chrono::milliseconds, std::function<void()> task) override {
    task();
    return 0;
  }
  void cancel_timer(TimerId) override {}
  bool is_main_thread() const override { return true; }
  StateRegistry& state_registry() override { return state_; }
  ResourceTable& resources() override { return resources_; }
  Opener* opener() override { return nullptr; }
  Clipboard* clipboard() override { return nullptr; }
  GlobalShortcut* global_shortcut() override { return nullptr; }
  Autostart* autostart() override { return nullptr; }
  Updater* updater() override { return nullptr; }
  Process* process() override { return nullptr; }
  Tray* tray() override { return nullptr; }
  const std::vector<std::string>& args() const override { return args_; }
  const Config& config() const override { return config_; }
  void exit(int) override {}
  int run() override { return 0; }

 private:
  StateRegistry state_;
  ResourceTable resources_;
  std::vector<std::string> args_;
  Config config_;
};

}  // namespace tellowisp::shell::testing
