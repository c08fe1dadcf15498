#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace tellowisp::shell {
class App;
}  // namespace tellowisp::shell

namespace tellowisp {

// Marks, for its lifetime, work of a dictation that the process must not end in the middle of
// besides its phase: a submission of audio in flight, a paste waiting for its turn or its
// keystrokes.
class DictationHold {
 public:
  explicit DictationHold(shell::App& app);
  ~DictationHold();
  DictationHold(const DictationHold&) = delete;
  DictationHold& operator=(const DictationHold&) = delete;

 private:
  shell::App& app_;
};

// `then`, with a DictationHold that lasts until it has been called (or dropped uncalled).
template <typename... Args>
std::function<void(Args...)> held_until_called(shell::App& app, std::function<void(Args...)> then) {
  return [hold = std::make_shared<DictationHold>(app), then = std::move(then)](Args... args) mutable {
    if (then) then(std::forward<Args>(args)...);
    hold.reset();
  };
}

// No dictation under way: the phase is Idle and no DictationHold lives.
bool no_dictation_under_way(shell::App& app);

// How often a wait for the end of the dictations looks again.
inline constexpr std::chrono::milliseconds kDictationEndPoll{250};

// The program's process-end gate (shell::ProcessEndGate): `go` on the main thread, at a turn
// where no dictation is under way; never inside this call. While one is, it looks again every
// kDictationEndPoll on a main-loop timer, so that a dictation begun meanwhile keeps it waiting
// too. It never gives up: every dictation ends (the page ends a recording at its capture limit,
// the transcription and the paste are bounded), and what waits (an update's restart) should
// come as soon as none is left.
void when_no_dictation(shell::App& app, std::function<void()> go);

}  // namespace tellowisp
