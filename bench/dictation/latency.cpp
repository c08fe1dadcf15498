// Time from the overlay page's stop (submit_audio arriving with a 10 s recording) to the paste
// keystrokes, against a loopback speech service that answers at once, with a keyboard backend
// that only notes when each keystroke would have reached the input queue. Prints figures.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clavonel/clavonel.h"
#include "core/base64.h"
#include "core/recording.h"
#include "core/recording_state.h"
#include "core/speech_request.h"
#include "core/submit_audio.h"
#include "fake_shell/fake_shell.h"
#include "loopback_http.h"
#include "records/history.h"
#include "records/usage.h"
#include "shell/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Converts a steady-clock span to fractional milliseconds, so 1500 µs gives 1.5.
double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// 10 s of 16 kHz 16-bit mono WAV, as the page's PCM path makes it, in padded base64.
std::string recording_base64(std::vector<std::uint8_t>& wav) {
  // 10 s × 16000 samples × 2 bytes = 320000 bytes of samples; the loop below writes half that many
  // 16-bit samples, so the WAV comes to 44 + 320000 = 320044 bytes.
  const std::uint32_t data = 10 * 16000 * 2;
  const char header[] =
      "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0";
  wav.assign(header, header + 44);
  for (std::uint32_t i = 0; i < data / 2; ++i) {
    // (i * 37) % 2000 lies in 0-1999, and the unsigned subtraction wraps, which the 16-bit cast
    // brings back to -1000..999: i = 0 gives -1000, i = 30 gives 110.
    const auto s = static_cast<std::int16_t>(((i * 37) % 2000) - 1000);  // a quiet saw tooth
    // Low byte first, then high byte.
    wav.push_back(static_cast<std::uint8_t>(s & 0xff));
    wav.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
  }
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each whole group of 3 bytes becomes 4 characters, taken six bits at a time from the top of the
  // 24-bit value n.
  for (; i + 3 <= wav.size(); i += 3) {
    const std::uint32_t n = wav[i] << 16 | wav[i + 1] << 8 | wav[i + 2];
    for (int k = 3; k >= 0; --k) out += alphabet[(n >> (6 * k)) & 63];
  }
  // Two bytes left over give three characters and one '=' pad.
  if (wav.size() - i == 2) {
    const std::uint32_t n = wav[i] << 16 | wav[i + 1] << 8;
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += '=';
  } else if (wav.size() - i == 1) {
    const std::uint32_t n = wav[i] << 16;
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += "==";
  }
  return out;
}

// Notes the moment of each keystroke call.
struct Stamps {
  // The timing backend appends under this mutex, and main reads the times under it once the
  // submission has finished.
  std::mutex m;
  std::vector<Clock::time_point> at;
};

// Sends nothing: each key or raw call only appends the current time and returns an empty result,
// so the stamps count every keystroke whichever of the two paths it takes.
class TimingBackend final : public clavonel::Backend {
 public:
  explicit TimingBackend(std::shared_ptr<Stamps> stamps) : stamps_(std::move(stamps)) {}
  std::string_view log_target() const override { return "bench"; }
  clavonel::InputResult key(const clavonel::Key&, clavonel::KeyDirection, std::uintptr_t) override {
    return note();
  }
  clavonel::InputResult raw(std::uint16_t, clavonel::KeyDirection, std::uintptr_t) override {
    return note();
  }

 private:
  clavonel::InputResult note() {
    std::lock_guard l(stamps_->m);
    stamps_->at.push_back(Clock::now());
    return {};
  }
  std::shared_ptr<Stamps> stamps_;
};

// One vector per measured phase and one entry per timed round, all in milliseconds.
struct Figures {
  std::vector<double> decode, request, records, to_control, control_to_v, v_to_release, total;
};

// Sorts a copy and, for an even count, takes the upper of the two middle values (10 values give
// the 6th); it gives 0 when empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tellowisp;
  // At least one timed round, 10 by default; the loop runs one more for warm-up.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

  // A directory of this process's own, named by its pid, becomes the config home, so the history
  // and usage saves land there and are removed at the end.
  const fs::path home =
      fs::temp_directory_path() / ("tellowisp-bench-dictation-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus",
           1);  // the key from the environment
  ::setenv("GROQ_API_KEY", "gsk_bench_key", 1);

  // One reply is pushed before each of the two speech requests a round makes.
  testing_http::Server server;
  ::setenv("TELLOWISP_SPEECH_URL", (server.url() + "/openai/v1").c_str(), 1);
  testing_http::Reply answer;
  answer.body = R"({"text":" open the door please "})";

  std::vector<std::uint8_t> wav;
  const std::string audio = recording_base64(wav);

  OVERLAY_READY = true;
  fake::FakeApp app;
  app.manage<RecordingState>();
  auto overlay = app.add_overlay();
  overlay->set_monitor(shell::Monitor{{0, 0}, {1920, 1080}, 1.0});

  Figures f;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    // The parts that run before the answer, on their own.
    auto t = Clock::now();
    // The decode, the request and the records are each timed here on their own, apart from the
    // full run below, which does the same work again.
    auto decoded = decode_base64(audio);
    const double decode = ms(Clock::now() - t);
    server.push(answer);
    t = Clock::now();
    std::promise<Result<std::string>> heard_promise;
    // The request answers through a callback; the promise turns it into a blocking wait, so the
    // figure covers the whole exchange with the loopback server.
    request_transcription(
        shell::http_client(app),
        {"gsk_bench_key", audio_upload(*decoded), DictationMode::transcribe, "en", std::nullopt},
        [&](Result<std::string> r) { heard_promise.set_value(std::move(r)); });
    auto heard = heard_promise.get_future().get();
    const double request = ms(Clock::now() - t);
    // Any failure ends the bench with status 1 and no figures.
    if (!heard) return std::fprintf(stderr, "request failed: %s\n", heard.error().c_str()), 1;
    t = Clock::now();
    add_history_entry(*heard, 10000);
    record_usage(DictationMode::transcribe, 10000, *heard);
    const double records = ms(Clock::now() - t);

    // The whole road from the page's stop.
    app.clear_emissions();
    toggle_recording(app);  // Recording
    if (!app.wait_for_emission("start-recording"))
      return std::fprintf(stderr, "no start-recording\n"), 1;
    toggle_recording(app);  // Busy: the page's stop
    server.push(answer);
    auto stamps = std::make_shared<Stamps>();
    const SubmitAudio req{audio, 10000, recording_state(app).dictation()};
    // Taken after the request is built, so the clock covers only submit_audio_body and the
    // keystrokes it leads to.
    const auto start = Clock::now();
    std::promise<Result<void>> submitted;
    submit_audio_body(
        app, req,
        [stamps]() -> std::expected<clavonel::Clavonel, clavonel::KeyboardCreateError> {
          return clavonel::Clavonel::with_backend(std::make_unique<TimingBackend>(stamps),
                                                  clavonel::KeyboardSettings{});
        },
        [&](Result<void> r) { submitted.set_value(std::move(r)); });
    // Blocks until the completion callback has delivered its result.
    auto done = submitted.get_future().get();
    if (!done) return std::fprintf(stderr, "submit_audio failed: %s\n", done.error().c_str()), 1;
    std::lock_guard l(stamps->m);
    // A paste takes at least three calls (Ctrl press, V, Ctrl release); with fewer, the round
    // cannot be timed.
    if (stamps->at.size() < 3)
      return std::fprintf(stderr, "only %zu keystrokes\n", stamps->at.size()), 1;
    // The warm-up round is checked like the others, but its figures are not kept.
    if (round == 0) continue;
    f.decode.push_back(decode);
    f.request.push_back(request);
    f.records.push_back(records);
    // at[0] is the Ctrl press, at[1] the V and the last stamp the release.
    f.to_control.push_back(ms(stamps->at[0] - start));
    f.control_to_v.push_back(ms(stamps->at[1] - stamps->at[0]));
    f.v_to_release.push_back(ms(stamps->at.back() - stamps->at[1]));
    f.total.push_back(ms(stamps->at.back() - start));
  }

  const double total = median(f.total);
  // The fixed waits on the paste road, 220 ms in all, are subtracted from the total to leave the
  // program's own work.
  const double pauses = 180 + 20 + 20;
  std::printf(
      "dictation latency, 10 s recording (%zu bytes WAV, %zu base64 characters), %d rounds, "
      "medians:\n",
      wav.size(), audio.size(), rounds);
  std::printf("  page's stop -> last paste keystroke   %8.2f ms\n", total);
  std::printf("  fixed pauses (180 + 20 + 20)          %8.2f ms\n", pauses);
  std::printf("  our own work                          %8.2f ms\n", total - pauses);
  std::printf("    of which base64 decode              %8.2f ms\n", median(f.decode));
  std::printf("    of which speech request (loopback)  %8.2f ms\n", median(f.request));
  std::printf("    of which history and usage saves    %8.2f ms\n", median(f.records));
  // A remainder of medians: the parts were timed in separate runs and medians do not add, so this
  // is an estimate and can come out slightly negative.
  std::printf("    of which the rest (clipboard, threads, sleep overshoot) %8.2f ms\n",
              total - pauses - median(f.decode) - median(f.request) - median(f.records));
  std::printf(
      "  stop -> Ctrl press %.2f ms (180 ms pause in it), Ctrl -> V %.2f ms, V -> release %.2f "
      "ms\n",
      median(f.to_control), median(f.control_to_v), median(f.v_to_release));
  fs::remove_all(home);
  return 0;
}
