#pragma once

#include <functional>
#include <utility>

#include "shell/app.h"

namespace tellowisp::shell {

// Whether the process may end now without cutting short what the user is doing, and a way to
// hear when it may. The shell cannot know what holds the process (the program's dictation
// does): the program places one in the state registry (App::manage), and what ends the process
// of its own accord (an update's restart, an installer's start) goes through
// when_process_may_end.
struct ProcessEndGate {
  // Calls `go` once, on the main thread and never inside this call, at a turn of the main loop
  // where the process may end; `go` then ends it before that turn is over.
  std::function<void(App& app, std::function<void()> go)> when_may_end;
};

// `go` on the main thread once the program's gate lets the process end; without a gate, at the
// main thread's next turn.
inline void when_process_may_end(App& app, std::function<void()> go) {
  if (ProcessEndGate* gate = app.try_state<ProcessEndGate>(); gate && gate->when_may_end)
    return gate->when_may_end(app, std::move(go));
  app.run_on_main_thread(std::move(go));
}

}  // namespace tellowisp::shell
