/*
 * Registers the program's single global shortcut and turns its presses and releases into recording
 * requests. The callback holds the mode by value, so a mode change needs a new registration.
 */
#include "core/shortcut.h"

#include "core/recording.h"
#include "core/road_trace.h"
#include "shell/app.h"

namespace tellowisp {

Result<void> register_shortcut(shell::App& app, std::string_view accelerator, ShortcutMode mode) {
  shell::GlobalShortcut* facility = app.global_shortcut();
  if (!facility) return fail("the global shortcut is not registered");
  // One shortcut at a time; a failure here changes nothing that matters.
  (void)facility->unregister_all();
  return facility->register_shortcut(
      accelerator, [&app, mode](shell::ShortcutState state) { handle_shortcut(app, mode, state); });
}

void handle_shortcut(shell::App& app, ShortcutMode mode, shell::ShortcutState state) {
  const bool pressed = state == shell::ShortcutState::pressed;
  if (pressed) road_mark("shortcut");
  if (mode == ShortcutMode::hold) {
    // A press asks for a start and a release for a stop; each is ignored outside its phase.
    request_start_stop(app, /*stop=*/!pressed);
  } else if (pressed) {
    toggle_recording(app);
  }
}

}  // namespace tellowisp
