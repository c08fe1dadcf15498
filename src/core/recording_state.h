#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace tellowisp {

enum class RecordingPhase : std::uint8_t {
  Idle = 0,
  Recording = 1,
  Busy = 2,  // "stop-recording" sent (or waiting for its start); audio and transcription awaited
};

enum class RecordingAction { Start, Stop, Nothing };

// What a stop asks of the overlay page.
enum class StopTaken {
  refused,      // not Recording: nothing changed
  send_now,     // the page has its start: send "stop-recording"
  after_start,  // the page has no start yet: the stop goes out right after it
};

// What the start of a dictation sends to the overlay page once it is due.
enum class PageStart {
  none,             // already sent, withdrawn by a cancel, or a newer dictation has begun
  start,            // "start-recording"
  start_then_stop,  // "start-recording", then the stop already taken
};

// Where the dictation stands, shared by every thread that starts, stops, cancels or ends one.
// Each accepted start gets the next dictation number; the number of a recording is fixed when
// it stops, so that the end of an older dictation (cancelled while its transcription was under
// way) can tell that a newer recording has begun since and leave it alone. The state also
// knows whether the overlay page has been sent the current dictation's start, so that a stop
// that comes first waits for it. The phase lock is held for one read or one write only: never
// across a window operation, an event, a timer or another lock.
class RecordingState {
 public:
  RecordingPhase phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
  }

  // The number of the latest accepted start (0 before the first one).
  std::uint64_t dictation() const {
    std::lock_guard lock(mutex_);
    return dictation_;
  }

  // The number of the latest recording that stopped (0 before the first stop): the dictation
  // that the next submission of audio belongs to.
  std::uint64_t stopped_dictation() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Idle → Recording; gives the new dictation's number, or nothing when not Idle. Its start
  // has not been sent to the page yet.
  std::optional<std::uint64_t> begin() {
    std::lock_guard lock(mutex_);
    if (phase_ != RecordingPhase::Idle) return std::nullopt;
    phase_ = RecordingPhase::Recording;
    page_started_ = false;
    sent_unheard_ = false;
    return ++dictation_;
  }

  // Recording → Busy, fixing the dictation's number for its submission.
  StopTaken stop() {
    std::lock_guard lock(mutex_);
    if (phase_ != RecordingPhase::Recording) return StopTaken::refused;
    phase_ = RecordingPhase::Busy;
    stopped_ = dictation_;
    return page_started_ ? StopTaken::send_now : StopTaken::after_start;
  }

  // The page's start of `dictation` is due: the page reported ready, or it was waited for long
  // enough. What to send now: once per dictation, never after a cancel, so that a page that
  // heard the first never restarts its recorder. A stop taken by then goes with it.
  // `page_ready`: the page has reported its listeners in place. A start sent before that may
  // have reached no listener: the page's ready report then has it sent once more.
  // `again` tells that this is that second sending: a page that heard the first ignores it.
  PageStart start_page(std::uint64_t dictation, bool page_ready = true, bool* again = nullptr) {
    std::lock_guard lock(mutex_);
    if (dictation != dictation_ || phase_ == RecordingPhase::Idle) return PageStart::none;
    if (page_started_ && !(page_ready && sent_unheard_)) return PageStart::none;
    if (again) *again = page_started_;
    page_started_ = true;
    sent_unheard_ = !page_ready;
    return phase_ == RecordingPhase::Busy ? PageStart::start_then_stop : PageStart::start;
  }

  // Back to Idle whatever the phase (the cancel). A start still waiting for the page is
  // withdrawn with it.
  void reset() {
    std::lock_guard lock(mutex_);
    phase_ = RecordingPhase::Idle;
  }

  // Back to Idle whatever the phase, but only while `dictation` is still the latest one;
  // false (and nothing changed) once a newer recording has started.
  bool end(std::uint64_t dictation) {
    std::lock_guard lock(mutex_);
    if (dictation != dictation_) return false;
    phase_ = RecordingPhase::Idle;
    return true;
  }

  // Held by whoever hands the overlay page a start, a stop or a cancel, from the decision to
  // the hand-over, so that the page gets them in the order they were decided. Taken before the
  // phase lock, never while holding it.
  std::mutex& page_order() { return page_order_; }

 private:
  mutable std::mutex mutex_;
  RecordingPhase phase_ = RecordingPhase::Idle;
  std::uint64_t dictation_ = 0;
  std::uint64_t stopped_ = 0;
  bool page_started_ = false;  // "start-recording" of dictation_ handed to the page
  bool sent_unheard_ = false;  // ...before the page reported ready
  std::mutex page_order_;
};

}  // namespace tellowisp
