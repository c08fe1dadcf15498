// Figures of the dictation's network road, on the in-memory shell with loopback stand-ins:
//  - submit_audio -> the request at the speech stand-in, while four dictations hang on it, ten
//    report runs and three update checks stall against a server that never answers;
//  - TLS handshakes made on the stop -> text road, per dictation, with the start's warm-up;
//  - peak memory of a dictation whose speech service answers a 20 MB error body, and the length
//    of the text the overlay then gets.
// Usage: bench_network_road [rounds]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <vector>

#include "core/recording.h"
#include "core/recording_state.h"
#include "core/submit_audio.h"
#include "core/usage_reporting.h"
#include "dictation_audio.h"
#include "fake_shell/fake_shell.h"
#include "records/settings.h"
#include "shell/http_client.h"
#include "shell/updater/updater.h"
#include "stand_in_server.h"

namespace fs = std::filesystem;
using namespace tellowisp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using stand_in::Answer;
using stand_in::Request;

namespace {

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// ru_maxrss is the process's peak resident size, in kilobytes on Linux; it never falls, so a later
// reading exceeds an earlier one only when a new peak was reached.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Polls every 1 ms and gives up after 30 s; it returns the same way in both cases, and callers go
// on regardless.
void wait_until(const std::function<bool()>& condition) {
  const auto until = Clock::now() + 30s;
  while (!condition() && Clock::now() < until) std::this_thread::sleep_for(1ms);
}

// Counts only POSTs, leaving out the HEAD requests, which every handler here answers with 404.
std::size_t posts(const stand_in::Server& server) {
  const auto requests = server.requests();
  return std::count_if(requests.begin(), requests.end(),
                       [](const Request& r) { return r.method == "POST"; });
}

// Each Road gets its own config home, named from its name and the pid and set process-wide through
// XDG_CONFIG_HOME, plus a fake app with a worker pool; the Roads below live one at a time in their
// own blocks, and the app is torn down before the directory is removed.
struct Road {
  explicit Road(const std::string& name) {
    OVERLAY_READY = true;
    home = fs::temp_directory_path() /
           ("tellowisp-bench-road-" + name + "-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    app = std::make_unique<fake::FakeApp>(fake::FakeAppOptions{.workers = fake::WorkerMode::pool});
    app->manage<RecordingState>();
    app->add_overlay()->set_monitor(shell::Monitor{{0, 0}, {1920, 1080}, 1.0});
  }
  ~Road() {
    app.reset();
    fs::remove_all(home);
  }
  // Start, wait for the page's start-recording, then stop, which leaves the state ready for a
  // submission.
  void record() {
    toggle_recording(*app);
    app->wait_for_emission("start-recording");
    toggle_recording(*app);
  }
  // Runs submit_audio_body on an app worker with no duration and the stopped dictation. The
  // promise sits in a shared_ptr so the callback may fire after this returns, and the shared
  // future may be kept or dropped. The task captures this, so the Road must outlive it.
  std::shared_future<Result<void>> submit(std::string audio) {
    auto done = std::make_shared<std::promise<Result<void>>>();
    const SubmitAudio request{std::move(audio), {}, recording_state(*app).stopped_dictation()};
    app->spawn([this, request, done] {
      submit_audio_body(*app, request, recording_keyboard(keys),
                        [done](Result<void> r) { done->set_value(std::move(r)); });
    });
    return done->get_future().share();
  }
  fs::path home;
  std::shared_ptr<clavonel::testing::Journal> keys = std::make_shared<clavonel::testing::Journal>();
  std::unique_ptr<fake::FakeApp> app;
};

// Expects at least one figure; sorts a copy and takes the upper middle value as the median.
void print_figure(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("  %-58s median %8.2f ms  (min %.2f, max %.2f, n=%zu)\n", what, v[v.size() / 2],
              v.front(), v.back(), v.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  ::setenv("GROQ_API_KEY", "gsk_bench_key", 1);
  // A dictation's own report run goes nowhere beyond this machine.
  ::setenv("TELLOWISP_REPORT_URL", "http://127.0.0.1:9/api/tellowisp/usage", 1);
  const std::string audio = wav_base64(320044);  // 10 s
  std::printf("network road, %d rounds:\n", rounds);

  {  // A dictation beside hung requests, stalled report runs and update checks.
    // Atomic because the handler may run on the server's threads: the first four POSTs hang, and
    // every later one gets the text.
    std::atomic<int> dictations{0};
    stand_in::Server speech([&](const Request& r) {
      if (r.method == "HEAD") return Answer{.status = 404};
      return ++dictations <= 4 ? Answer{.hang = true} : Answer{.body = R"({"text":"ok"})"};
    });
    stand_in::Server silent([](const Request&) { return Answer{.hang = true}; });
    ::setenv("TELLOWISP_SPEECH_URL", speech.url("/openai/v1").c_str(), 1);
    Road road("stall");
    Settings sharing;
    sharing.share_usage = true;
    (void)save_settings(sharing);
    // Four dictations are each submitted, waited on until their POST has arrived (i + 1 in all),
    // then aborted so the next can start while the request stays hung.
    for (int i = 0; i < 4; ++i) {
      road.record();
      (void)road.submit(audio);
      wait_until([&] { return posts(speech) == static_cast<std::size_t>(i + 1); });
      abort_dictation(*road.app);
    }
    for (int i = 0; i < 10; ++i) start_usage_report(*road.app, silent.url("/api/tellowisp/usage"));
    shell::update::UpdaterOptions updates{silent.url("/latest.json"), "", "0.2.2", "/nonexistent"};
    for (int i = 0; i < 3; ++i)
      shell::update::check_for_update(shell::http_client(*road.app), updates, [](auto) {});
    // Timing starts once the silent server has seen four requests, or after 30 s.
    wait_until([&] { return silent.requests().size() == 4; });
    std::vector<double> reach, pasted;
    for (int round = 0; round < rounds; ++round) {
      road.record();
      const auto start = Clock::now();
      auto done = road.submit(audio);
      // Round k waits for POST number 5 + k: the four hung ones plus one per round so far, so
      // round 0 waits for the fifth.
      wait_until([&] { return posts(speech) == static_cast<std::size_t>(5 + round); });
      // The arrival time the server noted for its latest request is a steady-clock time point, as
      // start is.
      reach.push_back(ms(speech.requests().back().arrived - start));
      done.wait();
      pasted.push_back(ms(Clock::now() - start));
    }
    print_figure("submit_audio -> request at the stand-in, beside the stalls", reach);
    print_figure("submit_audio -> pasted (220 ms of fixed pauses in it)", pasted);
  }

  {  // TLS handshakes on the stop -> text road.
    stand_in::Server speech(
        [](const Request& r) {
          return r.method == "HEAD" ? Answer{.status = 404} : Answer{.body = R"({"text":"ok"})"};
        },
        {.tls = true});
    ::setenv("TELLOWISP_SPEECH_URL", speech.url("/openai/v1").c_str(), 1);
    ::setenv("TELLOWISP_TEST_CA_FILE", speech.ca_file().c_str(), 1);
    Road road("tls");
    std::size_t on_the_road = 0, first = 0;
    std::vector<double> stop_to_text;
    for (int round = 0; round <= rounds; ++round) {
      road.record();
      // Before each submission, waits until the client has nothing in flight and the server has
      // seen a request, so work begun at the start is over before the count.
      wait_until([&] {
        return shell::http_client(*road.app).in_flight() == 0 && !speech.requests().empty();
      });
      // Only handshakes made between here and the end of the submission are added to on_the_road;
      // round 0's running total is kept apart as first.
      const std::size_t before = speech.handshakes();
      const auto start = Clock::now();
      road.submit(audio).wait();
      if (round == 0) {
        first = speech.handshakes();
        continue;
      }
      stop_to_text.push_back(ms(Clock::now() - start));
      on_the_road += speech.handshakes() - before;
    }
    std::printf(
        "  TLS handshakes: %zu for the first dictation (its warm-up), %zu on the stop -> text road "
        "of the %d after it\n",
        first, on_the_road, rounds);
    print_figure("submit_audio -> pasted over a warm TLS connection", stop_to_text);
    ::unsetenv("TELLOWISP_TEST_CA_FILE");
  }

  {  // A 20 MB error body.
    stand_in::Server speech([](const Request& r) {
      // 20 << 20 is 20,971,520 bytes of 'e', sent behind a 500 status.
      return r.method == "HEAD" ? Answer{.status = 404}
                                : Answer{.status = 500,
                                         .reason = "Internal Server Error",
                                         .body = std::string(20 << 20, 'e')};
    });
    ::setenv("TELLOWISP_SPEECH_URL", speech.url("/openai/v1").c_str(), 1);
    Road road("huge");
    // Peak before the dictation; the printout reads the peak again after it.
    const long before = peak_rss_kb();
    road.record();
    auto done = road.submit(audio);
    done.wait();
    std::size_t shown = 0;
    // The size of the last transcription-error payload is kept, which shows how much of the 20 MB
    // body reached the overlay.
    for (const auto& e : road.app->emissions())
      if (e.name == "transcription-error") shown = e.payload.size();
    std::printf(
        "  20 MB error body: peak memory %ld kB before, %ld kB after (+%ld kB); overlay text %zu "
        "bytes\n",
        before, peak_rss_kb(), peak_rss_kb() - before, shown);
  }
  return 0;
}
