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

InputResult RecordingBackend::submit(std::variant<Key, std::uint16_t> what, KeyDirection direction,
                                     std::uintptr_t extra_info) {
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
