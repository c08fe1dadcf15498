#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "shell/json_text.h"

namespace tellowisp::shell {

using ListenerId = std::uint64_t;

// One emission as a native listener receives it.
struct Event {
  std::string name;
  JsonText payload;  // "null" when the emitter gave none
  // The window label it was addressed to; empty for an emission to every target.
  std::string target;
};

// Native listeners are called synchronously on the emitting thread, before emit returns,
// for every emission of their name, whatever it is addressed to and whoever emits it (a
// page's "plugin:event|emit" / "emit_to" included).
using EventHandler = std::function<void(const Event&)>;

}  // namespace tellowisp::shell
