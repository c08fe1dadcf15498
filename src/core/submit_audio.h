#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/audio_stream.h"
#include "core/paste.h"
#include "json/result.h"

namespace tellowisp::shell {
class App;
class Invocation;
}  // namespace tellowisp::shell

namespace tellowisp {

// The decoded arguments of submit_audio, and the dictation they belong to.
struct SubmitAudio {
  std::string audio_base64;                  // the recording, standard padded base64
  std::optional<std::uint64_t> duration_ms;  // none when absent or null
  // RecordingState::stopped_dictation() when the call arrived: the end of this dictation
  // leaves a newer recording alone (finish_dictation, RecordingState::end).
  std::uint64_t dictation = 0;
  // Set when the page streamed the recording: `audio_base64` is then a WAV of the samples that
  // came after the streamed blocks, and the recording is the stream's with those added.
  std::optional<StreamEnd> stream;
};

// The asynchronous command: runs on a worker thread, runs the body and answers the page's
// call with null or the failure text. Started by invoke_dispatch.
void submit_audio(shell::App& app, SubmitAudio request, shell::Invocation call);

// The length of a WAV recording from its header (everything after the first 44 bytes counts
// as audio); none for anything else, or a byte rate of 0.
std::optional<std::uint64_t> wav_duration_ms(std::span<const std::uint8_t> audio);

// Begins reading the API key for `dictation`, whose stop was just taken; its submission then
// takes that read rather than beginning one (the key is still read after the stop, fresh).
void begin_dictation_key_read(shell::App& app, std::uint64_t dictation);

using SubmitDone = std::function<void(Result<void>)>;

// The dictation's end: transcription, corrections, records, paste. Returns once the request is
// sent; `done` then gets success or the failure text the page receives, exactly once, from the
// network's completion or the paste's thread. Nothing it throws escapes: the dictation then
// fails with the exception's text.
void submit_audio_body(shell::App& app, SubmitAudio request, SubmitDone done);
// The same, pasting through the keyboard that `make_keyboard` gives (tests record it).
void submit_audio_body(shell::App& app, SubmitAudio request, KeyboardFactory make_keyboard,
                       SubmitDone done);

}  // namespace tellowisp
