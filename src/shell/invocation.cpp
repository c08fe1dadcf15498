/*
 * Keeps one page call in a Shared block that every copy of Invocation points to, so a copy moved
 * into a worker task answers the same call. resolve and reject both go through the atomic replied
 * flag, so only the first reply reaches respond. When the last copy goes, the Shared destructor
 * answers with a failure if nobody replied. The free functions build the shell's fixed failure
 * texts.
 */
#include "shell/invocation.h"

#include <atomic>

namespace tellowisp::shell {

struct Invocation::Shared {
  App* app;
  std::string command;
  JsonText arguments;
  std::string window_label;
  Respond respond;
  ChannelSend channel_send;
  std::atomic<bool> replied{false};

  // The last copy is gone without an answer (a task dropped or ended by an exception): the page
  // still gets one, so that its call never hangs.
  ~Shared() {
    // exchange sets the flag and returns its old value: after an earlier reply, or with no respond
    // to call, nothing is sent.
    if (replied.exchange(true) || !respond) return;
    try {
      respond(std::unexpected("command " + command + " ended without an answer"));
    } catch (...) {
      // Nothing more can be told to the page.
    }
  }
};

Invocation::Invocation(App& app, std::string command, JsonText arguments, std::string window_label,
                       Respond respond, ChannelSend channel_send)
    : shared_(std::make_shared<Shared>()) {
  shared_->app = &app;
  shared_->command = std::move(command);
  // Empty argument text is stored as "{}" so readers of arguments() never see an empty string.
  shared_->arguments = arguments.empty() ? JsonText("{}") : std::move(arguments);
  shared_->window_label = std::move(window_label);
  shared_->respond = std::move(respond);
  shared_->channel_send = std::move(channel_send);
}

App& Invocation::app() const { return *shared_->app; }
const std::string& Invocation::command() const { return shared_->command; }
const JsonText& Invocation::arguments() const { return shared_->arguments; }
const std::string& Invocation::window_label() const { return shared_->window_label; }

void Invocation::resolve(JsonText value) const {
  // The first call swaps false to true and answers; every later resolve or reject sees true and
  // returns. The flag is set even without respond, so replied() still reports true.
  if (shared_->replied.exchange(true)) return;
  if (shared_->respond) shared_->respond(std::move(value));
}

void Invocation::reject(std::string text) const {
  if (shared_->replied.exchange(true)) return;
  if (shared_->respond) shared_->respond(std::unexpected(std::move(text)));
}

bool Invocation::replied() const { return shared_->replied.load(); }

Result<void> Invocation::send_to_channel(std::string_view channel, JsonText message) const {
  // The default-constructed ChannelSend is empty, so the call fails instead of silently dropping
  // the message.
  if (!shared_->channel_send) return fail("channels are not available here");
  return shared_->channel_send(channel, std::move(message));
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string command_not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string missing_argument_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_argument_text(std::string_view command, std::string_view key,
                                  std::string_view reader_message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reader_message);
}

}  // namespace tellowisp::shell
