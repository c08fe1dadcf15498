// The dictation road on the run's one HTTP client, against loopback stand-ins: warm connections,
// and no dictation that waits behind hung requests, report runs or update checks.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>

#include "core/recording.h"
#include "core/recording_state.h"
#include "core/submit_audio.h"
#include "core/usage_reporting.h"
#include "dictation_audio.h"
#include "fake_shell/fake_shell.h"
#include "proxy_env.h"
#include "records/settings.h"
#include "shell/http_client.h"
#include "shell/updater/updater.h"
#include "stand_in_server.h"

namespace tellowisp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using stand_in::Answer;
using stand_in::Request;

// A data folder, a key in the environment, and the speech service at `speech_url`.
class RoadEnvironment {
 public:
  // Names the folder after the process id and the test so that concurrent runs and different tests
  // never share one, and removes any leftover from an earlier run before creating it afresh. The
  // CA file variable is set only when a file is given, so plain-HTTP tests leave it unset.
  RoadEnvironment(const std::string& speech_url, const std::string& ca_file = "") {
    home_ = fs::temp_directory_path() /
            ("tellowisp-road-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    ::setenv("GROQ_API_KEY", "gsk_road_key", 1);
    ::setenv("TELLOWISP_SPEECH_URL", speech_url.c_str(), 1);
    // A dictation's own report run goes nowhere beyond this machine.
    ::setenv("TELLOWISP_REPORT_URL", "http://127.0.0.1:9/api/tellowisp/usage", 1);
    if (!ca_file.empty()) ::setenv("TELLOWISP_TEST_CA_FILE", ca_file.c_str(), 1);
  }
  // Leaves the speech URL set, aimed at loopback port 9, rather than unsetting it. It removes the
  // other variables this class set and then deletes the data folder.
  ~RoadEnvironment() {
    ::setenv("TELLOWISP_SPEECH_URL", "http://127.0.0.1:9/openai/v1", 1);
    ::unsetenv("TELLOWISP_TEST_CA_FILE");
    ::unsetenv("TELLOWISP_REPORT_URL");
    ::unsetenv("GROQ_API_KEY");
    fs::remove_all(home_);
  }

 private:
  fs::path home_;
};

// HEAD requests get a 404 and anything else gets a JSON body. For example, text "bonjour" gives
// {"text":"bonjour"}.
Answer speech_answer(const Request& r, std::string text) {
  if (r.method == "HEAD") return Answer{.status = 404, .reason = "Not Found"};
  return Answer{.body = R"({"text":")" + text + R"("})"};
}

// Counts only POSTs, so the HEAD requests that warm the connection are not mistaken for
// dictations.
std::size_t posts(const stand_in::Server& server) {
  const auto requests = server.requests();
  return std::count_if(requests.begin(), requests.end(),
                       [](const Request& r) { return r.method == "POST"; });
}

// Polls every 2 ms. The condition is checked before the deadline, so one that already holds
// returns true even with no time left.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class Road : public ::testing::Test {
 protected:
  // The environment is emplaced before the app is built, so the app reads this test's variables.
  // The overlay gets a 1920x1080 monitor at scale 1.
  void start_app(const std::string& speech_url, const std::string& ca_file = "") {
    env.emplace(speech_url, ca_file);
    OVERLAY_READY = true;
    app = std::make_unique<fake::FakeApp>(fake::FakeAppOptions{.workers = fake::WorkerMode::pool});
    app->manage<RecordingState>();
    app->add_overlay()->set_monitor(shell::Monitor{{0, 0}, {1920, 1080}, 1.0});
  }
  // Start and stop, as the shortcut would; the page's submit_audio is then up to the test.
  void record() {
    // Clears earlier emissions so the wait below sees this start's "start-recording" and not a
    // previous one; the second toggle is the stop.
    app->clear_emissions();
    toggle_recording(*app);
    ASSERT_TRUE(app->wait_for_emission("start-recording"));
    toggle_recording(*app);
  }
  // submit_audio as the command starts it: on the app's worker pool.
  std::shared_future<Result<void>> submit() {
    // The promise sits in a shared_ptr because both the pool task and the completion callback hold
    // it. 32,044 bytes is the 44-byte header plus 32,000 bytes, one second at 32,000 bytes a
    // second.
    auto done = std::make_shared<std::promise<Result<void>>>();
    const SubmitAudio request{wav_base64(32044), {}, recording_state(*app).stopped_dictation()};
    app->spawn([this, request, done] {
      submit_audio_body(*app, request, recording_keyboard(keys),
                        [done](Result<void> r) { done->set_value(std::move(r)); });
    });
    return done->get_future().share();
  }

  std::shared_ptr<clavonel::testing::Journal> keys = std::make_shared<clavonel::testing::Journal>();
  std::optional<RoadEnvironment> env;  // outlives the app, whose last tasks may still save
  std::unique_ptr<fake::FakeApp> app;
};

TEST_F(Road, AfterTheFirstDictationTheStopToTextRoadMakesNoHandshake) {
  stand_in::Server speech([](const Request& r) { return speech_answer(r, "bonjour"); },
                          {.tls = true});
  start_app(speech.url("/openai/v1"), speech.ca_file());
  for (int dictation = 1; dictation <= 3; ++dictation) {
    record();
    // The start's warm-up has opened (or checked) the connection by the time the user stops.
    ASSERT_TRUE(wait_until(
        [&] { return shell::http_client(*app).in_flight() == 0 && !speech.requests().empty(); }));
    // The count is taken after the warm-up has settled, so any handshake the submit makes would
    // raise it.
    const std::size_t before_stop = speech.handshakes();
    auto done = submit();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(done.get()) << done.get().error();
    EXPECT_EQ(app->fake_clipboard().text(), "bonjour");
    EXPECT_EQ(speech.handshakes(), before_stop) << "dictation " << dictation;
  }
  // One handshake over three dictations means later warm-ups and posts all reused the first
  // connection.
  EXPECT_EQ(speech.handshakes(), 1u);
  EXPECT_EQ(posts(speech), 3u);
}

TEST_F(Road, NoDictationWaitsForHungRequestsReportsOrUpdateChecks) {
  std::atomic<int> dictations{0};
  // The counter counts only non-HEAD requests, so the first four dictation POSTs hang and the
  // fifth is answered.
  stand_in::Server speech([&](const Request& r) {
    if (r.method == "HEAD") return speech_answer(r, "");
    return ++dictations <= 4 ? Answer{.hang = true} : speech_answer(r, "la cinquième");
  });
  stand_in::Server silent([](const Request&) { return Answer{.hang = true}; });
  start_app(speech.url("/openai/v1"));
  Settings sharing;
  sharing.share_usage = true;
  // Usage sharing is saved so that report runs actually send requests.
  ASSERT_TRUE(save_settings(sharing));

  std::vector<std::shared_future<Result<void>>> hung;
  for (int i = 0; i < 4; ++i) {
    record();
    hung.push_back(submit());
    // Each abort waits until its POST has reached the server, so all four hung requests are held
    // open on the client.
    ASSERT_TRUE(wait_until([&] { return posts(speech) == static_cast<std::size_t>(i + 1); }));
    abort_dictation(*app);  // the user gives up on it
  }
  for (int i = 0; i < 10; ++i) start_usage_report(*app, silent.url("/api/tellowisp/usage"));
  shell::update::UpdaterOptions updates{silent.url("/tellowisp-updates/latest.json"), "", "0.2.2",
                                        "/nonexistent"};
  for (int i = 0; i < 3; ++i)
    shell::update::check_for_update(shell::http_client(*app), updates, [](auto) {});
  // Ten report starts are expected to produce a single request, alongside one request for each of
  // the three update checks.
  ASSERT_TRUE(wait_until([&] { return silent.requests().size() == 4; }))
      << "one report run and three checks";

  record();
  const auto submitted = std::chrono::steady_clock::now();
  auto fifth = submit();
  ASSERT_TRUE(wait_until([&] { return posts(speech) == 5; }));
  // The delay runs from the submit to the POST's arrival at the server, not to its answer, so it
  // measures only the queueing in front of the request.
  const auto reached = speech.requests().back().arrived - submitted;
  // Generous for a busy machine; the bench prints the actual delay.
  EXPECT_LT(reached, 2s);
  ASSERT_EQ(fifth.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(fifth.get()) << fifth.get().error();
  EXPECT_EQ(app->fake_clipboard().text(), "la cinquième");
  // The four aborted dictations are still unfinished, so the fifth cannot have waited for them.
  for (const auto& h : hung) EXPECT_NE(h.wait_for(0s), std::future_status::ready);
}

TEST_F(Road, ARecordingsStartWarmsNoAddressTheRuleRefuses) {
  // Whatever would go out through a proxy lands here instead, with no name looked up.
  stand_in::Server proxy([](const Request&) { return Answer{.status = 403}; });
  testing_proxy::AllThrough proxied(proxy.url());
  for (const char* url :
       {"http://speech.example.org/openai/v1", "http://127.0.0.1@speech.example.org/openai/v1"}) {
    start_app(url);
    toggle_recording(*app);  // the start warms the connection before it returns
    ASSERT_TRUE(wait_until([&] { return shell::http_client(*app).in_flight() == 0; })) << url;
    // The app is reset before the environment, which keeps the ordering the members need, and the
    // next start_app emplaces a new environment.
    app.reset();
    env.reset();
  }
  // No connection at the proxy means neither start's warm-up left through it.
  EXPECT_EQ(proxy.connections(), 0u);
}

TEST_F(Road, TheStartUpReportWaitsAMinuteOnATimer) {
  stand_in::Server reports([](const Request&) { return Answer{.status = 204}; });
  start_app("http://127.0.0.1:9/openai/v1");
  Settings sharing;
  sharing.share_usage = true;
  ASSERT_TRUE(save_settings(sharing));
  schedule_startup_report(*app, reports.url("/api/tellowisp/usage"));
  // The report is scheduled on the app's timer, not in a thread that sleeps.
  EXPECT_EQ(app->spawned(), 0u) << "no thread waits for the minute";
  // Fake time fires nothing at 59 seconds and exactly one timer once a full minute has passed.
  EXPECT_EQ(app->advance_time(59s), 0u);
  EXPECT_TRUE(reports.requests().empty());
  EXPECT_EQ(app->advance_time(1s), 1u);
  ASSERT_TRUE(reports.wait_for_requests(1));
  EXPECT_EQ(reports.requests()[0].target, "/api/tellowisp/usage");
}

}  // namespace
}  // namespace tellowisp
