/*
 * Acts on the arguments a second launch of the program hands over, with one action per launch in
 * fixed priority: --toggle, then --start or --stop, then --cancel, then --settings. Any other
 * argument is ignored.
 */
#include "core/second_instance.h"

#include <algorithm>

#include "core/app_hooks.h"
#include "core/recording.h"
#include "core/settings_window.h"
#include "shell/app.h"

namespace tellowisp {

bool has_settings_flag(std::vector<std::string> args) {
  return std::find(args.begin(), args.end(), "--settings") != args.end();
}

void handle_second_instance(shell::App& app, std::vector<std::string> args, std::string) {
  // The second program's own path never counts as a switch.
  if (!args.empty()) args.erase(args.begin());
  auto has = [&args](std::string_view s) { return std::find(args.begin(), args.end(), s) != args.end(); };

  if (has("--toggle")) {
    toggle_recording(app);
    return;
  }
  // Whichever of --stop and --start comes first in the list decides, so "--start --stop" starts.
  for (const std::string& arg : args) {
    if (arg == "--stop" || arg == "--start") {
      request_start_stop(app, /*stop=*/arg == "--stop");
      return;
    }
  }
  if (has("--cancel")) {
    abort_dictation(app);
    return;
  }
  if (has_settings_flag(std::move(args))) open_settings_window(app);
}

}  // namespace tellowisp
