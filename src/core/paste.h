#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <string_view>

#include "clavonel/clavonel.h"
#include "json/result.h"
#include "shell/app.h"

namespace tellowisp {

// Held from the clipboard write to the end of the wait for the keystrokes, so that pastes
// take turns.
extern std::mutex PASTE_LOCK;

struct PasteTimings {
  std::chrono::milliseconds clipboard_settle{180};
  std::chrono::milliseconds keystroke_gap{20};
  std::chrono::milliseconds keystroke_limit{25000};
  // After the clipboard pause, how long the user's modifiers (a hand still on the shortcut) may
  // take to come up before the stroke releases them itself.
  std::chrono::milliseconds modifier_wait{300};
};

using KeyboardFactory =
    std::function<std::expected<clavonel::Clavonel, clavonel::KeyboardCreateError>()>;

// The platform keyboard with the default settings.
KeyboardFactory platform_keyboard();

// Ctrl+V on a keyboard from `make_keyboard`, typed from `not_before` on. Modifiers that someone
// else holds are waited for until `modifier_wait` later, then released in the input queue (and
// not pressed again), so that the stroke stays Ctrl+V; where one stays down nothing is typed.
// Stops at the first failure; Control is released by the keyboard's drop when the V click
// failed. `abandoned` is checked before each keystroke: once the paste has stopped waiting,
// nothing further is typed.
Result<void> paste_keystrokes(
    const KeyboardFactory& make_keyboard,
    std::chrono::milliseconds gap = std::chrono::milliseconds(20),
    const std::function<bool()>& abandoned = {},
    std::chrono::steady_clock::time_point not_before = {},
    std::chrono::milliseconds modifier_wait = PasteTimings{}.modifier_wait);

// Writes `text` to the clipboard and types Ctrl+V into the focused application, one paste at
// a time; gives up waiting for the keystrokes after the limit.
Result<void> paste_text(shell::App& app, std::string_view text,
                        const KeyboardFactory& make_keyboard = platform_keyboard(),
                        const PasteTimings& timings = {});

// paste_text on a thread of its own, then `done` with its result on that thread. The paste's
// fixed pauses and its wait for the keystrokes hold only that thread: no worker of the app
// waits for it. A thread that cannot be started gives its failure to `done` at once.
void paste_text_in_background(shell::App& app, std::string text, KeyboardFactory make_keyboard,
                              std::function<void(Result<void>)> done);

}  // namespace tellowisp
