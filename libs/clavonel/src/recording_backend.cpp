#include "clavonel/recording_backend.h"

namespace clavonel::testing {

InputResult RecordingBackend::key(const Key& key, KeyDirection direction,
                                  std::uintptr_t extra_info) {
  return submit(key, direction, extra_info);
}

InputResult RecordingBackend::raw(std::uint16_t scan, KeyDirection direction,
                                  std::uintptr_t extra_info) {
  return submit(scan, direction, extra_info);
}

std::expected<std::vector<std::uint16_t>, KeyInputError> RecordingBackend::modifiers_down() {
  ++journal_->modifier_looks;
  if (journal_->modifiers_let_go_after == 0) journal_->modifiers_down.clear();
  if (journal_->modifiers_let_go_after > 0) --journal_->modifiers_let_go_after;
  return journal_->modifiers_down;
}

InputResult RecordingBackend::release_modifier(std::uint16_t code, std::uintptr_t extra_info) {
  if (auto sent = submit(Modifier{code}, KeyDirection::Release, extra_info); !sent) return sent;
  if (!journal_->modifiers_stick) std::erase(journal_->modifiers_down, code);
  return {};
}

InputResult RecordingBackend::submit(std::variant<Key, std::uint16_t, Modifier> what,
                                     KeyDirection direction, std::uintptr_t extra_info) {
  if (journal_->fail_next) {
    KeyInputError error = std::move(*journal_->fail_next);
    journal_->fail_next.reset();
    return std::unexpected(std::move(error));
  }
  Submission submission;
  if (direction != KeyDirection::Release) submission.push_back({what, Stroke::Down, extra_info});
  if (direction != KeyDirection::Press) submission.push_back({what, Stroke::Up, extra_info});
  journal_->submissions.push_back(std::move(submission));
  return {};
}

}  // namespace clavonel::testing
