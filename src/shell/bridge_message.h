#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/json_text.h"

namespace tellowisp::shell {

// One page message {"cmd": name, "args": {...}} as the command bridge hands it on.
struct BridgeMessage {
  std::string command;
  JsonText arguments;  // compact; "{}" when the page gave none
};

// Reads the message text with our own JSON reader, which is many times quicker on a large
// message than the web engine's parse followed by re-serialising the arguments. It answers only
// where the result is certainly the one the engine's way gives (the text is the engine's
// JSON.stringify of plain data); anything else (a fraction or an integer past 2^53, an
// array-index key, whose place the engine reorders, a text our strict reader refuses) gives
// none, and the caller takes the engine's way, which decides what the message means.
std::optional<BridgeMessage> read_bridge_message(std::string_view text);

}  // namespace tellowisp::shell
