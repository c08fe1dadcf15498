#include "core/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/dictation_hold.h"
#include "core/gnome_shortcut.h"
#include "core/recording.h"
#include "fake_shell/fake_shell.h"

namespace tellowisp {
namespace {

using fake::FakeApp;
using fake::FakeAppOptions;
using fake::Reply;
using fake::WorkerMode;

FakeAppOptions held_workers() {
  FakeAppOptions options;
  options.workers = WorkerMode::held;  // no submit_audio body runs unless the test asks
  return options;
}

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() : app(held_workers()) {
    OVERLAY_READY = true;
    app.manage<RecordingState>();
    overlay = app.add_overlay();
  }

  Reply invoke(std::string command, std::string arguments = "{}") {
    return app.invoke_with(invoke_dispatch, std::move(command), std::move(arguments));
  }

  FakeApp app;
  std::shared_ptr<fake::FakeWindow> overlay;
};

TEST_F(CommandsTest, KnowsExactlyTheTwentyFourNames) {
  const std::vector<std::string_view> expected = {
      "get_settings",           "set_settings",
      "has_groq_key",           "set_groq_key",
      "clear_groq_key",         "get_dictionary",
      "set_dictionary",         "get_history",
      "copy_history_entry",     "get_usage",
      "usage_report_preview",   "submit_audio",
      "toggle_dictation",       "cancel_dictation",
      "overlay_ready",          "overlay_log",
      "overlay_scale",          "overlay_layout",
      "self_update_allowed",    "install_gnome_shortcut",
      "remove_gnome_shortcut",  "gnome_shortcut_status",
      "open_keyboard_settings", "stream_audio"};
  std::span<const std::string_view> names = command_names();
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), expected);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 24u);
}

TEST_F(CommandsTest, NearMissesAreNotCommands) {
  const std::vector<std::string> near_misses = {
      "Get_settings", "GET_SETTINGS", "get_settings ", " get_settings", "get_setting",
      "overlay_Ready", "overlay_ready\t", "overlay_read", "", "plugin:app|version",
      "submit_audio\n", "open_keyboard_settingss",
      // A NUL is part of the name, not its end.
      std::string("get_settings\0", 13), std::string("overlay_ready\0x", 15)};
  for (const std::string& name : near_misses) {
    SCOPED_TRACE("`" + name + "`");
    Reply reply = invoke(name);
    EXPECT_FALSE(reply.accepted);
    EXPECT_FALSE(reply.replied);
  }
  EXPECT_EQ(app.spawned(), 0u);
}

struct DecodeCase {
  const char* command;
  const char* arguments;
  bool ok;
  std::string answer;  // the success value, or the failure text
};

// Commands whose bodies are here (or give fixed answers), so the whole answer is known.
TEST_F(CommandsTest, DecodesArgumentsAndAnswers) {
  const std::string deep_settings =
      R"({"settings":)" + std::string(130, '[') + std::string(130, ']') + "}";
  const std::vector<DecodeCase> cases = {
      // An index must be a whole non-negative number; decoding fails before any body runs.
      {"copy_history_entry", R"({"index":-1})", false,
       "invalid args `index` for command `copy_history_entry`: "
       "invalid value: integer `-1`, expected u64"},
      {"copy_history_entry", R"({"index":1.5})", false,
       "invalid args `index` for command `copy_history_entry`: "
       "invalid type: floating point `1.5`, expected u64"},
      {"copy_history_entry", R"({"index":"0"})", false,
       "invalid args `index` for command `copy_history_entry`: "
       "invalid type: string \"0\", expected u64"},
      {"copy_history_entry", R"({"Index":0})", false,
       "command copy_history_entry missing required key index"},
      // dpr is read although never used.
      {"overlay_scale", R"({"dpr":1.25})", true, "null"},
      {"overlay_scale", R"({"dpr":2})", true, "null"},
      {"overlay_scale", R"({"dpr":"1.25"})", false,
       "invalid args `dpr` for command `overlay_scale`: "
       "invalid type: string \"1.25\", expected f64"},
      {"overlay_scale", R"({"dpr":null})", false,
       "invalid args `dpr` for command `overlay_scale`: invalid type: null, expected f64"},
      {"overlay_scale", "{}", false, "command overlay_scale missing required key dpr"},
      // A missing accelerator fails on the key, not with the body's text.
      {"install_gnome_shortcut", "{}", false,
       "command install_gnome_shortcut missing required key accelerator"},
      {"install_gnome_shortcut", R"({"accelerator":false})", false,
       "invalid args `accelerator` for command `install_gnome_shortcut`: "
       "invalid type: boolean `false`, expected a string"},
      {"set_settings", "{}", false, "command set_settings missing required key settings"},
      {"set_dictionary", R"({"dict":{}})", false,
       "command set_dictionary missing required key dictionary"},
      {"set_groq_key", "{}", false, "command set_groq_key missing required key key"},
      // Refused before the credential store is touched.
      {"set_groq_key", R"({"key":" \t "})", false, "La clé est vide."},
      {"overlay_log", R"({"msg":5})", false,
       "invalid args `msg` for command `overlay_log`: invalid type: integer `5`, expected a "
       "string"},
      {"overlay_log", "{}", false, "command overlay_log missing required key msg"},
      {"overlay_layout", "{}", true, "\"native\""},
      {"self_update_allowed", "{}", true, "true"},
      // Members that no argument names are ignored.
      {"overlay_layout", R"({"window":"overlay","extra":[1,2]})", true, "\"native\""},
      {"overlay_scale", R"({"dpr":1,"dpi":96})", true, "null"},
      {"self_update_allowed", R"({"force":true})", true, "true"},
      // audioBase64 is decoded first, then durationMs.
      {"submit_audio", R"({"durationMs":-5})", false,
       "command submit_audio missing required key audioBase64"},
      {"submit_audio", R"({"audioBase64":"UklGRg==","durationMs":-5})", false,
       "invalid args `durationMs` for command `submit_audio`: "
       "invalid value: integer `-5`, expected u64"},
      {"submit_audio", R"({"audioBase64":"UklGRg==","durationMs":2.5})", false,
       "invalid args `durationMs` for command `submit_audio`: "
       "invalid type: floating point `2.5`, expected u64"},
      {"submit_audio", R"({"audioBase64":"UklGRg==","durationMs":"900"})", false,
       "invalid args `durationMs` for command `submit_audio`: "
       "invalid type: string \"900\", expected u64"},
      {"submit_audio", R"({"audioBase64":null})", false,
       "invalid args `audioBase64` for command `submit_audio`: "
       "invalid type: null, expected a string"},
      // Arguments the reader refuses as a whole give the reader's own text.
      {"set_settings", deep_settings.c_str(), false,
       "recursion limit exceeded at line 1 column 139"},
      {"overlay_log", R"({"msg":"\udc00"})", false,
       "lone leading surrogate in hex escape at line 1 column 14"},
      {"submit_audio", R"({"audioBase64":"UklGRg==","x":"\ud800"})", false,
       "unexpected end of hex escape at line 1 column 38"},
      // A streamed recording names its stream whole.
      {"submit_audio", R"({"audioBase64":"UklGRg==","stream":{"recording":"r"}})", false,
       "invalid args `stream` for command `submit_audio`: missing field `blocks`"},
      {"submit_audio", R"({"audioBase64":"UklGRg==","stream":{"recording":"r","blocks":-1}})",
       false,
       "invalid args `stream` for command `submit_audio`: "
       "invalid value: integer `-1`, expected u64"},
      // A block's arguments are read in order: recording, seq, rate, samples.
      {"stream_audio", R"({"seq":0,"rate":16000,"samples":""})", false,
       "command stream_audio missing required key recording"},
      {"stream_audio", R"({"recording":"r","seq":1.5,"rate":16000,"samples":""})", false,
       "invalid args `seq` for command `stream_audio`: "
       "invalid type: floating point `1.5`, expected u64"},
      {"stream_audio", R"({"recording":"r","seq":0,"rate":16000})", false,
       "command stream_audio missing required key samples"},
      // Decoded, then refused by the stream: no dictation records.
      {"stream_audio", R"({"recording":"r","seq":0,"rate":16000,"samples":"AAA="})", false,
       "stream_audio: block 0 refused: no dictation is recording"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.arguments);
    ::testing::internal::CaptureStderr();
    Reply reply = invoke(c.command, c.arguments);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply.accepted);
    ASSERT_TRUE(reply.replied);
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(reply.value, c.answer);
    EXPECT_EQ(logged, "");  // a failed command is reported to the page only
  }
  EXPECT_EQ(app.spawned(), 0u);  // no submit_audio with bad arguments reached the worker pool
}

TEST_F(CommandsTest, OverlayLogWritesItsLine) {
  ::testing::internal::CaptureStderr();
  Reply reply = invoke("overlay_log", R"({"msg":"mic: default device","level":"debug"})");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[overlay] mic: default device\n");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, "null");
}

TEST_F(CommandsTest, OverlayReadyTwiceStaysReady) {
  OVERLAY_READY = false;
  for (int i = 0; i < 2; ++i) {
    Reply reply = invoke("overlay_ready", R"({"again":true})");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, "null");
    EXPECT_TRUE(OVERLAY_READY);
  }
}

TEST_F(CommandsTest, ToggleAndCancelDriveTheRecording) {
  EXPECT_EQ(invoke("toggle_dictation").value, "null");
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Recording);
  ASSERT_TRUE(app.wait_for_emission("start-recording"));
  EXPECT_TRUE(overlay->visible());
  EXPECT_EQ(invoke("toggle_dictation").value, "null");
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Busy);
  EXPECT_EQ(invoke("cancel_dictation").value, "null");
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Idle);
  EXPECT_FALSE(overlay->visible());
  EXPECT_EQ(app.events_to("overlay"),
            (std::vector<std::string>{"start-recording", "stop-recording", "cancel-recording"}));
  // A cancel while Idle still tells the page and hides the overlay.
  app.clear_emissions();
  EXPECT_EQ(invoke("cancel_dictation").value, "null");
  EXPECT_EQ(app.events_to("overlay"), std::vector<std::string>{"cancel-recording"});
}

TEST_F(CommandsTest, SubmitAudioRunsOnTheWorkerPoolWithItsDictation) {
  toggle_recording(app);
  ASSERT_TRUE(app.wait_for_emission("start-recording"));
  toggle_recording(app);
  const std::size_t spawned = app.spawned();  // the start's key read among them
  Reply reply = app.invoke_with(invoke_dispatch, "submit_audio",
                                R"({"audioBase64":"UklGRg==","durationMs":null})", "overlay",
                                std::chrono::milliseconds(0));
  EXPECT_TRUE(reply.accepted);
  EXPECT_FALSE(reply.replied);  // answered by the task, not in place
  EXPECT_EQ(app.spawned(), spawned + 1);
}

struct SubmitCase {
  const char* arguments;
  std::optional<std::uint64_t> duration;
};

TEST_F(CommandsTest, SubmitAudioArguments) {
  const std::vector<SubmitCase> cases = {
      {R"({"audioBase64":"UklGRg=="})", std::nullopt},
      {R"({"audioBase64":"UklGRg==","durationMs":null})", std::nullopt},
      {R"({"audioBase64":"UklGRg==","durationMs":0})", 0},
      {R"({"audioBase64":"UklGRg==","durationMs":18446744073709551615})", 18446744073709551615ull},
      {R"({"durationMs":1200,"audioBase64":"UklGRg==","mime":"audio/wav"})", 1200},
  };
  toggle_recording(app);
  toggle_recording(app);
  for (const SubmitCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    shell::Invocation call(app, "submit_audio", c.arguments, "overlay", [](auto) {});
    Result<SubmitAudio> request = decode_submit_audio(call);
    ASSERT_TRUE(request.has_value()) << request.error();
    EXPECT_EQ(request->audio_base64, "UklGRg==");
    EXPECT_EQ(request->duration_ms, c.duration);
    EXPECT_EQ(request->dictation, 1u);
  }
}

// A submission that comes late, after an outside cancel and a new start, belongs to the
// stopped recording: its failure leaves the new one recording, and tells its page nothing.
TEST_F(CommandsTest, ALateSubmissionLeavesANewerRecordingAlone) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  ::setenv("GROQ_API_KEY", "gsk_test_key", 1);
  toggle_recording(app);
  toggle_recording(app);  // dictation 1 stops; its audio is on its way
  abort_dictation(app);   // "--cancel"
  toggle_recording(app);  // dictation 2 records
  app.clear_emissions();
  Reply reply = app.invoke_with(invoke_dispatch, "submit_audio", R"({"audioBase64":"abc"})",
                                "overlay", std::chrono::milliseconds(0));
  ASSERT_TRUE(reply.accepted);
  EXPECT_EQ(app.run_held_tasks(), 1u);  // the submission (its key read has a thread of its own)
  ::unsetenv("GROQ_API_KEY");
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Recording);
  EXPECT_TRUE(overlay->visible());
  EXPECT_TRUE(app.events_to("overlay").empty());
}

// A submission still waiting for a worker after the user cancelled holds the process end (an
// update's restart) like one under way: its words would be lost with the process.
TEST_F(CommandsTest, ASubmissionWaitingForAWorkerHoldsTheProcessEnd) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  ::setenv("GROQ_API_KEY", "gsk_test_key", 1);
  toggle_recording(app);
  toggle_recording(app);
  abort_dictation(app);
  ASSERT_TRUE(no_dictation_under_way(app));
  Reply reply = app.invoke_with(invoke_dispatch, "submit_audio", R"({"audioBase64":"abc"})",
                                "overlay", std::chrono::milliseconds(0));
  ASSERT_TRUE(reply.accepted);
  EXPECT_FALSE(no_dictation_under_way(app)) << "queued for a worker";
  EXPECT_EQ(app.run_held_tasks(), 1u);
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !no_dictation_under_way(app) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::unsetenv("GROQ_API_KEY");
  EXPECT_TRUE(no_dictation_under_way(app)) << "answered, the hold is let go";
}

// A body that throws still gets one answer, a failure that says what happened; a start
// that threw leaves the phase Idle, and the next toggle records.
TEST_F(CommandsTest, ABodyThatThrowsIsAnsweredOnceAndTheDictationIsIdle) {
  overlay->on_operation([](std::string_view operation) {
    if (operation == "show") throw std::runtime_error("the display went away");
  });
  std::vector<Result<shell::JsonText>> answers;
  shell::Invocation call(app, "toggle_dictation", "{}", "overlay",
                         [&](Result<shell::JsonText> r) { answers.push_back(std::move(r)); });
  EXPECT_TRUE(invoke_dispatch(call));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_FALSE(answers[0].has_value());
  EXPECT_EQ(answers[0].error(), "toggle_dictation failed: the display went away");
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Idle);

  overlay->on_operation(nullptr);
  EXPECT_EQ(invoke("toggle_dictation").value, "null");
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Recording);
  EXPECT_EQ(app.events_to("overlay"), std::vector<std::string>{"start-recording"});
}

TEST_F(CommandsTest, GnomeShortcutUnavailableText) {
  for (std::string_view accelerator : {"Ctrl+Alt+Space", "", "nonsense"}) {
    Result<void> result = gnome_shortcut_unavailable(accelerator);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Le raccourci système GNOME n'est disponible que sous Linux.");
  }
}

}  // namespace
}  // namespace tellowisp
