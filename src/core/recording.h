#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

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
void apply_recording_action(shell::App& app, RecordingAction action);

// The cancel: Idle whatever the phase, "cancel-recording" to the overlay, overlay hidden.
// A transcription already under way is not stopped.
void abort_dictation(shell::App& app);

// The end of dictation `dictation` (SubmitAudio::dictation: the number current when its
// submit_audio call arrived): Idle and the overlay hidden, unless a newer recording has
// started since; that one is then left alone and false comes back (the caller then sends
// nothing to the overlay either). The failure path does the same without hiding the overlay:
// RecordingState::end(dictation), then "transcription-error" only when that gave true.
bool finish_dictation(shell::App& app, std::uint64_t dictation);

// Sizes the overlay 260 × 80 and places it near the bottom of the monitor it occupies, then
// shows it without taking the focus.
void show_overlay(shell::App& app);
void hide_overlay(shell::App& app);

// Waits (10 ms polls, 2 s at most) for the overlay page to be ready, then sends it
// "start-recording" whether it became ready or not.
void overlay_start_thread(shell::App& app);

// The clock, the pause and the flag of that wait, replaceable so the wait can be checked
// without waiting.
struct OverlayWait {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
  };
  const std::atomic<bool>* ready = &OVERLAY_READY;
};
void overlay_start_thread(shell::App& app, const OverlayWait& wait);

inline constexpr std::chrono::milliseconds overlay_ready_poll{10};
inline constexpr std::chrono::milliseconds overlay_ready_limit{2000};

// "[overlay] {msg}" on standard error.
void log_overlay_message(std::string_view msg);

}  // namespace tellowisp
