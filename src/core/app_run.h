#pragma once

#include <functional>

#include "json/result.h"
#include "shell/builder.h"
#include "shell/context.h"

namespace tellowisp {

// The program: the facilities, RecordingState and the three hooks on the builder, the
// application context built on a thread with an 8 MiB stack, then the event loop on this
// (the main) thread. The process ends from within the loop.
void run();

// The builder as run prepares it: single instance, opener, clipboard, global shortcut,
// autostart, updater and process, in that order; RecordingState (Idle); then setup_app,
// handle_window_event and invoke_dispatch.
shell::Builder make_builder();

// What run does, on `platform`, with the context that `make_context` gives (run on the large
// stack thread; a failure there ends the process with exit code 101). A failure to build the
// application ends the process with "error while running tellowisp: {}" (exit code 101).
// Returns what the application's run returns (the real shell never returns).
int run_on(shell::Platform& platform, std::function<Result<shell::Context>()> make_context);

}  // namespace tellowisp
