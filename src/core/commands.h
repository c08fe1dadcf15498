#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "core/submit_audio.h"
#include "json/result.h"

namespace tellowisp::shell {
class App;
class Invocation;
}  // namespace tellowisp::shell

namespace tellowisp {

// The command handler of the application: the program's own 23 commands. Selects the command
// by its exact name, decodes the arguments by key in the command's order, runs the body and
// answers the call once (submit_audio later, from a worker); a body that throws is answered
// with "<command> failed: <what it threw>". Returns false, answering
// nothing, for a name that is not one of them: the shell then answers "Command {} not found".
bool invoke_dispatch(const shell::Invocation& call);

// submit_audio's arguments (audioBase64, then durationMs) with the dictation they belong to
// (the recording that stopped last); the failure is the call's answer.
Result<SubmitAudio> decode_submit_audio(const shell::Invocation& call);

// Runs `job` on a worker after the record saves asked before it (set_settings, set_dictionary,
// usage_report_preview do their file work there too), one at a time in call order; `job` must
// not throw.
void in_record_order(shell::App& app, std::function<void()> job);

// The names invoke_dispatch knows, in table order.
std::span<const std::string_view> command_names();

}  // namespace tellowisp
