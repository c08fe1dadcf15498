#pragma once

// What the dictation tests hand to submit_audio: a recording and a keyboard that records.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "clavonel/recording_backend.h"
#include "core/paste.h"

namespace tellowisp {

// A fresh data folder for the running test, named after it, and the environment of a dictation
// test: no Secret Service (the key comes from the environment) and the speech service at
// `speech_base`.
inline std::filesystem::path dictation_test_home(const std::string& prefix,
                                                 const std::string& speech_base) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() /
                        (prefix + std::to_string(::getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  ::setenv("GROQ_API_KEY", "gsk_test_key", 1);
  ::setenv("TELLOWISP_SPEECH_URL", speech_base.c_str(), 1);
  return home;
}

// Standard padded base64 of `bytes`.
template <class Bytes>
std::string base64_text(const Bytes& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto at = [&bytes](std::size_t i) -> std::uint32_t { return std::uint8_t(bytes[i]); };
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int k = 3; k >= 0; --k) out += alphabet[(n >> (6 * k)) & 63];
  }
  if (const std::size_t left = bytes.size() - i; left > 0) {
    const std::uint32_t n = at(i) << 16 | (left == 2 ? at(i + 1) << 8 : 0);
    out += alphabet[n >> 18];
    out += alphabet[(n >> 12) & 63];
    out += left == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A 16 kHz mono WAV (byte rate 32,000) of `total_bytes` bytes, silence after the header, in
// standard padded base64.
inline std::string wav_base64(std::size_t total_bytes, char bits_per_sample = 16) {
  std::string wav(
      "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0",
      44);
  wav[34] = bits_per_sample;
  wav.resize(total_bytes, '\0');
  return base64_text(wav);
}

// Pastes into `journal` instead of the desktop.
inline KeyboardFactory recording_keyboard(std::shared_ptr<clavonel::testing::Journal> journal) {
  return [journal]() -> std::expected<clavonel::Clavonel, clavonel::KeyboardCreateError> {
    return clavonel::Clavonel::with_backend(
        std::make_unique<clavonel::testing::RecordingBackend>(journal),
        clavonel::KeyboardSettings{});
  };
}

}  // namespace tellowisp
