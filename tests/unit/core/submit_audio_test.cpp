/*
 * Tests `submit_audio_body`, which takes a base64 recording, reads the API key at submission and
 * sends the audio to the loopback server. It then corrects the text with the dictionary, saves
 * history and usage, tells the settings and overlay windows, and pastes through the clipboard and
 * keystrokes. `SetUp` toggles recording twice so each test starts from a Busy dictation, and
 * `submit` waits up to 30 s for the single answer. The keystroke journal and `SnapshotBackend`
 * record what had happened by the time the paste's first key went out. A forked process holding
 * the records' lock files shows that saves waiting on those locks do not hold up the paste. The
 * remaining cases cover failures, key and keyring timing, a late end after a cancel, a throwing
 * listener, Opus encoding and `wav_duration_ms`.
 */
#include "core/submit_audio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "clavonel/recording_backend.h"
#include "core/recording.h"
#include "core/recording_state.h"
#include "dictation_audio.h"
#include "fake_credential_store.h"
#include "fake_shell/fake_shell.h"
#include "loopback_http.h"
#include "records/dictionary.h"
#include "records/history.h"
#include "records/record_file.h"
#include "records/usage.h"
#include "records/utc_date.h"

namespace tellowisp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_http::Reply;
using testing_http::Server;

class SubmitAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds a per-test home whose speech URL is this fixture's server; `TearDown` removes it.
    home = dictation_test_home("tellowisp-submit-", server.url() + "/openai/v1");
    OVERLAY_READY = true;
    app.manage<RecordingState>();
    overlay = app.add_overlay();
    overlay->set_monitor(shell::Monitor{{0, 0}, {1920, 1080}, 1.0});
    // The first toggle starts a recording, confirmed by its emission; the second ends it, leaving
    // the dictation Busy for the test to submit.
    toggle_recording(app);  // Recording
    ASSERT_TRUE(app.wait_for_emission("start-recording"));
    toggle_recording(app);  // Busy
    // Dropping the setup's emissions means each test sees only the events its own submission
    // caused.
    app.clear_emissions();
  }
  void TearDown() override {
    ::setenv("TELLOWISP_SPEECH_URL", "http://127.0.0.1:9/openai/v1", 1);  // as the suite sets it
    ::unsetenv("GROQ_API_KEY");
    fs::remove_all(home);
  }

  SubmitAudio request(std::string audio, std::optional<std::uint64_t> duration = {}) {
    // Ties the submission to the dictation that is current now;
    // `ALateEndAfterACancelLeavesTheNewRecordingAlone` relies on this being taken before a cancel.
    return SubmitAudio{std::move(audio), duration, recording_state(app).dictation()};
  }
  // The dictation's end, waited for: the answer comes from the network's completion or the
  // paste's thread.
  Result<void> submit(const SubmitAudio& r) {
    // The promise and the counter are shared with the callback, so a late answer after a timeout
    // still touches live objects.
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto answers = this->answers = std::make_shared<std::atomic<int>>(0);
    submit_audio_body(app, r, keyboard(), [done, answers](Result<void> result) {
      // Only the first answer sets the promise, since a second `set_value` would throw; later
      // answers only raise the count that tests read through `answers`.
      if (++*answers == 1) done->set_value(std::move(result));
    });
    auto answer = done->get_future();
    // A dictation that never answers fails the test with "no answer" after 30 s, instead of
    // hanging.
    if (answer.wait_for(30s) != std::future_status::ready) return fail("no answer");
    return answer.get();
  }
  KeyboardFactory keyboard() {
    // Each keyboard the code under test creates writes its keystrokes to the shared `keys`
    // journal.
    return [this]() -> std::expected<clavonel::Clavonel, clavonel::KeyboardCreateError> {
      return clavonel::Clavonel::with_backend(
          std::make_unique<clavonel::testing::RecordingBackend>(keys),
          clavonel::KeyboardSettings{});
    };
  }
  std::vector<std::string> overlay_events() { return app.events_to("overlay"); }
  // Returns the payload of the last emission with this name, or an empty string if none was sent.
  std::string last_payload(std::string_view name) {
    std::string payload;
    for (const auto& e : app.emissions())
      if (e.name == name) payload = e.payload;
    return payload;
  }

  fs::path home;
  Server server;
  fake::FakeApp app;
  std::shared_ptr<fake::FakeWindow> overlay;
  std::shared_ptr<clavonel::testing::Journal> keys = std::make_shared<clavonel::testing::Journal>();
  // Replaced on each `submit`, so it counts only the answers to the latest submission.
  std::shared_ptr<std::atomic<int>> answers;  // how often the last submission was answered
};

TEST_F(SubmitAudioTest, ADictationIsCorrectedRecordedCountedAnnouncedAndPasted) {
  Dictionary d;
  d.corrections.push_back({"tele wisp", "Tellowisp"});
  ASSERT_TRUE(save_dictionary(d));
  // The reply's words must match the dictionary entry "tele wisp" after trimming, and become
  // "j'aime Tellowisp".
  server.push({.body = R"({"text":" j'aime tele wisp "})"});

  ASSERT_TRUE(submit(request(wav_base64(32044))));

  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Idle);
  EXPECT_FALSE(overlay->visible());
  EXPECT_EQ(overlay_events(), (std::vector<std::string>{"transcription-done"}));
  EXPECT_EQ(last_payload("transcription-done"), R"("j'aime Tellowisp")");
  EXPECT_EQ(app.events_to("settings"),
            (std::vector<std::string>{"history-changed", "usage-changed"}));
  EXPECT_EQ(app.fake_clipboard().text(), "j'aime Tellowisp");
  // Three keystroke submissions are recorded for a paste that succeeds.
  EXPECT_EQ(keys->submissions.size(), 3u);

  auto history = load_history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].text, "j'aime Tellowisp");
  // wav_base64(32044) carries 32000 data bytes, which the header's rate turns into 1000 ms.
  EXPECT_EQ(history[0].duration_ms, 1000u);  // from the WAV header
  auto summary = month_summary();
  EXPECT_EQ(summary.dictations, 1u);
  // "j'aime Tellowisp" counts as two words.
  EXPECT_EQ(summary.words, 2u);
  EXPECT_EQ(summary.spoken_ms, 1000u);

  auto req = server.requests();
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].header("authorization"), "Bearer gsk_test_key");
}

// A given duration of 1500 ms overrides the 1000 ms in the WAV header, and WebM audio gets no
// duration at all.
TEST_F(SubmitAudioTest, GivenDurationWinsAndWebmHasNone) {
  server.push({.body = R"({"text":"un"})"});
  server.push({.body = R"({"text":"deux"})"});
  ASSERT_TRUE(submit(request(wav_base64(32044), 1500)));
  ASSERT_TRUE(submit(request("GkXfo0IChoEBQveBAQ==")));  // EBML magic, no duration
  auto history = load_history();
  ASSERT_EQ(history.size(), 2u);
  // History is newest first, so index 0 is the WebM dictation submitted second.
  EXPECT_EQ(history[0].duration_ms, std::nullopt);
  EXPECT_EQ(history[1].duration_ms, 1500u);
}

// A reply of only spaces trims to "", which still ends the dictation and is announced, but nothing
// is saved, announced to settings or typed.
TEST_F(SubmitAudioTest, EmptyTextEndsTheDictationAndRecordsNothing) {
  server.push({.body = R"({"text":"   "})"});
  ASSERT_TRUE(submit(request(wav_base64(32044))));
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Idle);
  EXPECT_FALSE(overlay->visible());
  EXPECT_EQ(overlay_events(), (std::vector<std::string>{"transcription-done"}));
  EXPECT_EQ(last_payload("transcription-done"), R"("")");
  EXPECT_TRUE(app.events_to("settings").empty());
  EXPECT_TRUE(load_history().empty());
  EXPECT_TRUE(keys->submissions.empty());
}

// Missing key, bad base64 and a 401 each end the dictation as Idle and send only
// "transcription-error" with the same text; the overlay's visibility stays as it was.
TEST_F(SubmitAudioTest, FailuresGoToTheOverlayWhichStaysShown) {
  const struct {
    std::optional<std::string> env_key;
    std::string audio;
    std::optional<Reply> reply;
    std::string text;
  } cases[] = {
      {std::nullopt, wav_base64(100), std::nullopt, "Aucune clé API Groq. Ouvrez les réglages."},
      {"gsk_test_key", "abc", std::nullopt, "Invalid padding"},
      {"gsk_test_key", "UklG-A==", std::nullopt, "Invalid symbol 45, offset 4."},
      {"gsk_test_key", wav_base64(100),
       Reply{.status = 401, .reason = "Unauthorized", .body = "bad gsk_test_key"},
       "Groq 401 Unauthorized: bad ***"},
  };
  for (const auto& c : cases) {
    if (c.env_key)
      ::setenv("GROQ_API_KEY", c.env_key->c_str(), 1);
    else
      ::unsetenv("GROQ_API_KEY");
    if (c.reply) server.push(*c.reply);
    app.clear_emissions();
    const bool shown_before = overlay->visible();
    auto r = submit(request(c.audio));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Idle);
    EXPECT_EQ(overlay->visible(), shown_before);
    EXPECT_EQ(overlay_events(), (std::vector<std::string>{"transcription-error"}));
    EXPECT_EQ(last_payload("transcription-error"), shell::json_quote(c.text));
  }
  // Only the 401 case reaches the server: the missing key and the undecodable audio fail before
  // any request.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(load_history().empty());
}

// The key is the one the store holds when the audio is submitted, whoever stored or removed it
// while the user spoke (not only the settings window).
TEST_F(SubmitAudioTest, TheKeyIsReadAtSubmission) {
  // The other cases set or unset GROQ_API_KEY only once the start's background work has finished,
  // so only a read at submission can see the change.
  server.push({.body = R"({"text":"un"})"});
  ASSERT_TRUE(app.wait_for_workers());  // whatever the start set going has run
  ::setenv("GROQ_API_KEY", "gsk_later", 1);
  ASSERT_TRUE(submit(request(wav_base64(32044))));

  toggle_recording(app);
  ASSERT_TRUE(app.wait_for_emission("start-recording"));
  toggle_recording(app);
  ASSERT_TRUE(app.wait_for_workers());
  ::unsetenv("GROQ_API_KEY");
  auto removed = submit(request(wav_base64(32044)));
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Aucune clé API Groq. Ouvrez les réglages.");

  auto req = server.requests();
  // With the key removed before the second submission, that dictation fails without any request
  // being sent.
  ASSERT_EQ(req.size(), 1u) << "a removed key is never sent";
  EXPECT_EQ(req[0].header("authorization"), "Bearer gsk_later");
}

// A keyring whose unlock prompt nobody answers holds no dictation long: the key's read begins
// at the stop, every dictation meanwhile shares its one prompt and ends within the limit, with
// GROQ_API_KEY's key or a text of its own (the store may well hold a key: not "no key"), and
// once the prompt is answered the next dictation goes out with the stored key.
TEST_F(SubmitAudioTest, ALockedKeyringHoldsNoDictationLong) {
  // The fake store holds a key but keeps its unlock prompt unanswered until `release`; the
  // fixture's Busy dictation is first aborted so that each `dictate` starts clean.
  testing_support::ScopedFakeStore fake;
  fake.store->put("gsk_stored");
  fake.store->hold();
  abort_dictation(app);
  auto dictate = [&] {
    toggle_recording(app);
    EXPECT_TRUE(app.wait_for_emission("start-recording"));
    toggle_recording(app);
    app.clear_emissions();
    return submit(request(wav_base64(32044)));
  };

  ::unsetenv("GROQ_API_KEY");
  for (int i = 0; i < 2; ++i) {
    auto failed = dictate();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Le trousseau de clés n'a pas donné la clé API.");
    EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Idle);
    EXPECT_EQ(last_payload("transcription-error"), shell::json_quote(failed.error()));
  }
  // Both failed reads share one prompt, since it is still up when the second dictation asks.
  EXPECT_EQ(fake.store->prompting_calls(), 1) << "one prompt for every read while it is up";

  ::setenv("GROQ_API_KEY", "gsk_env", 1);
  server.push({.body = R"({"text":"un"})"});
  // While the keyring still holds, a key in GROQ_API_KEY lets the dictation go out.
  ASSERT_TRUE(dictate());
  ::unsetenv("GROQ_API_KEY");

  fake.store->release();
  server.push({.body = R"({"text":"deux"})"});
  // Once the prompt is answered, the stored key is read and used.
  ASSERT_TRUE(dictate());
  auto req = server.requests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[0].header("authorization"), "Bearer gsk_env");
  EXPECT_EQ(req[1].header("authorization"), "Bearer gsk_stored");
}

// What had happened when the Ctrl+V went out: the events sent so far, the history's length and
// whether the overlay was still shown.
struct AtTheKeystroke {
  // Guards the snapshot, which the paste's thread writes and the test thread reads.
  std::mutex m;
  std::optional<std::vector<std::string>> events;
  std::size_t history = 0;
  bool overlay_shown = false;
};

class SnapshotBackend final : public clavonel::Backend {
 public:
  SnapshotBackend(fake::FakeApp& app, std::shared_ptr<AtTheKeystroke> seen,
                  std::shared_ptr<clavonel::testing::Journal> keys)
      : app_(app), seen_(std::move(seen)), inner_(std::move(keys)) {}
  std::string_view log_target() const override { return inner_.log_target(); }
  // The first key event captures the emission names so far, the history length and the overlay's
  // visibility; every event, the first included, is then forwarded to the recording backend.
  clavonel::InputResult key(const clavonel::Key& key, clavonel::KeyDirection direction,
                            std::uintptr_t extra) override {
    {
      std::lock_guard l(seen_->m);
      if (!seen_->events) {
        seen_->events.emplace();
        for (const auto& e : app_.emissions()) seen_->events->push_back(e.name);
        seen_->history = load_history().size();
        seen_->overlay_shown = app_.window("overlay")->visible();
      }
    }
    return inner_.key(key, direction, extra);
  }
  clavonel::InputResult raw(std::uint16_t scan, clavonel::KeyDirection direction,
                            std::uintptr_t extra) override {
    return inner_.raw(scan, direction, extra);
  }

 private:
  fake::FakeApp& app_;
  std::shared_ptr<AtTheKeystroke> seen_;
  clavonel::testing::RecordingBackend inner_;
};

KeyboardFactory snapshot_keyboard(fake::FakeApp& app, std::shared_ptr<AtTheKeystroke> seen,
                                  std::shared_ptr<clavonel::testing::Journal> keys) {
  // Captures the app by reference, so the fixture's app must outlive every keyboard this factory
  // builds.
  return [&app, seen, keys]() -> std::expected<clavonel::Clavonel, clavonel::KeyboardCreateError> {
    return clavonel::Clavonel::with_backend(std::make_unique<SnapshotBackend>(app, seen, keys),
                                            clavonel::KeyboardSettings{});
  };
}

// A process that ends during the paste leaves the text recorded: the history entry and the usage
// totals are saved and announced, and the overlay told, before the keystroke (saves as quick as
// they are when no other process holds their records).
TEST_F(SubmitAudioTest, TheTextIsRecordedBeforeItsKeystroke) {
  server.push({.body = R"({"text":"noté"})"});
  auto seen = std::make_shared<AtTheKeystroke>();
  KeyboardFactory make = snapshot_keyboard(app, seen, keys);
  auto done = std::make_shared<std::promise<Result<void>>>();
  submit_audio_body(app, request(wav_base64(32044)), make,
                    [done](Result<void> r) { done->set_value(std::move(r)); });
  auto answer = done->get_future();
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(answer.get());
  std::lock_guard l(seen->m);
  ASSERT_TRUE(seen->events);
  // By the first keystroke the history and usage saves had been announced to settings and the
  // overlay had been told, in that order.
  EXPECT_EQ(*seen->events,
            (std::vector<std::string>{"history-changed", "usage-changed", "transcription-done"}));
  EXPECT_EQ(seen->history, 1u);
  EXPECT_EQ(month_summary().dictations, 1u);
  EXPECT_EQ(keys->submissions.size(), 3u);
}

// Another process holding the records' lock files until it is let go (or killed).
class LocksHeldElsewhere {
 public:
  // Forks a child that takes an exclusive flock on each record's ".<name>.lock" file in the data
  // folder. The child writes one byte on `ready` once it holds them all, then blocks reading
  // `release` until end of file. `held_` is false if the child exited before writing, for example
  // because an open or flock failed.
  explicit LocksHeldElsewhere(const std::vector<std::string>& records) {
    std::vector<std::string> paths;
    for (const auto& r : records) paths.push_back((*data_folder() / ("." + r + ".lock")).string());
    fs::create_directories(*data_folder());
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      // If the test process dies, the kernel kills the child, which would otherwise keep the
      // locks.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The child closes its copy of the write end, so closing the parent's copy is enough to give
      // it end of file.
      close(release[1]);
      for (const auto& path : paths) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(2);
      }
      if (write(ready[1], "r", 1) != 1) _exit(2);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c;
    held_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  // Closing the write end lets the child exit and drop its locks; `waitpid` reaps it before the
  // next test touches the records.
  ~LocksHeldElsewhere() {
    close(release_);
    waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_;
  int release_ = -1;
  bool held_ = false;
};

// Records that another process keeps locked (each save waits up to 3 s, then fails) hold the
// keystroke only a little past the clipboard pause: the dictation ends, the overlay leaves its
// transcribing look and the text is typed while the saves still wait; they fail afterwards with
// their lines, and the call is answered once they have.
TEST_F(SubmitAudioTest, RecordsLockedElsewhereDoNotHoldTheKeystroke) {
  // The saves of history.json and usage.json wait on locks the child holds and then fail, yet the
  // paste has to go out first: by the keystroke only "transcription-done" had been sent and the
  // overlay was hidden.
  server.push({.body = R"({"text":"bloqué"})"});
  auto seen = std::make_shared<AtTheKeystroke>();
  KeyboardFactory make = snapshot_keyboard(app, seen, keys);
  LocksHeldElsewhere other({"history.json", "usage.json"});
  ASSERT_TRUE(other.held());
  auto done = std::make_shared<std::promise<Result<void>>>();
  testing::internal::CaptureStderr();
  submit_audio_body(app, request(wav_base64(32044)), make,
                    [done](Result<void> r) { done->set_value(std::move(r)); });
  auto answer = done->get_future();
  const bool answered = answer.wait_for(30s) == std::future_status::ready;
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(app.fake_clipboard().text(), "bloqué");
  EXPECT_EQ(keys->submissions.size(), 3u);
  std::lock_guard l(seen->m);
  ASSERT_TRUE(seen->events);
  EXPECT_EQ(*seen->events, (std::vector<std::string>{"transcription-done"}))
      << "the keystroke waited for the saves";
  EXPECT_FALSE(seen->overlay_shown);
  // Each save's failure is logged to stderr with its own line.
  EXPECT_NE(err.find("[history] save failed: "), std::string::npos) << err;
  EXPECT_NE(err.find("[usage] save failed: "), std::string::npos) << err;
  // Both change events still reach settings after the failed saves.
  EXPECT_EQ(app.events_to("settings"),
            (std::vector<std::string>{"history-changed", "usage-changed"}));
  EXPECT_TRUE(load_history().empty());
}

// A modifier the user's hand keeps down, that the queue does not let go: no stroke is typed, and
// the user is told that the text waits on the clipboard.
TEST_F(SubmitAudioTest, AModifierThatStaysDownFailsThePaste) {
  // The user holds modifier 64 down and it does not let go, so the paste stops after a single
  // key-up attempt on it and the text stays on the clipboard.
  server.push({.body = R"({"text":"retenu"})"});
  keys->modifiers_down = {64};
  keys->modifiers_stick = true;
  testing::internal::CaptureStderr();
  auto r = submit(request(wav_base64(32044)));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  // The paste's error text starts with "release modifiers: ", and the overlay is shown with a hint
  // to paste by hand.
  EXPECT_EQ(r.error().rfind("release modifiers: ", 0), 0u) << r.error();
  EXPECT_NE(err.find("[submit] paste failed: release modifiers: "), std::string::npos) << err;
  EXPECT_TRUE(overlay->visible());
  EXPECT_EQ(last_payload("transcription-error"), R"("Texte gardé dans le presse-papier : Ctrl+V")");
  EXPECT_EQ(keys->submissions,
            (std::vector<clavonel::testing::Submission>{
                {{clavonel::testing::Modifier{64}, clavonel::testing::Stroke::Up, 100}}}));
  EXPECT_EQ(app.fake_clipboard().text(), "retenu");
}

// The clipboard write fails after the records are saved: history keeps its entry,
// "transcription-done" is followed by "transcription-error", and the overlay is shown again.
TEST_F(SubmitAudioTest, FailedPasteKeepsTheRecordsAndShowsTheOverlayAgain) {
  server.push({.body = R"({"text":"gardé"})"});
  app.fake_clipboard().fail_writes("clipboard is gone");
  testing::internal::CaptureStderr();
  auto r = submit(request(wav_base64(32044)));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "clipboard is gone");
  EXPECT_NE(err.find("[submit] paste failed: clipboard is gone\n"), std::string::npos);
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Idle);
  EXPECT_TRUE(overlay->visible());
  EXPECT_EQ(overlay_events(),
            (std::vector<std::string>{"transcription-done", "transcription-error"}));
  EXPECT_EQ(last_payload("transcription-error"), R"("Texte gardé dans le presse-papier : Ctrl+V")");
  EXPECT_EQ(load_history().size(), 1u);
}

TEST_F(SubmitAudioTest, ALateEndAfterACancelLeavesTheNewRecordingAlone) {
  // Captured while the first dictation is current, then cancelled, and submitted only after a new
  // recording has begun.
  const SubmitAudio old = request(wav_base64(32044));
  abort_dictation(app);
  toggle_recording(app);  // a new recording begins
  ASSERT_TRUE(app.wait_for_emission("start-recording"));
  app.clear_emissions();
  server.push({.body = R"({"text":"ancienne"})"});
  ASSERT_TRUE(submit(old));
  // Still recorded and pasted, but the new recording keeps its phase and its overlay.
  EXPECT_EQ(app.fake_clipboard().text(), "ancienne");
  EXPECT_EQ(load_history().size(), 1u);
  // The stale end still saves and pastes its text, but must not move the new recording's phase or
  // touch the overlay.
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Recording);
  EXPECT_TRUE(overlay->visible());
  EXPECT_TRUE(overlay_events().empty());
}

TEST_F(SubmitAudioTest, AStepThatThrowsEndsTheDictationAndAnswersOnce) {
  server.push({.body = R"({"text":"perdu"})"});
  // The throw happens inside the usage announcement, after the history save and before the overlay
  // would hear of the text.
  app.listen("usage-changed",
             [](const shell::Event&) { throw std::runtime_error("listener broke"); });
  testing::internal::CaptureStderr();
  auto r = submit(request(wav_base64(32044)));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Erreur interne : listener broke");
  EXPECT_NE(err.find("[submit] failed: Erreur interne : listener broke"), std::string::npos) << err;
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Idle);
  // The throw comes before the overlay hears of the text; the paste still ends before the answer.
  EXPECT_EQ(overlay_events(), (std::vector<std::string>{"transcription-error"}));
  EXPECT_EQ(app.fake_clipboard().text(), "perdu");
  EXPECT_EQ(last_payload("transcription-error"), R"("Erreur interne : listener broke")");
  // Waits in case a second answer comes late; the counter must still read 1.
  std::this_thread::sleep_for(300ms);  // time for a second answer, were one to come
  EXPECT_EQ(*answers, 1);
}

// The 20 MiB error body is cut by the client's cap, and the overlay shows that short text.
TEST_F(SubmitAudioTest, AHugeErrorBodyShowsAShortText) {
  server.push(
      {.status = 500, .reason = "Internal Server Error", .body = std::string(20 << 20, 'e')});
  auto r = submit(request(wav_base64(32044)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the answer is larger than 1048576 bytes");
  EXPECT_EQ(last_payload("transcription-error"), R"("the answer is larger than 1048576 bytes")");
}

// 16-bit PCM WAV is re-encoded and sent as audio.ogg with Ogg and Opus headers and no RIFF bytes;
// the 8-bit WAV is refused by the encoder and sent as it came.
TEST_F(SubmitAudioTest, PcmWavGoesAsOggOpusAndAnythingTheEncoderRefusesAsItIs) {
  server.push({.body = R"({"text":"un"})"});
  server.push({.body = R"({"text":"deux"})"});
  ASSERT_TRUE(submit(request(wav_base64(32044))));
  ASSERT_TRUE(submit(request(wav_base64(32044, 8))));  // 8-bit PCM: no Opus for it

  auto req = server.requests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_NE(req[0].body.find("filename=\"audio.ogg\"\r\nContent-Type: audio/ogg\r\n\r\nOggS"),
            std::string::npos);
  EXPECT_NE(req[0].body.find("OpusHead"), std::string::npos);
  EXPECT_EQ(req[0].body.find("RIFF"), std::string::npos);
  EXPECT_NE(req[1].body.find("filename=\"audio.wav\"\r\nContent-Type: audio/wav\r\n\r\nRIFF"),
            std::string::npos);
  // The length still comes from the WAV.
  auto history = load_history();
  ASSERT_EQ(history.size(), 2u);
  // Both durations come from the WAV header, even for the audio sent as Ogg.
  EXPECT_EQ(history[0].duration_ms, 1000u);
  EXPECT_EQ(history[1].duration_ms, 1000u);
}

TEST(WavDuration, FromTheHeader) {
  // Builds n zero bytes with the RIFF and WAVE markers and with `rate` at offset 28, the header's
  // byte rate.
  auto bytes = [](std::size_t n, std::uint32_t rate) {
    std::vector<std::uint8_t> v(n, 0);
    if (n >= 12) {
      std::memcpy(v.data(), "RIFF", 4);
      std::memcpy(v.data() + 8, "WAVE", 4);
    }
    if (n >= 32) std::memcpy(v.data() + 28, &rate, 4);
    return v;
  };
  // (32044 − 44) / 32000 s gives 1000 ms; a bare 44-byte header gives 0; a zero rate, a 43-byte
  // input and bytes without the markers give no duration.
  EXPECT_EQ(wav_duration_ms(bytes(32044, 32000)), 1000u);
  EXPECT_EQ(wav_duration_ms(bytes(44, 32000)), 0u);
  EXPECT_EQ(wav_duration_ms(bytes(32044, 0)), std::nullopt);
  EXPECT_EQ(wav_duration_ms(bytes(43, 32000)), std::nullopt);
  EXPECT_EQ(wav_duration_ms(std::vector<std::uint8_t>(100, 1)), std::nullopt);
}

}  // namespace
}  // namespace tellowisp
