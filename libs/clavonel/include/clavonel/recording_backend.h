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

// A modifier that someone else held, by its platform code.
struct Modifier {
  std::uint16_t code;
  friend bool operator==(const Modifier&, const Modifier&) = default;
};

struct KeyEvent {
  std::variant<Key, std::uint16_t, Modifier> what;  // a Key, a raw scan code, or a modifier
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

  // The modifiers that the user holds in the input queue, and after how many more looks at them
  // the user lets them all go (negative: never).
  std::vector<std::uint16_t> modifiers_down;
  int modifiers_let_go_after = -1;
  // When set, the queue ignores a key-up of the user's modifiers (a device keeps them down).
  bool modifiers_stick = false;
  int modifier_looks = 0;
};

class RecordingBackend final : public Backend {
 public:
  explicit RecordingBackend(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

  std::string_view log_target() const override { return "clavonel::platform::test_impl"; }
  InputResult key(const Key& key, KeyDirection direction, std::uintptr_t extra_info) override;
  InputResult raw(std::uint16_t scan, KeyDirection direction, std::uintptr_t extra_info) override;
  std::expected<std::vector<std::uint16_t>, KeyInputError> modifiers_down() override;
  InputResult release_modifier(std::uint16_t code, std::uintptr_t extra_info) override;

 private:
  InputResult submit(std::variant<Key, std::uint16_t, Modifier> what, KeyDirection direction,
                     std::uintptr_t extra_info);
  std::shared_ptr<Journal> journal_;
};

}  // namespace clavonel::testing
