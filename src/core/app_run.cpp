#include "core/app_run.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/app_hooks.h"
#include "core/commands.h"
#include "core/dictation_hold.h"
#include "core/recording_state.h"
#include "shell/process_end.h"

namespace tellowisp {

shell::Builder make_builder() {
  shell::Builder builder;
  // Single instance first: a second launch must end before any other facility, window, tray
  // icon or shortcut of its own exists.
  builder.plugin(shell::facility::single_instance(handle_second_instance))
      .plugin(shell::facility::opener())
      .plugin(shell::facility::clipboard())
      .plugin(shell::facility::global_shortcut())
      .plugin(shell::facility::autostart())
      .plugin(shell::facility::updater())
      .plugin(shell::facility::process());
  // Before any handler that looks it up can run.
  builder.manage<RecordingState>();
  // No update ends the process in the middle of a dictation.
  builder.manage<shell::ProcessEndGate>(shell::ProcessEndGate{when_no_dictation});
  builder.setup(setup_app).on_window_event(handle_window_event).invoke_handler(invoke_dispatch);
  return builder;
}

int run_on(shell::Platform& platform, std::function<Result<shell::Context>()> make_context) {
  shell::Builder builder = make_builder();
  shell::Context context = shell::create_context_on_large_stack(std::move(make_context));
  Result<std::unique_ptr<shell::App>> app = builder.build(platform, std::move(context));
  if (!app) {
    std::fprintf(stderr, "error while running tellowisp: %s\n", app.error().c_str());
    std::fflush(stderr);
    std::exit(101);
  }
  return (*app)->run();
}

}  // namespace tellowisp
