#include "core/recording.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "core/speech_request.h"
#include "shell/app.h"

namespace tellowisp {

std::atomic<bool> OVERLAY_READY{false};

namespace {

constexpr std::string_view overlay_label = "overlay";

constexpr double overlay_width = 260;
constexpr double overlay_height = 80;
constexpr double overlay_rise = 180;  // from the monitor's bottom to the overlay's top

void send_to_overlay(shell::App& app, std::string_view event) {
  // An overlay that is gone or a delivery that fails is no concern of the recording.
  (void)app.emit_to(overlay_label, event, shell::json_null());
}

// The waiting thread could not be started: nothing would ever tell the page to record, so
// this start is undone rather than left stuck in Recording.
void undo_start(shell::App& app, std::uint64_t dictation) {
  if (recording_state(app).end(dictation)) hide_overlay(app);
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
      show_overlay(app);
      // DNS, TCP and TLS while the user speaks, not after the stop.
      warm_speech_connection(app);
      try {
        std::thread([&app] { overlay_start_thread(app); }).detach();
      } catch (const std::system_error&) {
        undo_start(app, *dictation);
      }
      return;
    }
    case RecordingAction::Stop:
      if (state.stop()) send_to_overlay(app, "stop-recording");
      return;
    case RecordingAction::Nothing:
      return;
  }
}

void abort_dictation(shell::App& app) {
  recording_state(app).reset();
  send_to_overlay(app, "cancel-recording");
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

void overlay_start_thread(shell::App& app) {
  overlay_start_thread(app, OverlayWait{});
}

void overlay_start_thread(shell::App& app, const OverlayWait& wait) {
  const auto started = wait.now();
  while (!wait.ready->load()) {
    if (wait.now() - started > overlay_ready_limit) break;
    wait.sleep(overlay_ready_poll);
  }
  send_to_overlay(app, "start-recording");
}

void log_overlay_message(std::string_view msg) {
  std::string line = "[overlay] ";
  line.append(msg);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tellowisp
