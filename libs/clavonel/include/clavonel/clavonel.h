#pragma once

// Keystrokes through the operating system's input queue.
//
//   auto keyboard = clavonel::Clavonel::create(clavonel::KeyboardSettings::defaults());
//   if (!keyboard) ... keyboard.error().message() ...
//   keyboard->key(clavonel::Key::Control, clavonel::KeyDirection::Press);
//   keyboard->key(clavonel::Key::Other(0x56), clavonel::KeyDirection::Click);
//   keyboard->key(clavonel::Key::Control, clavonel::KeyDirection::Release);
//
// Keys still held when the keyboard object is destroyed are released then.
//
// Modifiers that someone else holds (the user's hand still on a shortcut) would turn that
// stroke into another one; release_modifiers() lets them go in the input queue first:
//
//   if (auto clean = keyboard->release_modifiers(); !clean) ... the stroke would not be Ctrl+V ...

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "clavonel/key.h"

namespace clavonel {

struct KeyboardSettings {
  // Written into every input record the keyboard sends (Windows); none means 100.
  std::optional<std::uintptr_t> extra_info;
  bool release_held_on_drop = true;

  // The default settings (and a debug record saying they were taken).
  static KeyboardSettings defaults();
};

struct KeyboardCreateError {
  enum class Kind {
    Connection,  // carries a fixed text
    Permission,
    Reply,  // a bad reply from the display server
    NoEmptyKeycodes,
  };
  Kind kind;
  std::string_view text;  // for Connection

  std::string message() const;
};

struct KeyInputError {
  enum class Kind {
    Mapping,    // carries an owned text
    Unmapping,  // carries an owned text
    NoEmptyKeycodes,
    Simulation,    // carries a fixed text
    InvalidInput,  // carries a fixed text
  };
  Kind kind;
  std::string text;

  std::string message() const;
};

std::ostream& operator<<(std::ostream& out, const KeyboardCreateError& error);
std::ostream& operator<<(std::ostream& out, const KeyInputError& error);

using InputResult = std::expected<void, KeyInputError>;

// What a platform does with one key operation. Held-key bookkeeping is not its business.
class Backend {
 public:
  virtual ~Backend() = default;
  // The target of the keyboard object's own diagnostic records.
  virtual std::string_view log_target() const = 0;
  virtual InputResult key(const Key& key, KeyDirection direction, std::uintptr_t extra_info) = 0;
  virtual InputResult raw(std::uint16_t scan, KeyDirection direction,
                          std::uintptr_t extra_info) = 0;
  // The modifier keys logically down in the input queue now, whoever pressed them, by platform
  // code (X11 keycodes, Windows virtual keys). A backend that cannot see the queue sees none.
  virtual std::expected<std::vector<std::uint16_t>, KeyInputError> modifiers_down() {
    return std::vector<std::uint16_t>{};
  }
  // A key-up for one of those codes.
  virtual InputResult release_modifier(std::uint16_t code, std::uintptr_t extra_info) {
    (void)code;
    (void)extra_info;
    return std::unexpected(
        KeyInputError{KeyInputError::Kind::InvalidInput, "this backend cannot see the queue"});
  }
};

// The backend of the platform this library was built for (exactly one backend file defines it).
std::expected<std::unique_ptr<Backend>, KeyboardCreateError> make_platform_backend(
    const KeyboardSettings& settings);

class Clavonel {
 public:
  // A keyboard on the platform's input queue.
  static std::expected<Clavonel, KeyboardCreateError> create(const KeyboardSettings& settings);
  // A keyboard on a given backend (tests use a recording one).
  static Clavonel with_backend(std::unique_ptr<Backend> backend, const KeyboardSettings& settings);

  Clavonel(Clavonel&& other) noexcept;
  Clavonel& operator=(Clavonel&& other) noexcept;
  Clavonel(const Clavonel&) = delete;
  Clavonel& operator=(const Clavonel&) = delete;
  // Releases the keys still held, unless release_held_on_drop was off.
  ~Clavonel();

  InputResult key(const Key& key, KeyDirection direction);
  InputResult raw(std::uint16_t scan, KeyDirection direction);

  // The modifiers (Shift, Control, Alt, AltGr, Super, ...) logically down in the input queue
  // now, whoever holds them: X11 keycodes, Windows virtual keys.
  std::expected<std::vector<std::uint16_t>, KeyInputError> modifiers_down();
  // A key-up for every modifier logically down now, so that the next stroke reaches the
  // application as it is typed. They are someone else's keys: not added to the held keys, and
  // never pressed again. Fails when one is still down after its key-up (a queue that keeps
  // another device's key down). Call it before pressing keys of this object's own.
  InputResult release_modifiers();

  const std::vector<Key>& held_keys() const { return held_keys_; }
  const std::vector<std::uint16_t>& held_raw_codes() const { return held_raw_codes_; }
  std::uintptr_t extra_info() const { return extra_info_; }
  bool release_held_on_drop() const { return release_held_on_drop_; }

 private:
  Clavonel(std::unique_ptr<Backend> backend, const KeyboardSettings& settings);
  void release_held();

  std::unique_ptr<Backend> backend_;
  std::vector<Key> held_keys_;
  std::vector<std::uint16_t> held_raw_codes_;
  std::uintptr_t extra_info_;
  bool release_held_on_drop_;
};

}  // namespace clavonel
