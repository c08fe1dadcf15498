#include "core/submit_audio.h"

#include "core/recording.h"
#include "shell/app.h"

namespace tellowisp {

// Stand-in until the transcription is wired: the dictation ends as any failed one does, so
// the overlay shows the text and the phase is free for the next recording.
Result<void> submit_audio_body(shell::App& app, const SubmitAudio& request) {
  const std::string message = "La transcription n'est pas encore disponible.";
  if (recording_state(app).end(request.dictation)) {
    (void)app.emit_to("overlay", "transcription-error", shell::json_quote(message));
  }
  return fail(message);
}

}  // namespace tellowisp
