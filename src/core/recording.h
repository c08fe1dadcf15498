#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/recording_state.h"

namespace tellowisp::shell {
class App;
}

namespace tellowisp {

// Set when the overlay page reports that its listeners are in place; never cleared.
extern std::atomic<bool> OVERLAY_READY;

// The RecordingState that run placed in the state registry.
RecordingState& recording_state(shell::App& app);

// Every operation below may be called from any thread; none reports a failure.

// Idle → start, Recording → stop, Busy → nothing.
void toggle_recording(shell::App& app);
// stop false: start, taken only from Idle; stop true: stop, taken only from Recording.
void request_start_stop(shell::App& app, bool stop);
// A start shows the overlay and sends "start-recording" once the page is ready (at once when
// it already is, otherwise when it reports ready or after overlay_ready_limit, from a main-loop
// timer); a stop sends "stop-recording" after that start, never before it. Whatever a start
// throws undoes the start before it reaches the caller.
void apply_recording_action(shell::App& app, RecordingAction action);

// The cancel: Idle whatever the phase, "cancel-recording" to the overlay, overlay hidden.
// A transcription already under way is not stopped.
void abort_dictation(shell::App& app);

// The end of dictation `dictation` (SubmitAudio::dictation: the number of the recording that
// had stopped last when its submit_audio call arrived): Idle and the overlay hidden, unless a
// newer recording has started since; that one is then left alone and false comes back (the
// caller then sends nothing to the overlay either). The failure path does the same without hiding
// the overlay: RecordingState::end(dictation), then "transcription-error" only when that gave true.
bool finish_dictation(shell::App& app, std::uint64_t dictation);

// Sizes the overlay 260 × 80 and places it near the bottom of the monitor it occupies, then
// shows it without taking the focus.
void show_overlay(shell::App& app);
void hide_overlay(shell::App& app);

// The overlay_ready command: the page's listeners are in place. Sets OVERLAY_READY and sends
// the current dictation's start if it was waiting for the page, or if it went out before
// (after overlay_ready_limit) and so may have reached no listener: sent again, with the stop
// when one was taken, it replaces the page's recorder if the page did hear the first.
void overlay_ready(shell::App& app);

// How long a start waits for a page that has not reported ready; "start-recording" then goes
// out all the same (and a stop taken meanwhile right after it).
inline constexpr std::chrono::milliseconds overlay_ready_limit{2000};

// "[overlay] {msg}" on standard error.
void log_overlay_message(std::string_view msg);

}  // namespace tellowisp
