// The core's desktop glue on the in-memory shell: shortcut handler and registration, setup,
// the tray menu, the settings window, second launches and the GNOME keybinding commands.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/app_hooks.h"
#include "core/gnome_shortcut.h"
#include "core/linux/gnome_keybinding.h"
#include "core/recording.h"
#include "core/second_instance.h"
#include "core/settings_window.h"
#include "core/setup.h"
#include "core/shortcut.h"
#include "core/tray_menu.h"
#include "fake_shell/fake_shell.h"
#include "lock_holder.h"

namespace tellowisp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake::FakeApp;
using fake::FakeAppOptions;
using shell::ShortcutState;
using testing_support::LockHolder;

// Builds a settings.json text in compact form with the given shortcut, mode and shortcut mode;
// every other field is fixed. When the app saves the file itself it writes `"mode": "…"` with a
// space, as the later read checks show.
std::string settings_text(const std::string& shortcut, const std::string& mode,
                          const std::string& shortcut_mode = "toggle") {
  return "{\"shortcut\":\"" + shortcut + "\",\"mode\":\"" + mode +
         "\",\"language\":\"fr\",\"mic_device_id\":null,\"autostart\":true,\"wave_style\":\"bars\","
         "\"shortcut_mode\":\"" + shortcut_mode + "\",\"share_usage\":false,\"usage_prompted\":false}";
}

// Each test gets its own data folder and an app whose overlay page is ready.
class Desktop : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME points at the temporary folder, so the app's settings live at
  // `dir_/tellowisp/settings.json`.
  void SetUp() override {
    char tmpl[] = "/tmp/tellowisp-desktop-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    OVERLAY_READY = true;
  }
  void TearDown() override {
    // The apps go first, so nothing they own still uses the folder when it is removed.
    apps_.clear();
    fs::remove_all(dir_);
  }

  // The app lives until the end of the test.
  FakeApp* make_app(std::vector<std::string> args = {"/usr/bin/tellowisp"}) {
    FakeAppOptions options;
    options.args = std::move(args);
    options.windows = {fake::overlay_window_options()};
    auto app = std::make_unique<FakeApp>(std::move(options));
    app->create_configured_windows();
    app->manage<RecordingState>();
    apps_.push_back(std::move(app));
    return apps_.back().get();
  }

  void write_settings(const std::string& text) {
    fs::create_directories(dir_ / "tellowisp");
    std::ofstream(dir_ / "tellowisp" / "settings.json") << text;
  }
  std::string read_settings() {
    std::ifstream in(dir_ / "tellowisp" / "settings.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static RecordingPhase phase(FakeApp& app) { return recording_state(app).phase(); }

  fs::path dir_;
  std::vector<std::unique_ptr<FakeApp>> apps_;
};

// ---- the shortcut ----------------------------------------------------------------------

TEST_F(Desktop, HandlerTable) {
  // Each case starts from a fresh app and applies its shortcut events in order, checking the phase
  // after each one.
  struct Step {
    ShortcutState state;
    RecordingPhase after;
  };
  struct Case {
    const char* name;
    ShortcutMode mode;
    std::vector<Step> steps;
  };
  using P = RecordingPhase;
  // In toggle mode a press moves Idle to Recording and Recording to Busy, and a release is
  // ignored. In hold mode a release stops only while Recording. In both modes a press while Busy
  // changes nothing.
  const Case cases[] = {
      {"toggle: press starts, release nothing, press stops",
       ShortcutMode::toggle,
       {{ShortcutState::pressed, P::Recording},
        {ShortcutState::released, P::Recording},
        {ShortcutState::pressed, P::Busy},
        {ShortcutState::released, P::Busy}}},
      {"toggle: a press while Busy does nothing",
       ShortcutMode::toggle,
       {{ShortcutState::pressed, P::Recording},
        {ShortcutState::pressed, P::Busy},
        {ShortcutState::pressed, P::Busy}}},
      {"hold: press starts, release stops",
       ShortcutMode::hold,
       {{ShortcutState::pressed, P::Recording}, {ShortcutState::released, P::Busy}}},
      {"hold: a release while Busy or Idle does nothing, a press while Busy neither",
       ShortcutMode::hold,
       {{ShortcutState::released, P::Idle},
        {ShortcutState::pressed, P::Recording},
        {ShortcutState::released, P::Busy},
        {ShortcutState::released, P::Busy},
        {ShortcutState::pressed, P::Busy}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = make_app();
    for (const auto& step : c.steps) {
      handle_shortcut(*app, c.mode, step.state);
      EXPECT_EQ(phase(*app), step.after);
    }
  }
}

TEST_F(Desktop, RegisteringReplacesTheShortcutAndPassesTheFacilitysTextOn) {
  auto app = make_app();
  auto& facility = app->fake_shortcut();
  ASSERT_TRUE(register_shortcut(*app, "Ctrl+Alt+Space", ShortcutMode::hold).has_value());
  ASSERT_TRUE(register_shortcut(*app, "Ctrl+Alt+Space", ShortcutMode::hold).has_value());
  // Each registration first unregisters everything, so registering again replaces the shortcut
  // rather than adding a second one.
  EXPECT_EQ(facility.calls(), (std::vector<std::string>{"unregister_all", "register:Ctrl+Alt+Space",
                                                        "unregister_all", "register:Ctrl+Alt+Space"}));
  // The mode went with the registration: hold, so the release stops.
  facility.press();
  facility.release();
  EXPECT_EQ(phase(*app), RecordingPhase::Busy);

  // The facility's refusal text reaches the caller word for word. Because `unregister_all` ran
  // first, nothing is left registered afterwards.
  facility.reject("Ctrl+Alt+Space", "shortcut \"Ctrl+Alt+Space\" is already taken by another application");
  auto r = register_shortcut(*app, "Ctrl+Alt+Space", ShortcutMode::toggle);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "shortcut \"Ctrl+Alt+Space\" is already taken by another application");
  EXPECT_TRUE(facility.registered().empty());
}

// ---- setup -----------------------------------------------------------------------------

TEST_F(Desktop, SetupWithARefusedShortcutWritesOneLineAndGoesOn) {
  write_settings(settings_text("Ctrl+Alt+Space", "transcribe"));
  auto app = make_app();
  app->fake_shortcut().reject("Ctrl+Alt+Space", "taken");
  testing::internal::CaptureStderr();
  // A refused shortcut does not make setup fail. It writes one line with the facility's text, and
  // setup still builds the tray.
  ASSERT_TRUE(setup_app(*app).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "shortcut register failed: taken\n");
  EXPECT_TRUE(app->fake_tray().has_icon());
  EXPECT_TRUE(app->fake_shortcut().registered().empty());

  // A later "settings-changed" brings a valid one, silently; a refused one again is silent too.
  write_settings(settings_text("Super+F9", "transcribe"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(app->emit("settings-changed", "null").has_value());
  EXPECT_EQ(app->fake_shortcut().registered(), std::vector<std::string>{"Super+F9"});
  write_settings(settings_text("Ctrl+Alt+Space", "transcribe"));
  ASSERT_TRUE(app->emit("settings-changed", "null").has_value());
  // The captured stderr covers both later events: neither a successful registration nor a second
  // refusal writes anything.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(app->fake_shortcut().registered().empty());
}

TEST_F(Desktop, SettingsChangedAppliesTheFileNotThePayloadAndReRegistersEachTime) {
  write_settings(settings_text("Ctrl+Alt+Space", "transcribe"));
  auto app = make_app();
  ASSERT_TRUE(setup_app(*app).has_value());
  write_settings(settings_text("Ctrl+Alt+Space", "translate", "hold"));
  // The payload names Alt+Q, but the file says Ctrl+Alt+Space in translate and hold mode. Setup
  // plus the two events gives three registrations of the file's shortcut.
  ASSERT_TRUE(app->emit("settings-changed", settings_text("Alt+Q", "transcribe")).has_value());
  ASSERT_TRUE(app->emit("settings-changed", settings_text("Alt+Q", "transcribe")).has_value());
  auto calls = app->fake_shortcut().calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "register:Ctrl+Alt+Space"), 3);
  EXPECT_TRUE(app->fake_tray().item("mode_translate")->checked());
  EXPECT_FALSE(app->fake_tray().item("mode_transcribe")->checked());
  // hold mode from the file: press starts, release stops.
  app->fake_shortcut().press();
  app->fake_shortcut().release();
  EXPECT_EQ(phase(*app), RecordingPhase::Busy);
}

TEST_F(Desktop, StartUpSwitches) {
  struct Case {
    std::vector<std::string> args;
    bool settings_window;
    bool toggles;
  };
  // Switches match only their exact spelling, with no case change and no "=value". "--start" is
  // not a start-up switch. The last case shows that the first argument is checked too at a first
  // start.
  const Case cases[] = {
      {{"/usr/bin/tellowisp"}, false, false},
      {{"/usr/bin/tellowisp", "--settings", "--toggle"}, true, true},
      {{"/usr/bin/tellowisp", "--toggle"}, false, true},
      {{"/usr/bin/tellowisp", "--TOGGLE", "--toggle=1", "--Settings"}, false, false},
      {{"/usr/bin/tellowisp", "--start"}, false, false},
      {{"--settings"}, true, false},  // the program path counts at a first start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto app = make_app(c.args);
    ASSERT_TRUE(setup_app(*app).has_value());
    EXPECT_EQ(app->window("settings") != nullptr, c.settings_window);
    // The toggle is timed on the fake clock: nothing happens at 399 ms, and the recording starts
    // at exactly 400 ms.
    app->advance_time(399ms);
    EXPECT_EQ(phase(*app), RecordingPhase::Idle) << "the toggle waits 400 ms";
    app->advance_time(1ms);
    EXPECT_EQ(phase(*app), c.toggles ? RecordingPhase::Recording : RecordingPhase::Idle);
    if (c.toggles) EXPECT_TRUE(app->window("overlay")->visible());
  }
}

TEST_F(Desktop, SetupFailsWhenTheTrayCannotBeBuilt) {
  auto app = make_app();
  app->fake_tray().fail_icon("no tray here");
  auto r = setup_app(*app);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no tray here");
}

TEST_F(Desktop, WithoutATrayHostTheSettingsWindowIsTheWayInAndClosingItQuits) {
  const std::string line =
      "tellowisp: no notification area shows the tray icon; the settings window stands in for it, and "
      "closing that window quits\n";
  // With no host for the tray, both a plain start and a --settings start open the settings window.
  // The overlay and the settings window make two windows, and closing the settings window quits
  // with code 0.
  for (const auto& args : {std::vector<std::string>{"/usr/bin/tellowisp"},
                           std::vector<std::string>{"/usr/bin/tellowisp", "--settings"}}) {
    SCOPED_TRACE(args.back());
    auto app = make_app(args);
    app->fake_tray().set_host(false);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(setup_app(*app).has_value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_TRUE(app->fake_tray().has_icon()) << "built, for a host that may come";
    auto window = app->window("settings");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(app->windows().size(), 2u);
    shell::WindowEvent closing(shell::WindowEventKind::close_requested);
    handle_window_event(*app, *window, closing);
    EXPECT_TRUE(window->destroyed());
    EXPECT_EQ(app->exit_code(), 0);
  }

  // A host that came meanwhile shows the icon: closing the window only closes it.
  auto app = make_app();
  app->fake_tray().set_host(false);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(setup_app(*app).has_value());
  (void)testing::internal::GetCapturedStderr();
  // The host arrives after setup. Closing the window now only destroys it, and the app keeps
  // running with no exit code.
  app->fake_tray().set_host(true);
  shell::WindowEvent closing(shell::WindowEventKind::close_requested);
  handle_window_event(*app, *app->window("settings"), closing);
  EXPECT_EQ(app->window("settings"), nullptr);
  EXPECT_EQ(app->exit_code(), std::nullopt);
}

// ---- the tray --------------------------------------------------------------------------

TEST_F(Desktop, TrayItemsAndTheirMarksFromTheSavedMode) {
  write_settings(settings_text("Ctrl+Alt+Space", "translate"));
  auto app = make_app();
  ASSERT_TRUE(build_tray(*app).has_value());
  auto items = app->fake_tray().items();
  // Five items in order: two check items for the modes, a separator with empty id and text, then
  // settings and quit. The marks follow the mode saved in the file.
  ASSERT_EQ(items.size(), 5u);
  const std::pair<const char*, const char*> expected[] = {
      {"mode_transcribe", "Transcrire"}, {"mode_translate", "Traduire (EN)"}, {"", ""},
      {"open_settings", "Réglages"}, {"quit", "Quitter"}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(items[i]->id(), expected[i].first);
    EXPECT_EQ(items[i]->text(), expected[i].second);
  }
  EXPECT_EQ(items[2]->kind(), shell::MenuItemKind::separator);
  EXPECT_EQ(items[0]->kind(), shell::MenuItemKind::check);
  EXPECT_FALSE(items[0]->checked());
  EXPECT_TRUE(items[1]->checked());
  ASSERT_NE(app->try_state<TrayChecks>(), nullptr);
}

TEST_F(Desktop, ModeClicksSaveMarkAndAnnounce) {
  write_settings(settings_text("Ctrl+Alt+Space", "transcribe"));
  auto app = make_app();
  ASSERT_TRUE(setup_app(*app).has_value());
  auto& tray = app->fake_tray();
  std::size_t registrations = app->fake_shortcut().calls().size();
  // The save runs on a worker; its outcome comes back to the main thread.
  auto click = [&](const std::string& id) {
    ASSERT_TRUE(tray.click(id));
    ASSERT_TRUE(app->wait_for_workers());
    app->drain_main_thread();
  };

  click("mode_translate");
  EXPECT_NE(read_settings().find("\"mode\": \"translate\""), std::string::npos) << read_settings();
  EXPECT_TRUE(tray.item("mode_translate")->checked());
  EXPECT_FALSE(tray.item("mode_transcribe")->checked());
  auto emissions = app->emissions();
  ASSERT_EQ(emissions.size(), 1u);
  EXPECT_EQ(emissions[0].name, "settings-changed");
  // The event has an empty target, and its payload carries the whole settings record, not just the
  // mode.
  EXPECT_EQ(emissions[0].target, "");
  EXPECT_NE(emissions[0].payload.find("\"mode\":\"translate\""), std::string::npos);
  EXPECT_NE(emissions[0].payload.find("\"usage_prompted\""), std::string::npos) << "the whole record";
  // The native listener ran on the main thread: the shortcut was registered again.
  EXPECT_GT(app->fake_shortcut().calls().size(), registrations);

  // Transcrire clicked while already marked: stays marked, saved and announced again.
  click("mode_transcribe");
  click("mode_transcribe");
  EXPECT_TRUE(tray.item("mode_transcribe")->checked());
  EXPECT_FALSE(tray.item("mode_translate")->checked());
  // Three events: one for the translate click and one for each of the two transcribe clicks.
  // Clicking an item that is already marked still saves and announces.
  EXPECT_EQ(app->events_to("").size(), 3u);
  EXPECT_NE(read_settings().find("\"mode\": \"transcribe\""), std::string::npos);
}

// A save that fails is no change: the marks go back to the file's mode and nothing is
// announced, whether the file cannot be written or another program holds its lock. The click
// itself only hands the save to the worker, so the main loop never waits for the lock.
TEST_F(Desktop, AModeThatIsNotSavedIsNotAnnounced) {
  for (const bool locked_elsewhere : {false, true}) {
    SCOPED_TRACE(locked_elsewhere ? "held by another process" : "unwritable");
    fs::remove_all(dir_ / "tellowisp");
    std::optional<LockHolder> holder;
    if (locked_elsewhere) {
      write_settings(settings_text("Ctrl+Alt+Space", "transcribe"));
      // Another holder of the settings lock file makes the save fail without the file itself being
      // unwritable.
      holder.emplace(dir_ / "tellowisp" / ".settings.json.lock");
      ASSERT_TRUE(holder->held());
    } else {
      // A folder where settings.json should be: it reads as the defaults (transcribe) and
      // cannot be written, whoever runs the test.
      fs::create_directories(dir_ / "tellowisp" / "settings.json");
    }
    FakeAppOptions options;
    // Held workers keep the save waiting until `run_held_tasks`, so the time printed covers only
    // the click handing the save off.
    options.workers = fake::WorkerMode::held;
    options.windows = {fake::overlay_window_options()};
    FakeApp app(std::move(options));
    app.create_configured_windows();
    app.manage<RecordingState>();
    ASSERT_TRUE(setup_app(app).has_value());
    // The file's text is only taken in the locked case, where it exists, so it can be compared
    // after the failed save.
    const std::string before = locked_elsewhere ? read_settings() : "";

    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(app.fake_tray().click("mode_translate"));
    std::printf("the click held the main thread %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked)
                    .count());
    EXPECT_TRUE(app.emissions().empty()) << "nothing is announced before the save";
    app.run_held_tasks();
    app.drain_main_thread();
    EXPECT_TRUE(app.fake_tray().item("mode_transcribe")->checked());
    EXPECT_FALSE(app.fake_tray().item("mode_translate")->checked());
    // The streamed payload is only evaluated when the check fails, which is exactly when
    // `emissions()` has a first element.
    EXPECT_TRUE(app.emissions().empty()) << app.emissions()[0].payload;
    if (locked_elsewhere) {
      EXPECT_EQ(read_settings(), before);
    }
  }
}

TEST_F(Desktop, QuitEndsWithCodeZeroEvenWhileRecording) {
  auto app = make_app();
  ASSERT_TRUE(setup_app(*app).has_value());
  toggle_recording(*app);
  // An unknown item id is still a handled click, but it does not end the app.
  ASSERT_TRUE(app->fake_tray().click("something-else"));
  EXPECT_EQ(app->exit_code(), std::nullopt);
  ASSERT_TRUE(app->fake_tray().click("quit"));
  EXPECT_EQ(app->exit_code(), 0);
}

// ---- the settings window ---------------------------------------------------------------

TEST_F(Desktop, SettingsWindowIsBuiltOnceAndDestroyedOnClose) {
  auto app = make_app();
  ASSERT_TRUE(setup_app(*app).has_value());
  ASSERT_TRUE(app->fake_tray().click("open_settings"));
  auto window = app->window("settings");
  ASSERT_NE(window, nullptr);
  // The settings window is built at "/" with a fixed 620 by 720 size, no resizing, no decorations
  // and an opaque background colour.
  const auto& o = window->options();
  EXPECT_EQ(o.url, "/");
  EXPECT_EQ(o.title, "Tellowisp");
  EXPECT_EQ(o.inner_size.width, 620);
  EXPECT_EQ(o.inner_size.height, 720);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.decorations);
  ASSERT_TRUE(o.background_color.has_value());
  EXPECT_EQ(o.background_color->r, 10);
  EXPECT_EQ(o.background_color->g, 13);
  EXPECT_EQ(o.background_color->b, 22);
  EXPECT_EQ(o.background_color->a, 255);

  // Operations are cleared, so only the reopening's steps are compared. Reopening a minimised
  // window unminimises, shows and focuses that same window.
  window->clear_operations();
  ASSERT_TRUE(window->minimize().has_value());
  ASSERT_TRUE(app->fake_tray().click("open_settings"));
  EXPECT_EQ(app->window("settings"), window) << "one window";
  EXPECT_EQ(window->operations(),
            (std::vector<std::string>{"minimize", "unminimize", "show", "set_focus"}));

  shell::WindowEvent closing(shell::WindowEventKind::close_requested);
  handle_window_event(*app, *window, closing);
  // The close request is prevented and the window destroyed instead, so the app forgets it and the
  // next open builds a new one.
  EXPECT_TRUE(closing.close_prevented());
  EXPECT_TRUE(window->destroyed());
  EXPECT_EQ(app->window("settings"), nullptr);
  ASSERT_TRUE(app->fake_tray().click("open_settings"));
  ASSERT_NE(app->window("settings"), nullptr);
  EXPECT_NE(app->window("settings"), window) << "built afresh";

  // The overlay's close request is not ours.
  shell::WindowEvent overlay(shell::WindowEventKind::close_requested);
  // A close request for the overlay, or a focus event for the settings window, is left alone.
  handle_window_event(*app, *app->window("overlay"), overlay);
  EXPECT_FALSE(overlay.close_prevented());
  shell::WindowEvent focused(shell::WindowEventKind::focused);
  handle_window_event(*app, *app->window("settings"), focused);
  EXPECT_FALSE(focused.close_prevented());
  EXPECT_FALSE(app->window("settings")->destroyed());
  EXPECT_FALSE(app->window("overlay")->destroyed());
}

TEST_F(Desktop, AFailedBuildIsWrittenAndTheNextRequestTriesAgain) {
  auto app = make_app();
  app->fail_window_builds("no web view");
  testing::internal::CaptureStderr();
  // A failed build writes one line and remembers no window, so the next open tries again.
  open_settings_window(*app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[settings] window failed: no web view\n");
  app->fail_window_builds(std::nullopt);
  open_settings_window(*app);
  EXPECT_NE(app->window("settings"), nullptr);
}

// ---- second launches -------------------------------------------------------------------

TEST_F(Desktop, SecondLaunchTakesTheFirstRuleThatMatches) {
  using P = RecordingPhase;
  struct Case {
    std::vector<std::string> args;  // after the program path
    P before;
    P after;
    bool settings_window;
  };
  // A present --cancel wins over --settings, and no window opens. Only exact spellings count, so
  // --Toggle, -toggle, toggle and --toggle=1 do nothing. With no switch at all, a running
  // recording goes on.
  const Case cases[] = {
      {{"--toggle"}, P::Idle, P::Recording, false},
      {{"--toggle"}, P::Recording, P::Busy, false},
      {{"--toggle"}, P::Busy, P::Busy, false},
      {{"--start", "--toggle"}, P::Recording, P::Busy, false},
      {{"--stop", "--start"}, P::Recording, P::Busy, false},
      {{"--start", "--stop"}, P::Idle, P::Recording, false},
      {{"--start"}, P::Busy, P::Busy, false},
      {{"--stop"}, P::Idle, P::Idle, false},
      {{"--cancel", "--settings"}, P::Recording, P::Idle, false},
      {{"--cancel"}, P::Busy, P::Idle, false},
      {{"--settings"}, P::Idle, P::Idle, true},
      {{"--Toggle", "-toggle", "toggle", "--toggle=1"}, P::Idle, P::Idle, false},
      {{}, P::Recording, P::Recording, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    auto app = make_app();
    // One toggle gives Recording and a second gives Busy. This sets up each case's starting phase.
    if (c.before != P::Idle) toggle_recording(*app);
    if (c.before == P::Busy) toggle_recording(*app);
    ASSERT_EQ(phase(*app), c.before);
    std::vector<std::string> args{"/usr/bin/tellowisp"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    handle_second_instance(*app, args, "/tmp");
    EXPECT_EQ(phase(*app), c.after);
    EXPECT_EQ(app->window("settings") != nullptr, c.settings_window);
  }
  // The second program's own path is never a switch.
  auto app = make_app();
  // Here the only argument stands in the program path's place, so "--toggle" is skipped and
  // nothing happens.
  handle_second_instance(*app, {"--toggle"}, "/");
  EXPECT_EQ(phase(*app), RecordingPhase::Idle);
  EXPECT_TRUE(has_settings_flag({"a", "--settings"}));
  // `has_settings_flag` looks for the exact "--settings" in every element it is given.
  EXPECT_FALSE(has_settings_flag({"--settings=1", "--SETTINGS"}));
}

// ---- the GNOME keybinding commands (GSettings memory backend) --------------------------

TEST_F(Desktop, GnomeShortcutCommands) {
  // GSettings must use its in-memory backend, so the commands never write the real desktop's
  // keybindings.
  ASSERT_STREQ(g_getenv("GSETTINGS_BACKEND"), "memory");
  auto app = make_app();
  // Removing when nothing is installed succeeds, and the status then reads as none.
  ASSERT_TRUE(remove_gnome_shortcut(*app).has_value());
  EXPECT_EQ(gnome_shortcut_status(*app).value(), std::nullopt);

  ASSERT_TRUE(install_gnome_shortcut(*app, "Ctrl+Alt+Space").has_value());
  EXPECT_EQ(gnome_shortcut_status(*app).value(), std::optional<std::string>{"Ctrl+Alt+Space"});
  GnomeKeybinding kb("Tellowisp");
  // The stored binding is the desktop spelling of the shortcut, while the status reads back the
  // canonical text.
  EXPECT_EQ(kb.binding().value(), std::optional<std::string>{"<Control><Alt>space"});
  std::string command = kb.command().value().value();
  EXPECT_EQ(command, gnome_shortcut_command());
  EXPECT_TRUE(command.ends_with(" --toggle"));
  gint argc = 0;
  gchar** argv = nullptr;
  // The command must split into exactly two arguments: the running executable's path and --toggle.
  ASSERT_TRUE(g_shell_parse_argv(command.c_str(), &argc, &argv, nullptr));
  EXPECT_EQ(argc, 2);
  EXPECT_EQ(fs::path(argv[0]), fs::read_symlink("/proc/self/exe"));
  g_strfreev(argv);

  ASSERT_TRUE(install_gnome_shortcut(*app, "Super+Shift+F9").has_value());
  // Super+Shift+F9 reads back in canonical order as Shift+Super+F9.
  EXPECT_EQ(gnome_shortcut_status(*app).value(), std::optional<std::string>{"Shift+Super+F9"});

  auto bad = install_gnome_shortcut(*app, "Ctrl+Nope");
  ASSERT_FALSE(bad.has_value());
  // A shortcut the parser refuses comes back with a French prefix before the parser's own message.
  EXPECT_EQ(bad.error(), "Raccourci illisible : unknown key \"Nope\" in shortcut \"Ctrl+Nope\"");

  ASSERT_TRUE(remove_gnome_shortcut(*app).has_value());
  EXPECT_EQ(gnome_shortcut_status(*app).value(), std::nullopt);
}

}  // namespace
}  // namespace tellowisp

namespace tellowisp {
namespace {

// Registered apart, with the schema folders pointing at an empty one.
TEST(GnomeKeybindingNoSchema, TheCommandsFailWithTheClearText) {
  fake::FakeApp app;
  // With no schema to be found, installing, removing and asking for the status all fail with the
  // same `kNoGnomeSchema` text.
  for (auto r : {install_gnome_shortcut(app, "Ctrl+Alt+Space"), remove_gnome_shortcut(app)}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kNoGnomeSchema);
  }
  auto status = gnome_shortcut_status(app);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), kNoGnomeSchema);
}

}  // namespace
}  // namespace tellowisp
