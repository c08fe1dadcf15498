#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
  // RecordingState::dictation() when the call arrived: the end of this dictation leaves a
  // newer recording alone (finish_dictation, RecordingState::end).
  std::uint64_t dictation = 0;
};

// The asynchronous command: runs on a worker thread, runs the body and answers the page's
// call with null or the failure text. Started by invoke_dispatch.
void submit_audio(shell::App& app, SubmitAudio request, shell::Invocation call);

// The dictation's end: transcription, corrections, records, paste. Success or the failure
// text the page receives.
Result<void> submit_audio_body(shell::App& app, const SubmitAudio& request);

}  // namespace tellowisp
