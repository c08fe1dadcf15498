/*
 * Writes the text to the clipboard, then has a detached worker thread type Ctrl+V on a keyboard of
 * its own while the caller waits for it, for at most a time limit. A shared Channel carries the
 * worker's one result back; its receiver_gone flag tells the worker to type nothing further once
 * the caller has stopped waiting. PASTE_LOCK makes pastes take turns, and paste_text_in_background
 * runs the whole paste on a thread of its own.
 */
#include "core/paste.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/dictation_hold.h"
#include "core/road_trace.h"
#include "shell/guarded.h"

namespace tellowisp {

std::mutex PASTE_LOCK;

namespace {

// Returned when the wait for the keystrokes ends without a result from the worker.
constexpr const char* kTimedOut = "délai d'injection dépassé (collez avec Ctrl+V)";

// One message from the keystroke worker; the waiting side may have gone by the time it comes.
struct Channel {
  // The worker sets message and sender_gone under this mutex, once. receiver_gone is atomic
  // because the worker reads it without the lock.
  std::mutex m;
  std::condition_variable cv;
  std::optional<Result<void>> message;
  bool sender_gone = false;
  std::atomic<bool> receiver_gone{false};
};

// The user's hand may still be on the shortcut (Alt, Shift, AltGr, ...), and Ctrl+V with them is
// another stroke: wait for them to come up until `deadline`, then let them go in the queue.
Result<void> let_modifiers_go(clavonel::Clavonel& keyboard,
                              std::chrono::steady_clock::time_point deadline) {
  // Polls every 10 ms. A failed read ends the paste; a read with no modifier down returns at once,
  // without releasing anything.
  for (;;) {
    auto down = keyboard.modifiers_down();
    if (!down) return fail(std::string("read modifiers: ") + down.error().message());
    if (down->empty()) return {};
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Only reached after the deadline with modifiers still down.
  if (auto r = keyboard.release_modifiers(); !r)
    return fail(std::string("release modifiers: ") + r.error().message());
  return {};
}

}  // namespace

KeyboardFactory platform_keyboard() {
  return [] { return clavonel::Clavonel::create(clavonel::KeyboardSettings::defaults()); };
}

Result<void> paste_keystrokes(const KeyboardFactory& make_keyboard, std::chrono::milliseconds gap,
                              const std::function<bool()>& abandoned,
                              std::chrono::steady_clock::time_point not_before,
                              std::chrono::milliseconds modifier_wait) {
  // With no `abandoned` function given, this is always false.
  const auto stop = [&] { return abandoned && abandoned(); };
  auto keyboard = make_keyboard();
  if (!keyboard) return fail(std::string("Clavonel::new: ") + keyboard.error().message());
  road_mark("kbd-made");
  // The default not_before is the clock's epoch, which has already passed, so there is no wait.
  std::this_thread::sleep_until(not_before);
  using clavonel::Key;
  using clavonel::KeyDirection;
  if (stop()) return {};
  if (auto clean = let_modifiers_go(*keyboard, std::chrono::steady_clock::now() + modifier_wait);
      !clean)
    return clean;
  if (stop()) return {};
  if (auto r = keyboard->key(Key::Control, KeyDirection::Press); !r)
    return fail(std::string("press modifier: ") + r.error().message());
  std::this_thread::sleep_for(gap);
  if (stop()) return {};  // the drop releases Control
  if (auto r = keyboard->key(Key::Other(0x56), KeyDirection::Click); !r)
    return fail(std::string("click V: ") + r.error().message());
  road_mark("ctrl-v");
  std::this_thread::sleep_for(gap);
  // Not guarded by stop(): once V has been clicked, Control is always released.
  if (auto r = keyboard->key(Key::Control, KeyDirection::Release); !r)
    return fail(std::string("release modifier: ") + r.error().message());
  return {};
}

Result<void> paste_text(shell::App& app, std::string_view text,
                        const KeyboardFactory& make_keyboard, const PasteTimings& timings) {
  if (text.empty()) return {};
  const DictationHold pending(app);  // no update ends the process while a paste waits
  std::lock_guard paste_turn(PASTE_LOCK);

  shell::Clipboard* clipboard = app.clipboard();
  if (!clipboard) return fail("clipboard unavailable");
  if (auto written = clipboard->write_text(text); !written) return fail(written.error());
  road_mark("clipboard");

  // The keystrokes wait for the clipboard to settle; the keyboard is made meanwhile.
  const auto typing_at = std::chrono::steady_clock::now() + timings.clipboard_settle;

  // Shared, so the Channel lives on for whichever side finishes last. The detached worker may
  // outlast this call.
  auto channel = std::make_shared<Channel>();
  try {
    // Everything is captured by copy: after a timeout this function returns while the worker may
    // still run.
    std::thread([channel, make_keyboard, gap = timings.keystroke_gap, typing_at,
                 modifier_wait = timings.modifier_wait] {
      auto result = paste_keystrokes(
          make_keyboard, gap, [&] { return channel->receiver_gone.load(); }, typing_at,
          modifier_wait);
      std::lock_guard l(channel->m);
      channel->message = std::move(result);
      channel->sender_gone = true;
      channel->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }

  std::unique_lock l(channel->m);
  // With the default timings, this gives up 180 + 25000 ms after the clipboard write.
  channel->cv.wait_until(l, typing_at + timings.keystroke_limit,
                         [&] { return channel->sender_gone; });
  // Set after the wait, so the worker's next check skips the remaining keystrokes. A result
  // arriving later is never read.
  channel->receiver_gone = true;
  if (channel->message) return std::move(*channel->message);
  return fail(kTimedOut);
}

void paste_text_in_background(shell::App& app, std::string text, KeyboardFactory make_keyboard,
                              std::function<void(Result<void>)> done) {
  auto job = std::make_shared<std::function<void()>>(
      [&app, text = std::move(text), make_keyboard = std::move(make_keyboard), done] {
        Result<void> pasted;
        try {
          // Default timings; an exception becomes a failure passed to `done`.
          pasted = paste_text(app, text, make_keyboard);
        } catch (...) {
          pasted = fail(std::string(shell::current_exception_text()));
        }
        done(std::move(pasted));
      });
  try {
    std::thread([job] { (*job)(); }).detach();
  } catch (const std::system_error& e) {
    // Here `done` runs on the calling thread.
    done(fail(e.what()));
  }
}

}  // namespace tellowisp
