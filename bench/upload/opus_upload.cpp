// Upload size on the PCM path: the page's 16 kHz WAV against the Ogg/Opus that is sent in its
// place, per second of speech and for a 30 s dictation, with that dictation's upload time at
// 5 Mbit/s (encoding + transfer, the transfer computed from the size) and the encoding time.
//
//   bench_upload_opus [speech.wav]
//
// Without an argument, 30 s of speech are made with espeak-ng and sox (16 kHz mono 16-bit).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/opus_upload.h"
#include "core/submit_audio.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The process's processor time (all its threads): the encoding's own cost, whatever else the
// machine runs.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

constexpr double kLinkBitsPerSecond = 5e6;

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 30 s of dictated sentences with short pauses, as the page would have recorded them.
std::vector<std::uint8_t> made_speech() {
  const fs::path dir =
      fs::temp_directory_path() / ("tellowisp-bench-opus-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string text;
  while (text.size() < 1400)
    text +=
        "Open the door please. Hello world, this is a dictation test. Close the window. Good "
        "morning. ";
  const std::string raw = (dir / "raw.wav").string(), wav = (dir / "speech.wav").string();
  const std::string cmd = "espeak-ng -s 150 -w '" + raw + "' '" + text + "' && sox '" + raw +
                          "' -r 16000 -c 1 -b 16 '" + wav + "' trim 0 30";
  std::vector<std::uint8_t> bytes;
  if (std::system(cmd.c_str()) == 0) bytes = read_file(wav);
  fs::remove_all(dir);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::uint8_t> wav = argc > 1 ? read_file(argv[1]) : made_speech();
  const auto duration_ms = tellowisp::wav_duration_ms(wav);
  if (wav.empty() || !duration_ms || *duration_ms == 0) {
    std::fprintf(stderr, "no speech recording (espeak-ng and sox, or a WAV file as argument)\n");
    return 1;
  }
  const double seconds = *duration_ms / 1000.0;

  // As the program encodes (pieces side by side), then in one piece for comparison.
  for (const bool whole : {false, true}) {
    std::vector<double> encode_ms, encode_cpu_ms;
    std::size_t ogg_bytes = 0;
    for (int run = 0; run < 15; ++run) {
      const auto started = Clock::now();
      const double cpu_started = cpu_ms();
      auto ogg = whole ? tellowisp::encode_ogg_opus(wav, 1) : tellowisp::encode_ogg_opus(wav);
      encode_cpu_ms.push_back(cpu_ms() - cpu_started);
      encode_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      if (!ogg) {
        std::fprintf(stderr, "encoding failed: %s\n", ogg.error().c_str());
        return 1;
      }
      ogg_bytes = ogg->size();
    }
    std::sort(encode_ms.begin(), encode_ms.end());
    std::sort(encode_cpu_ms.begin(), encode_cpu_ms.end());
    const double encode_median = encode_ms[encode_ms.size() / 2];

    const double wav_per_s = wav.size() / seconds, ogg_per_s = ogg_bytes / seconds;
    auto upload_s = [](double bytes) { return bytes * 8 / kLinkBitsPerSecond; };
    if (whole) {
      std::printf("encoded in one piece, for comparison:\n");
    } else {
      std::printf("recording: %.1f s of speech, 16 kHz mono 16-bit WAV\n", seconds);
      std::printf("upload per second of speech: WAV %.0f B, Ogg/Opus %.0f B (ratio %.3f)\n",
                  wav_per_s, ogg_per_s, ogg_per_s / wav_per_s);
      std::printf("30 s dictation: WAV %.0f B, Ogg/Opus %.0f B\n", wav_per_s * 30, ogg_per_s * 30);
    }
    std::printf(
        "30 s dictation's upload at 5 Mbit/s: WAV %.3f s; Ogg/Opus %.3f s (transfer %.3f s + "
        "encoding %.3f s)\n",
        upload_s(wav_per_s * 30), upload_s(ogg_per_s * 30) + encode_median * 30 / seconds / 1000,
        upload_s(ogg_per_s * 30), encode_median * 30 / seconds / 1000);
    std::printf("encoding: median %.1f ms (%.1f-%.1f) for %.1f s, %zu runs\n", encode_median,
                encode_ms.front(), encode_ms.back(), seconds, encode_ms.size());
    std::printf("encoding, processor time: median %.1f ms (%.1f-%.1f)\n",
                encode_cpu_ms[encode_cpu_ms.size() / 2], encode_cpu_ms.front(),
                encode_cpu_ms.back());
  }

  // As a streamed recording is encoded: a quarter of a second at a time while it is recorded,
  // so that the stop has only its last block to encode and the file to write.
  const std::span<const std::uint8_t> pcm = std::span(wav).subspan(44);
  constexpr std::size_t kBlockBytes = 2 * 4000;
  std::vector<double> stop_ms;
  std::size_t streamed_bytes = 0;
  bool same = true;
  const auto whole = tellowisp::encode_ogg_opus(wav, 1);
  for (int run = 0; run < 15; ++run) {
    auto stream = tellowisp::OggOpusStream::make(16000);
    if (!stream) {
      std::fprintf(stderr, "stream encoder: %s\n", stream.error().c_str());
      return 1;
    }
    const std::size_t frame_bytes = (*stream)->frame_samples() * 2;
    std::size_t done = 0;
    for (std::size_t at = kBlockBytes; at + kBlockBytes <= pcm.size(); at += kBlockBytes) {
      const std::size_t upto = at / frame_bytes * frame_bytes;
      if (!(*stream)->add_frames(pcm.subspan(done, upto - done))) return 1;
      done = upto;
    }
    const auto started = Clock::now();
    auto ogg = (*stream)->finish(pcm.subspan(done));
    stop_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    if (!ogg) return 1;
    streamed_bytes = ogg->size();
    same = same && whole && *ogg == *whole;
  }
  std::sort(stop_ms.begin(), stop_ms.end());
  std::printf(
      "streamed in 250 ms blocks: upload per second of speech %.0f B, %s the one-piece file\n",
      streamed_bytes / seconds, same ? "byte for byte" : "NOT");
  std::printf(
      "streamed: the stop's encoding (last block and the file) median %.2f ms (%.2f-%.2f)\n",
      stop_ms[stop_ms.size() / 2], stop_ms.front(), stop_ms.back());
  return 0;
}
