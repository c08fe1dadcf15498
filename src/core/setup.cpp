#include "core/setup.h"

#include <algorithm>
#include <cstdio>

#include "core/app_hooks.h"
#include "core/recording.h"
#include "core/settings_window.h"
#include "core/shortcut.h"
#include "core/tray_menu.h"
#include "core/usage_reporting.h"
#include "records/settings.h"
#include "shell/app.h"

namespace tellowisp {

namespace {

bool has_arg(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

}  // namespace

Result<void> setup_app(shell::App& app) {
  // 60 s after start-up what is due is sent; never awaited.
  schedule_startup_report(app);

  Settings settings = load_settings();
  if (Result<void> r = register_shortcut(app, settings.shortcut, settings.shortcut_mode); !r) {
    std::fprintf(stderr, "shortcut register failed: %s\n", r.error().c_str());
    std::fflush(stderr);
  }

  if (Result<void> tray = build_tray(app); !tray) return tray;
  // Nothing shows the icon (a desktop without a notification area): the settings window is
  // the way in, where the key goes and whose closing quits. The icon still comes if a host
  // does.
  const bool no_way_in = !tray_icon_shown(app);
  if (no_way_in) {
    std::fprintf(stderr,
                 "tellowisp: no notification area shows the tray icon; the settings window stands in "
                 "for it, and closing that window quits\n");
    std::fflush(stderr);
  }

  // Whole arguments only, the program path included; case counts.
  const std::vector<std::string>& args = app.args();
  if (no_way_in || has_arg(args, "--settings")) open_settings_window(app);
  // A main-loop timer: the toggle then runs where every other start does, and whatever it
  // throws is logged there.
  if (has_arg(args, "--toggle"))
    app.run_after(startup_toggle_delay, [&app] { toggle_recording(app); });

  app.listen("settings-changed",
             [&app](const shell::Event& event) { reapply_shortcut(app, event); });
  return {};
}

void reapply_shortcut(shell::App& app, const shell::Event&) {
  Settings settings = load_settings();
  (void)register_shortcut(app, settings.shortcut, settings.shortcut_mode);
  sync_tray_checks(app);
}

}  // namespace tellowisp
