#include "core/recording.h"

#include <cstdio>
#include <string>

#include "core/audio_stream.h"
#include "core/road_trace.h"
#include "core/speech_request.h"
#include "core/submit_audio.h"
#include "shell/app.h"
#include "shell/guarded.h"

namespace tellowisp {

std::atomic<bool> OVERLAY_READY{false};

namespace {

constexpr std::string_view overlay_label = "overlay";

constexpr double overlay_width = 260;
constexpr double overlay_height = 80;
constexpr double overlay_rise = 180;  // from the monitor's bottom to the overlay's top

void send_to_overlay(shell::App& app, std::string_view event,
                     const shell::JsonText& payload = shell::json_null()) {
  // An overlay that is gone or a delivery that fails is no concern of the recording.
  (void)app.emit_to(overlay_label, event, payload);
}

// The one place that hands the page a dictation's start, and with it a stop already taken.
void send_page_start(shell::App& app, std::uint64_t dictation) {
  RecordingState& state = recording_state(app);
  std::lock_guard order(state.page_order());
  bool again = false;
  const PageStart due = state.start_page(dictation, OVERLAY_READY.load(), &again);
  if (due == PageStart::none) return;
  // The second sending says so, so that a page that heard the first keeps its recorder.
  const shell::JsonText payload = again ? shell::JsonText(R"({"again":true})") : shell::json_null();
  send_to_overlay(app, "start-recording", payload);
  road_mark("start-recording");
  if (due == PageStart::start_then_stop) send_to_overlay(app, "stop-recording", payload);
}

// Shows the overlay and has the page start, now or once it is ready.
void show_and_start_page(shell::App& app, std::uint64_t dictation) {
  show_overlay(app);
  road_mark("overlay-shown");
  if (OVERLAY_READY.load()) {
    send_page_start(app, dictation);
    return;
  }
  // A ready report in the meantime sends the start itself; the timer then finds it sent.
  app.run_after(overlay_ready_limit, [&app, dictation] { send_page_start(app, dictation); });
}

}  // namespace

RecordingState& recording_state(shell::App& app) {
  return app.state<RecordingState>();
}

void toggle_recording(shell::App& app) {
  RecordingAction action = RecordingAction::Nothing;
  switch (recording_state(app).phase()) {
    case RecordingPhase::Idle:
      action = RecordingAction::Start;
      break;
    case RecordingPhase::Recording:
      action = RecordingAction::Stop;
      break;
    case RecordingPhase::Busy:
      break;
  }
  apply_recording_action(app, action);
}

void request_start_stop(shell::App& app, bool stop) {
  RecordingPhase phase = recording_state(app).phase();
  RecordingAction action = RecordingAction::Nothing;
  if (!stop && phase == RecordingPhase::Idle) action = RecordingAction::Start;
  if (stop && phase == RecordingPhase::Recording) action = RecordingAction::Stop;
  apply_recording_action(app, action);
}

void apply_recording_action(shell::App& app, RecordingAction action) {
  // The phase is read again here: another caller may have changed it since the decision,
  // and the action then turns into nothing.
  RecordingState& state = recording_state(app);
  switch (action) {
    case RecordingAction::Start: {
      std::optional<std::uint64_t> dictation = state.begin();
      if (!dictation) return;
      try {
        show_and_start_page(app, *dictation);
      } catch (...) {
        // Nothing may be left to tell the page to record: undo the start rather than leave
        // the phase stuck in Recording, then let the caller report what went wrong.
        if (state.end(*dictation))
          (void)shell::run_guarded("hiding the overlay", [&app] { hide_overlay(app); });
        throw;
      }
      // DNS, TCP and TLS while the user speaks, not after the stop.
      (void)shell::run_guarded("speech connection", [&app] { warm_speech_connection(app); });
      return;
    }
    case RecordingAction::Stop: {
      StopTaken taken = StopTaken::refused;
      {
        std::lock_guard order(state.page_order());
        taken = state.stop();
        road_mark("stop");
        if (taken == StopTaken::send_now) send_to_overlay(app, "stop-recording");
      }
      // The key's read begins now, so that the submission finds it ready.
      if (taken != StopTaken::refused)
        (void)shell::run_guarded("key read", [&] {
          begin_dictation_key_read(app, state.stopped_dictation());
        });
      return;
    }
    case RecordingAction::Nothing:
      return;
  }
}

void abort_dictation(shell::App& app) {
  RecordingState& state = recording_state(app);
  {
    // Ordered with the start: a start still waiting is withdrawn, one sent already is
    // followed by this cancel.
    std::lock_guard order(state.page_order());
    state.reset();
    send_to_overlay(app, "cancel-recording");
  }
  // No submission will take what the cancelled recording streamed.
  drop_audio_stream(app);
  hide_overlay(app);
}

bool finish_dictation(shell::App& app, std::uint64_t dictation) {
  if (!recording_state(app).end(dictation)) return false;
  hide_overlay(app);
  return true;
}

void show_overlay(shell::App& app) {
  std::shared_ptr<shell::Window> window = app.get_window(overlay_label);
  if (!window) return;
  // The monitor the overlay is on now, not the primary one. Its origin is deliberately not
  // added: the overlay is placed from the desktop origin.
  Result<std::optional<shell::Monitor>> monitor = window->current_monitor();
  if (monitor && *monitor) {
    shell::LogicalSize area = (*monitor)->logical_size();
    (void)window->set_size({overlay_width, overlay_height});
    (void)window->set_position({(area.width - overlay_width) / 2, area.height - overlay_rise});
  }
  (void)window->show();
}

void hide_overlay(shell::App& app) {
  if (std::shared_ptr<shell::Window> window = app.get_window(overlay_label)) (void)window->hide();
}

void overlay_ready(shell::App& app) {
  OVERLAY_READY.exchange(true);
  send_page_start(app, recording_state(app).dictation());
}

void log_overlay_message(std::string_view msg) {
  std::string line = "[overlay] ";
  line.append(msg);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tellowisp
