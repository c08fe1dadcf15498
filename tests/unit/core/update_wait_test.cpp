// An update never ends a dictation: the package is installed when it arrives, but the restart
// waits until no dictation is under way (recording, transcribing, pasting), and a dictation
// begun while it waits is waited for too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "core/app_run.h"
#include "core/dictation_hold.h"
#include "core/recording.h"
#include "core/recording_state.h"
#include "core/submit_audio.h"
#include "dictation_audio.h"
#include "fake_shell/fake_shell.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records/history.h"
#include "shell/updater/signature.h"
#include "shell/updater/updater.h"
#include "stand_in_server.h"

namespace tellowisp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using stand_in::Answer;
using stand_in::Request;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Opened once by the test; whoever waits on it holds their step until then.
class Release {
 public:
  // Only the first call flips `opened_` and fulfils the promise, because a second `set_value`
  // would throw. TearDown opens both releases again after most tests have already opened them.
  void open() {
    if (!opened_.exchange(true)) promise_.set_value();
  }
  // Waiting goes through a `shared_future`, so several threads can block here at once and all wake
  // on the same `open()`. These threads are the speech server's handler and the keyboard
  // factories.
  void wait() const { future_.wait(); }

 private:
  std::atomic<bool> opened_{false};
  std::promise<void> promise_;
  // This is built from `promise_`, which is declared just above and so is constructed first.
  // Members start in declaration order, so swapping the two fields would call `get_future` on a
  // promise that does not exist yet.
  std::shared_future<void> future_ = promise_.get_future().share();
};

// The program's builder (its RecordingState and its process-end gate) on the fake shell, a
// speech service whose answers wait for `speech_release`, a keyboard that waits for
// `keys_release`, and an update server that publishes a newer signed package.
class UpdateWait : public ::testing::Test {
 protected:
  void SetUp() override {
    home = dictation_test_home("tellowisp-update-wait-", speech.url("/openai/v1"));
    target = home / "installed-tellowisp";
    // The target starts with other bytes, so `update_arrives` can tell that the package really
    // replaced it.
    std::ofstream(target) << "old program";
    ::setenv("TELLOWISP_UPDATE_URL", updates.url("/tellowisp-updates/latest.json").c_str(), 1);
    ::setenv("TELLOWISP_UPDATE_PUBKEY", shell::update::public_key_setting(maker).c_str(), 1);
    ::setenv("TELLOWISP_UPDATE_TARGET", target.c_str(), 1);
    OVERLAY_READY = true;
    shell::Context context;
    // The program claims 0.2.2 while the update server publishes 9.9.9, so the check always finds
    // a newer version.
    context.config.package.version = "0.2.2";
    app.emplace(make_builder().plan(), std::move(context), fake::FakeAppOptions{});
    app->add_overlay()->set_monitor(shell::Monitor{{0, 0}, {1920, 1080}, 1.0});
    // The updater is made from the fully built app, after the environment variables above are set.
    updater = shell::update::make_self_updater(*app);
  }
  // Both releases open first, so a speech answer or paste still blocked on them can return.
  // Otherwise resetting the app would wait on tasks that never end.
  void TearDown() override {
    speech_release.open();
    keys_release.open();
    // The updater, built from `*app`, is dropped before the app.
    updater.reset();
    app.reset();  // its last tasks end before the folder goes
    for (const char* name : {"TELLOWISP_UPDATE_URL", "TELLOWISP_UPDATE_PUBKEY",
                             "TELLOWISP_UPDATE_TARGET", "GROQ_API_KEY"})
      ::unsetenv(name);
    ::setenv("TELLOWISP_SPEECH_URL", "http://127.0.0.1:9/openai/v1", 1);  // as the suite sets it
    fs::remove_all(home);
  }

  // Runs `updater->handle` through the fake app's invoke path as the overlay window would, with a
  // 10 s limit. The Reply says whether an answer came (`replied`) and whether it succeeded (`ok`).
  fake::Reply call_updater(std::string command, shell::JsonText arguments = "{}") {
    return app->invoke_with([this](const shell::Invocation& c) { return updater->handle(c); },
                            std::move(command), std::move(arguments), "overlay", 10s);
  }
  // The overlay page's silent update, up to its download_and_install answer.
  void update_arrives() {
    // The check answers with a JSON object whose "rid" names the found update. That value is
    // rewritten compactly into the install arguments; for example, a rid of 3 gives {"rid":3}.
    const fake::Reply found = call_updater("plugin:updater|check");
    ASSERT_TRUE(found.ok) << found.value;
    auto handle = json::parse(found.value);
  ASSERT_TRUE(handle && handle->find("rid")) << found.value;
  const std::string rid = json::write_compact(*handle->find("rid"));
    const fake::Reply installed =
        call_updater("plugin:updater|download_and_install", R"({"rid":)" + rid + "}");
    // Both must hold: an answer came within the time limit, and it was a success.
    ASSERT_TRUE(installed.replied && installed.ok) << installed.value;
    ASSERT_EQ(read_file(target), package) << "the package is put in place when it arrives";
  }
  // A few turns of the main loop, with time passing as the gate looks again.
  void turn_main_loop() {
    // Four rounds of draining the main thread and then moving fake time by one poll interval give
    // the gate four chances to look again. The final drain runs whatever the last advance
    // scheduled.
    for (int i = 0; i < 4; ++i) {
      app->drain_main_thread();
      app->advance_time(kDictationEndPoll);
    }
    app->drain_main_thread();
  }
  int restarts() { return app->fake_process().restarts(); }
  // The answer reaches the page a moment before the submission lets go of the process.
  void answered_and_let_go() {
    // Polls real time for up to 10 s until the app reports no dictation under way. On timeout it
    // returns quietly, and the `restarts()` check that follows reports the failure instead.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !no_dictation_under_way(*app) && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(1ms);
  }
  bool wait_for_posts(std::size_t count) {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(2ms)) {
      const auto requests = speech.requests();
      if (static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](const Request& r) {
            return r.method == "POST";
          })) >= count)
        return true;
    }
    return false;
  }

  void start_recording() {
    // Emissions are cleared first, so `wait_for_emission` can only be satisfied by the
    // "start-recording" that this toggle causes.
    app->clear_emissions();
    toggle_recording(*app);
    ASSERT_TRUE(app->wait_for_emission("start-recording"));
  }
  // Stops the recording and submits its audio as the page does; the answer arrives later.
  std::shared_future<Result<void>> stop_and_submit() {
    // The second toggle stops the recording. The stopped dictation must be read from the recording
    // state right after it, for the request below.
    toggle_recording(*app);
    // The promise lives on the heap behind a `shared_ptr`, so the spawned task and its completion
    // callback keep it alive after this function has returned the future.
    auto done = std::make_shared<std::promise<Result<void>>>();
    const SubmitAudio request{wav_base64(32044), {}, recording_state(*app).stopped_dictation()};
    // Each keyboard the paste asks for first blocks on `keys_release`. The clipboard can be
    // filled, but no key is typed until the test opens the release.
    KeyboardFactory keyboard = [this, make = recording_keyboard(keys)] {
      keys_release.wait();
      return make();
    };
    // `submit_audio_body` runs on a task spawned by the app, so the test thread stays free to
    // drive the main loop while transcription and paste are held.
    app->spawn([this, request, keyboard, done] {
      submit_audio_body(*app, request, keyboard,
                        [done](Result<void> r) { done->set_value(std::move(r)); });
    });
    return done->get_future().share();
  }

  // A fresh key pair for each test. The public half goes into TELLOWISP_UPDATE_PUBKEY, and the
  // private half signs the package the server publishes.
  shell::update::KeyPair maker = shell::update::generate_key_pair();
  std::string package = "#!/bin/sh\necho tellowisp 9.9.9\n";
  // "/pkg" serves the package bytes. Every other target gets the manifest: version 9.9.9, a
  // linux-x86_64 entry whose url points back at "/pkg", and a base64 signature over those same
  // bytes.
  stand_in::Server updates{[this](const Request& r) {
    if (r.target == "/pkg") return Answer{.body = package};
    const std::string file = shell::update::sign_package(
        maker, bytes(package), "timestamp:1 file:tellowisp version:9.9.9");
    const std::string signature = shell::update::base64_encode(bytes(file));
    return Answer{.body = R"({"version":"9.9.9","platforms":{"linux-x86_64":{"url":")" +
                          updates.url("/pkg") + R"(","signature":")" + signature + R"("}}})"};
  }};
  Release speech_release, keys_release;
  // HEAD requests are refused at once. Any other request blocks until `speech_release` opens,
  // which keeps the dictation in its transcribing step for as long as the test needs.
  stand_in::Server speech{[this](const Request& r) {
    if (r.method == "HEAD") return Answer{.status = 404, .reason = "Not Found"};
    speech_release.wait();
    return Answer{.body = R"({"text":"une dictée entière"})"};
  }};
  // Records every key the recording keyboard submits, so the paste's key presses can be counted.
  std::shared_ptr<clavonel::testing::Journal> keys = std::make_shared<clavonel::testing::Journal>();
  fs::path home, target;
  std::optional<fake::FakeApp> app;
  std::unique_ptr<shell::Updater> updater;
};

// The step of the dictation during which the update arrives in the parameterised test.
enum class Step { recording, transcribing, pasting };

class UpdateArrivesWhile : public UpdateWait, public ::testing::WithParamInterface<Step> {};

// Whichever step the update lands in, no restart may happen at any later point until the dictation
// has been pasted, saved to history and let go. After that, exactly one restart must happen.
TEST_P(UpdateArrivesWhile, TheRestartWaitsUntilTheDictationIsPastedAndRecorded) {
  const Step arrives_while = GetParam();
  start_recording();
  if (arrives_while == Step::recording) update_arrives();
  turn_main_loop();
  EXPECT_EQ(restarts(), 0) << "the restart ended a recording";

  auto answer = stop_and_submit();
  ASSERT_TRUE(wait_for_posts(1));
  if (arrives_while == Step::transcribing) update_arrives();
  turn_main_loop();
  EXPECT_EQ(restarts(), 0) << "the restart ended a transcription";

  speech_release.open();
  ASSERT_TRUE(app->wait_for_emission("transcription-done"));
  // The recording phase is already Idle while the paste is still held. This shows the gate must
  // watch more than RecordingPhase.
  EXPECT_EQ(recording_state(*app).phase(), RecordingPhase::Idle);
  if (arrives_while == Step::pasting) update_arrives();
  turn_main_loop();
  EXPECT_EQ(restarts(), 0) << "the restart ended a paste";

  keys_release.open();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(answer.get()) << answer.get().error();
  EXPECT_EQ(app->fake_clipboard().text(), "une dictée entière");
  // A paste is three key submissions: Ctrl down, V, Ctrl up.
  EXPECT_EQ(keys->submissions.size(), 3u) << "Ctrl down, V, Ctrl up";
  EXPECT_EQ(load_history().size(), 1u);
  answered_and_let_go();
  turn_main_loop();
  EXPECT_EQ(restarts(), 1) << "the new version runs once the dictation is over";
}

// The name generator turns each Step into a readable test name. The empty string after the switch
// is reached only for a value outside the enum.
INSTANTIATE_TEST_SUITE_P(Steps, UpdateArrivesWhile,
                         ::testing::Values(Step::recording, Step::transcribing, Step::pasting),
                         [](const auto& info) {
                           switch (info.param) {
                             case Step::recording: return std::string("Recording");
                             case Step::transcribing: return std::string("Transcribing");
                             case Step::pasting: return std::string("Pasting");
                           }
                           return std::string();
                         });

TEST_F(UpdateWait, AStartTakenWhileTheRestartWaitsIsWaitedForToo) {
  start_recording();
  // The update arrives during the first recording, so the restart is already pending when the
  // second dictation begins.
  update_arrives();
  auto first = stop_and_submit();
  // Both releases open early, so the first dictation and the later second one finish without
  // holding.
  speech_release.open();
  keys_release.open();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(first.get());

  // Before the gate looks again, the user starts another dictation: it is taken.
  start_recording();
  EXPECT_EQ(recording_state(*app).phase(), RecordingPhase::Recording);
  EXPECT_TRUE(app->window("overlay")->visible());
  turn_main_loop();
  // The second recording, started before the gate looked again, keeps the restart back.
  EXPECT_EQ(restarts(), 0);

  auto second = stop_and_submit();
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(second.get());
  // Two history entries show that both dictations completed before the new version ran.
  EXPECT_EQ(load_history().size(), 2u);
  answered_and_let_go();
  turn_main_loop();
  EXPECT_EQ(restarts(), 1);
}

TEST_F(UpdateWait, WithNoDictationTheRestartComesAtTheMainLoopsNextTurn) {
  // With nothing under way, the restart is still not made inside the install's answer; it is made
  // at the next drain of the main thread.
  update_arrives();
  EXPECT_EQ(restarts(), 0) << "not inside the updater's completion";
  app->drain_main_thread();
  EXPECT_EQ(restarts(), 1);
}

// A paste outside a submission (it holds the process by itself) and a cancelled recording.
TEST_F(UpdateWait, APasteOnItsOwnHoldsTheEndAndACancelReleasesIt) {
  // `paste_text` runs on its own thread, and its keyboard blocks on `keys_release`. The paste
  // therefore holds the process until the test opens the release.
  bool ended = false;
  auto pasting = std::async(std::launch::async, [this] {
    return paste_text(*app, "collé", [this, make = recording_keyboard(keys)] {
      keys_release.wait();
      return make();
    });
  });
  // The clipboard holding the text shows that the paste has begun and holds the process, before
  // the gate is asked.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       app->fake_clipboard().text() != "collé" && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  // The callback is only queued; it runs from the main loop once nothing is under way.
  when_no_dictation(*app, [&] { ended = true; });
  EXPECT_FALSE(ended) << "never inside the call";
  turn_main_loop();
  EXPECT_FALSE(ended);
  keys_release.open();
  ASSERT_TRUE(pasting.get());
  answered_and_let_go();
  turn_main_loop();
  EXPECT_TRUE(ended);

  ended = false;
  start_recording();
  when_no_dictation(*app, [&] { ended = true; });
  turn_main_loop();
  EXPECT_FALSE(ended);
  // Cancelling the recording is enough to let the queued callback run on the next turns.
  abort_dictation(*app);
  turn_main_loop();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace tellowisp
