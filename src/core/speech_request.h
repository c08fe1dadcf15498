#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "records/settings.h"

namespace tellowisp::shell {
class App;
class HttpClient;
}  // namespace tellowisp::shell

namespace tellowisp {

// The speech service's base URL: TELLOWISP_SPEECH_URL when set (tests point it at a loopback
// server), else the one the program was built with.
std::string speech_base_url();

// True for bytes that start "RIFF" and have "WAVE" at offset 8.
bool looks_like_wav(std::span<const std::uint8_t> audio);

// The file part of the request: the bytes, with the name and type the service is told.
struct AudioUpload {
  std::vector<std::uint8_t> bytes;
  std::string filename;
  std::string type;
};
// Name and type chosen from the bytes (upload_file): "audio.wav"/"audio/wav" for a WAV,
// "audio.ogg"/"audio/ogg" for Ogg, else "audio.webm"/"audio/webm".
AudioUpload audio_upload(std::vector<std::uint8_t> bytes);

struct TranscriptionRequest {
  std::string key;
  AudioUpload audio;
  DictationMode mode = DictationMode::transcribe;
  std::string language;
  std::optional<std::string> prompt;
};

using TranscriptionDone = std::function<void(Result<std::string>)>;

// One multipart POST to the speech service, on `client`. `done` gets the recognised text,
// trimmed (possibly empty), or a failure text in which every occurrence of the key is masked,
// cut to a readable length. Waits: connect 15 s, a low-speed limit while the audio is sent,
// then 120 s for the answer; an answer body over 1 MiB fails.
void request_transcription(shell::HttpClient& client, TranscriptionRequest request,
                           TranscriptionDone done);

// Opens the run's connection to the speech service, or checks that it is still alive, so that
// the request at the stop finds DNS, TCP and TLS done. Called when a recording starts.
void warm_speech_connection(shell::App& app);

}  // namespace tellowisp
