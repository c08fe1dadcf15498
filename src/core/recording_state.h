#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace tellowisp {

enum class RecordingPhase : std::uint8_t {
  Idle = 0,
  Recording = 1,
  Busy = 2,  // "stop-recording" sent; audio and transcription awaited
};

enum class RecordingAction { Start, Stop, Nothing };

// Where the dictation stands, shared by every thread that starts, stops, cancels or ends one.
// Each accepted start gets the next dictation number, so that the end of an older dictation
// (cancelled while its transcription was under way) can tell that a newer recording has begun
// since and leave it alone. The lock is held for one read or one write only: never across a
// window operation, an event, a thread start or another lock.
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

  // Idle → Recording; gives the new dictation's number, or nothing when not Idle.
  std::optional<std::uint64_t> begin() {
    std::lock_guard lock(mutex_);
    if (phase_ != RecordingPhase::Idle) return std::nullopt;
    phase_ = RecordingPhase::Recording;
    return ++dictation_;
  }

  // Recording → Busy; false when not Recording.
  bool stop() {
    std::lock_guard lock(mutex_);
    if (phase_ != RecordingPhase::Recording) return false;
    phase_ = RecordingPhase::Busy;
    return true;
  }

  // Back to Idle whatever the phase (the cancel).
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

 private:
  mutable std::mutex mutex_;
  RecordingPhase phase_ = RecordingPhase::Idle;
  std::uint64_t dictation_ = 0;
};

}  // namespace tellowisp
