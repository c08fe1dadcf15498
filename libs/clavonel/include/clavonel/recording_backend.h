#pragma once

// A backend that sends nothing: it keeps every submission it was asked for, so tests can check
// what a keyboard object would have put into the input queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "clavonel/clavonel.h"

namespace clavonel::testing {

enum class Stroke : std::uint8_t { Down, Up };

struct KeyEvent {
  std::variant<Key, std::uint16_t> what;  // a Key, or a raw scan code
  Stroke stroke;
  std::uintptr_t extra_info;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// One key or raw call: its events in the order they would reach the input queue.
using Submission = std::vector<KeyEvent>;

// Outlives the keyboard object, so that what its destruction sent can be checked.
struct Journal {
  std::vector<Submission> submissions;
  // When set, the next submission fails with this error instead of being kept.
  std::optional<KeyInputError> fail_next;
};

class RecordingBackend final : public Backend {
 public:
  explicit RecordingBackend(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

  std::string_view log_target() const override { return "clavonel::platform::test_impl"; }
  InputResult key(const Key& key, KeyDirection direction, std::uintptr_t extra_info) override;
  InputResult raw(std::uint16_t scan, KeyDirection direction, std::uintptr_t extra_info) override;

 private:
  InputResult submit(std::variant<Key, std::uint16_t> what, KeyDirection direction,
                     std::uintptr_t extra_info);
  std::shared_ptr<Journal> journal_;
};

}  // namespace clavonel::testing
