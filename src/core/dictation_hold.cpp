#include "core/dictation_hold.h"

#include <atomic>

#include "core/recording_state.h"
#include "shell/app.h"

namespace tellowisp {
namespace {

// The holds of one application, placed in its registry by the first one.
struct DictationHolds {
  std::atomic<int> count{0};
};

std::atomic<int>& hold_count(shell::App& app) {
  app.manage<DictationHolds>();
  return app.state<DictationHolds>().count;
}

void look(shell::App& app, const std::shared_ptr<std::function<void()>>& go) {
  if (no_dictation_under_way(app)) return (*go)();
  app.run_after(kDictationEndPoll, [&app, go] { look(app, go); });
}

}  // namespace

DictationHold::DictationHold(shell::App& app) : app_(app) {
  ++hold_count(app_);
}

DictationHold::~DictationHold() {
  --hold_count(app_);
}

bool no_dictation_under_way(shell::App& app) {
  // The phase first: once it is Idle, only a start (on the main thread, where this runs) begins
  // a dictation, and a submission takes its hold before its dictation leaves Busy.
  const RecordingState* state = app.try_state<RecordingState>();
  if (state && state->phase() != RecordingPhase::Idle) return false;
  return hold_count(app) == 0;
}

void when_no_dictation(shell::App& app, std::function<void()> go) {
  auto shared = std::make_shared<std::function<void()>>(std::move(go));
  app.run_on_main_thread([&app, shared] { look(app, shared); });
}

}  // namespace tellowisp
