#include "core/submit_audio.h"

#include <cstring>
#include <iostream>
#include <span>

#include "core/base64.h"
#include "core/opus_upload.h"
#include "core/paste.h"
#include "core/recording.h"
#include "core/speech_request.h"
#include "records/api_key.h"
#include "records/corrections.h"
#include "records/dictionary.h"
#include "records/history.h"
#include "records/settings.h"
#include "records/usage.h"
#include "records/usage_report.h"
#include "shell/app.h"

namespace tellowisp {
namespace {

constexpr const char* kNoKey = "Aucune clé API Groq. Ouvrez les réglages.";
constexpr const char* kKeptOnClipboard = "Texte gardé dans le presse-papier : Ctrl+V";

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Failure of the dictation: back to Idle (unless a newer recording has begun), the message to
// the overlay, which shows it and cancels 2.5 s later.
Result<void> dictation_failed(shell::App& app, const SubmitAudio& request, const std::string& message) {
  if (recording_state(app).end(request.dictation))
    (void)app.emit_to("overlay", "transcription-error", shell::json_quote(message));
  return fail(message);
}

}  // namespace

std::optional<std::uint64_t> wav_duration_ms(std::span<const std::uint8_t> audio) {
  if (audio.size() < 44 || std::memcmp(audio.data(), "RIFF", 4) != 0 ||
      std::memcmp(audio.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  const std::uint64_t byte_rate = le32(audio.data() + 28);
  if (byte_rate == 0) return std::nullopt;
  // Everything after the 44-byte header counts as audio.
  return (std::uint64_t{audio.size()} * 1000 - 44000) / byte_rate;
}

Result<void> submit_audio_body(shell::App& app, const SubmitAudio& request) {
  return submit_audio_body(app, request, platform_keyboard());
}

Result<void> submit_audio_body(shell::App& app, const SubmitAudio& request,
                               const KeyboardFactory& make_keyboard) {
  const std::optional<std::string> key = read_api_key();
  if (!key) return dictation_failed(app, request, kNoKey);
  const Settings settings = load_settings();

  auto audio = decode_base64(request.audio_base64);
  if (!audio) return dictation_failed(app, request, audio.error());
  const std::optional<std::uint64_t> duration =
      request.duration_ms ? request.duration_ms : wav_duration_ms(*audio);

  const Dictionary dictionary = load_dictionary();
  const std::optional<std::string> prompt = build_prompt(dictionary);

  // The page's WAV goes as Ogg/Opus; as it is when it cannot be encoded.
  const auto opus = encode_ogg_opus(*audio);
  const std::span<const std::uint8_t> upload = opus ? std::span(*opus) : std::span(*audio);
  auto heard = request_transcription(*key, upload, settings.mode, settings.language, prompt);
  if (!heard) return dictation_failed(app, request, heard.error());

  if (heard->empty()) {
    if (finish_dictation(app, request.dictation))
      (void)app.emit_to("overlay", "transcription-done", shell::json_quote(""));
    return {};
  }

  const std::string text = apply_corrections(dictionary, *heard);
  add_history_entry(text, duration);
  record_usage(settings.mode, duration.value_or(0), text);
  (void)app.emit_to("settings", "history-changed", shell::json_null());
  (void)app.emit_to("settings", "usage-changed", shell::json_null());
  app.spawn([&app] { send_usage_report(); });

  if (finish_dictation(app, request.dictation))
    (void)app.emit_to("overlay", "transcription-done", shell::json_quote(text));

  if (auto pasted = paste_text(app, text, make_keyboard); !pasted) {
    std::cerr << "[submit] paste failed: " << pasted.error() << std::endl;
    // Only when no newer recording owns the overlay by now.
    if (recording_state(app).dictation() == request.dictation) {
      show_overlay(app);
      (void)app.emit_to("overlay", "transcription-error", shell::json_quote(kKeptOnClipboard));
    }
    return fail(pasted.error());
  }
  return {};
}

}  // namespace tellowisp
