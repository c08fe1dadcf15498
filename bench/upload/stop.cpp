// The native share of the stop for a streamed recording of 10, 60 and 115 s: the stop's encoding
// (the last block and the file, once the rest was encoded while recording) and the hand-over of
// the upload to the HTTP client (request_transcription -> the whole request at a loopback
// stand-in over a warm connection, and the caller's own share of it). Figures only.
//
//   bench_upload_stop [runs] [lengths in seconds, comma-separated]
//
// Prints one line a figure, "name: median (min-max) ms n=N", that bench/road/table.py reads.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/opus_upload.h"
#include "core/speech_request.h"
#include "shell/http_client.h"
#include "stand_in_server.h"

namespace {

using namespace tellowisp;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kRate = 16000;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void print(const std::string& name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%s: %.3f (%.3f-%.3f) ms n=%zu\n", name.c_str(), v[v.size() / 2], v.front(),
              v.back(), v.size());
  std::fflush(stdout);
}

// A voiced sound whose pitch and loudness wander, with a little noise: the encoder works on it
// as on speech (silence would encode in no time).
std::vector<std::uint8_t> voice(double seconds) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 300);
  const std::size_t n = static_cast<std::size_t>(seconds * kRate);
  std::vector<std::uint8_t> pcm(2 * n);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double pitch = 140 + 40 * std::sin(2 * M_PI * 0.7 * t);
    const double loud = 0.5 + 0.5 * std::sin(2 * M_PI * 0.3 * t);
    phase += 2 * M_PI * pitch / kRate;
    double s = 0;
    for (int h = 1; h <= 12; ++h) s += std::sin(h * phase) / h;
    const auto v = static_cast<std::int16_t>(std::clamp(4000 * loud * s + noise(random), -32000.0, 32000.0));
    pcm[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
    pcm[2 * i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  }
  return pcm;
}

std::vector<std::uint8_t> wav_of(std::span<const std::uint8_t> pcm) {
  std::vector<std::uint8_t> wav;
  const auto le = [&wav](std::uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  };
  const auto text = [&wav](const char* t) { wav.insert(wav.end(), t, t + 4); };
  const auto size = static_cast<std::uint32_t>(pcm.size());
  text("RIFF");
  le(36 + size, 4);
  text("WAVE");
  text("fmt ");
  le(16, 4);
  le(1, 2);
  le(1, 2);
  le(kRate, 4);
  le(kRate * 2, 4);
  le(2, 2);
  le(16, 2);
  text("data");
  le(size, 4);
  wav.insert(wav.end(), pcm.begin(), pcm.end());
  return wav;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<double> lengths;
  std::stringstream list(argc > 2 ? argv[2] : "10,60,115");
  for (std::string item; std::getline(list, item, ',');) lengths.push_back(std::stod(item));

  // The speech stand-in notes when the whole request is in.
  std::mutex m;
  std::vector<Clock::time_point> whole_in;
  stand_in::Server speech([&](const stand_in::Request& r) {
    if (r.method == "POST") {
      std::lock_guard l(m);
      whole_in.push_back(Clock::now());
    }
    return r.method == "HEAD" ? stand_in::Answer{.status = 404}
                              : stand_in::Answer{.body = R"({"text":"ok"})"};
  });
  const std::string base = speech.url("/openai/v1");
  ::setenv("TELLOWISP_SPEECH_URL", base.c_str(), 1);
  shell::HttpClient client([](std::function<void()> task) { task(); });

  for (const double seconds : lengths) {
    const std::vector<std::uint8_t> pcm = voice(seconds);
    // The page streams a quarter of a second at a time; the stop brings the last block.
    constexpr std::size_t kBlock = 2 * kRate / 4;
    const std::size_t streamed = pcm.size() > kBlock ? (pcm.size() - 1) / kBlock * kBlock : 0;
    std::vector<double> stop;
    std::vector<std::uint8_t> ogg;
    for (int run = 0; run < runs; ++run) {
      auto stream = OggOpusStream::make(kRate);
      if (!stream) {
        std::fprintf(stderr, "stream encoder: %s\n", stream.error().c_str());
        return 1;
      }
      const std::size_t frame = (*stream)->frame_samples() * 2;
      std::size_t done = 0;
      for (std::size_t at = kBlock; at <= streamed; at += kBlock) {
        const std::size_t upto = at / frame * frame;
        if (!(*stream)->add_frames(std::span(pcm).subspan(done, upto - done))) return 1;
        done = upto;
      }
      const std::vector<std::uint8_t> tail = wav_of(std::span(pcm).subspan(done));
      const auto started = Clock::now();
      auto file = (*stream)->finish(std::span(tail).subspan(44));
      stop.push_back(ms(Clock::now() - started));
      if (!file) return 1;
      ogg = std::move(*file);
    }
    char name[96];
    std::snprintf(name, sizeof name, "stop encoding %.0f s", seconds);
    print(name, stop);

    std::vector<double> caller, handed;
    client.warm(base + "/", std::chrono::seconds(15), std::chrono::seconds(15));
    while (client.in_flight() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int run = 0; run < runs; ++run) {
      std::size_t before;
      {
        std::lock_guard l(m);
        before = whole_in.size();
      }
      std::promise<void> answered;
      TranscriptionRequest request{"gsk_bench_key", audio_upload(ogg), DictationMode::transcribe,
                                   "en", std::nullopt};
      const auto started = Clock::now();
      request_transcription(client, std::move(request), [&](Result<std::string>) { answered.set_value(); });
      caller.push_back(ms(Clock::now() - started));
      answered.get_future().wait();
      std::lock_guard l(m);
      if (whole_in.size() > before) handed.push_back(ms(whole_in[before] - started));
    }
    std::snprintf(name, sizeof name, "hand-over %.0f s (%zu B), caller's share", seconds,
                  ogg.size());
    print(name, caller);
    std::snprintf(name, sizeof name, "hand-over %.0f s, to the whole request at the stand-in",
                  seconds);
    if (!handed.empty()) print(name, handed);
  }
  return 0;
}
