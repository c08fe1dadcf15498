#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/result.h"
#include "shell/json_text.h"

namespace tellowisp::shell {

class App;

// A command call from a page: its name, its arguments (one JSON object), the label of the
// calling window, and a one-shot reply. Copies share the same call, so a copy can be moved
// into a worker task that answers later. The first reply wins; later ones are ignored.
// A reply may be given from any thread. When the last copy goes without a reply, the call is
// answered with a failure then, so every call gets exactly one answer.
class Invocation {
 public:
  using Respond = std::function<void(Result<JsonText>)>;
  // Sends `message` to the page-side channel named by its reference ("__CHANNEL__:<id>").
  using ChannelSend = std::function<Result<void>(std::string_view channel, JsonText message)>;

  Invocation(App& app, std::string command, JsonText arguments, std::string window_label,
             Respond respond, ChannelSend channel_send = {});

  App& app() const;
  const std::string& command() const;
  // The arguments object as compact JSON text; "{}" when the page gave none.
  const JsonText& arguments() const;
  const std::string& window_label() const;

  // Success: the page's call resolves with `value` (JSON text of any value).
  void resolve(JsonText value) const;
  // Failure: the page's call rejects with `text` (it arrives as a JSON string).
  void reject(std::string text) const;
  bool replied() const;

  // Delivers a message to a channel the page passed as an argument (e.g. onEvent).
  Result<void> send_to_channel(std::string_view channel, JsonText message) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The shell's texts for a refused or undecodable call. The command hook uses the last two
// when it decodes arguments.
std::string command_not_found_text(std::string_view command);   // "Command {} not found"
std::string command_not_allowed_text(std::string_view command);  // "Command {} not allowed by ACL"
std::string missing_argument_text(std::string_view command, std::string_view key);
// Ends with the JSON reader's message.
std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view reader_message);

// The command hook: true when it knows the command (it then answers exactly once, now or
// later); false leaves the call to the shell, which answers "Command {} not found".
using CommandHook = std::function<bool(const Invocation&)>;

}  // namespace tellowisp::shell
