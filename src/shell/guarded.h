#pragma once

#include <functional>
#include <string_view>

namespace tellowisp::shell {

// Runs `body`, and turns anything it throws into one line on standard error
// ("[<what>] failed: <text>"): a hook, a timer or a task that throws must not end the
// program or take its thread with it. False when it threw.
bool run_guarded(std::string_view what, const std::function<void()>& body) noexcept;

// The text of the exception being handled ("unknown exception" for one of no std type).
// Call only inside a catch block.
std::string_view current_exception_text() noexcept;

}  // namespace tellowisp::shell
