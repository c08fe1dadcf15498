#include "core/tray_menu.h"

#include <iostream>
#include <string>

#include "core/commands.h"
#include "core/settings_window.h"
#include "records/settings.h"
#include "shell/app.h"
#include "shell/guarded.h"

namespace tellowisp {

Result<void> build_tray(shell::App& app) {
  shell::Tray* tray = app.tray();
  if (!tray) return fail("the tray is not available");
  Settings settings = load_settings();
  const bool translate = settings.mode == DictationMode::translate;

  auto transcribe = tray->create_check_item("mode_transcribe", "Transcrire", !translate);
  if (!transcribe) return fail(transcribe.error());
  auto translate_item = tray->create_check_item("mode_translate", "Traduire (EN)", translate);
  if (!translate_item) return fail(translate_item.error());
  auto separator = tray->create_separator();
  if (!separator) return fail(separator.error());
  auto settings_item = tray->create_item("open_settings", "Réglages");
  if (!settings_item) return fail(settings_item.error());
  auto quit = tray->create_item("quit", "Quitter");
  if (!quit) return fail(quit.error());

  auto menu = tray->create_menu({*transcribe, *translate_item, *separator, *settings_item, *quit});
  if (!menu) return fail(menu.error());
  app.manage<TrayChecks>(TrayChecks{*transcribe, *translate_item});
  return tray->build_icon(
      *menu, [&app](const std::string& id) { on_tray_menu_event(app, id); },
      app.config().default_window_icon);
}

void on_tray_menu_event(shell::App& app, const std::string& id) {
  if (id == "quit") {
    app.exit(0);
  } else if (id == "open_settings") {
    open_settings_window(app);
  } else if (id == "mode_translate") {
    set_translate_mode(app, true);
  } else if (id == "mode_transcribe") {
    set_translate_mode(app, false);
  }
}

namespace {

void set_marks(shell::App& app, bool translate) {
  if (TrayChecks* checks = app.try_state<TrayChecks>()) {
    (void)checks->transcribe->set_checked(!translate);
    (void)checks->translate->set_checked(translate);
  }
}

}  // namespace

void set_translate_mode(shell::App& app, bool translate) {
  // Both marks at once, whatever the menu did to the one clicked; the save comes after.
  set_marks(app, translate);
  // The file work on the worker, in order with the page's saves: another process may hold the
  // settings' lock for seconds, and the main loop must not wait for it.
  in_record_order(app, [&app, translate] {
    Settings settings;
    bool was_translate = false;
    Result<void> saved;
    try {
      settings = load_settings();
      was_translate = settings.mode == DictationMode::translate;
      settings.mode = translate ? DictationMode::translate : DictationMode::transcribe;
      saved = save_settings(settings);
    } catch (...) {
      saved = fail(std::string(shell::current_exception_text()));
    }
    app.run_on_main_thread([&app, translate, was_translate, settings = std::move(settings),
                            saved = std::move(saved)] {
      if (!saved) {
        // Nothing changed: the marks go back to the mode the file still holds, and nothing is
        // announced.
        std::cerr << "[tray] mode not saved: " << saved.error() << std::endl;
        set_marks(app, was_translate);
        return;
      }
      set_marks(app, translate);
      // Its native listener re-reads settings.json before this returns.
      (void)app.emit("settings-changed", settings_json(settings));
    });
  });
}

bool tray_icon_shown(shell::App& app) {
  shell::Tray* tray = app.tray();
  return tray && app.try_state<TrayChecks>() && tray->has_host();
}

void sync_tray_checks(shell::App& app) {
  TrayChecks* checks = app.try_state<TrayChecks>();
  if (!checks) return;
  const bool translate = load_settings().mode == DictationMode::translate;
  (void)checks->transcribe->set_checked(!translate);
  (void)checks->translate->set_checked(translate);
}

}  // namespace tellowisp
