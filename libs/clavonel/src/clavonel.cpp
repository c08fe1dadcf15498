#include "clavonel/clavonel.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "clavonel/log.h"

namespace clavonel {

KeyboardSettings KeyboardSettings::defaults() {
  log::debug(log::kTarget, [] { return std::string("using default settings"); });
  return KeyboardSettings{};
}

std::string KeyboardCreateError::message() const {
  switch (kind) {
    case Kind::Connection:
      return "no connection could be established: (" + std::string(text) + ")";
    case Kind::Permission:
      return "the application does not have the permission to simulate input";
    case Kind::Reply:
      return "there was an error with the reply from the display server. this should not happen";
    case Kind::NoEmptyKeycodes:
      return "there were no empty keycodes that could be used";
  }
  return {};
}

std::string KeyInputError::message() const {
  switch (kind) {
    case Kind::Mapping:
      return "error when mapping keycode to keysym: (" + text + ")";
    case Kind::Unmapping:
      return "error when unmapping keysym: (" + text + ")";
    case Kind::NoEmptyKeycodes:
      return "there were no empty keycodes that could be used";
    case Kind::Simulation:
      return "simulating input failed: (" + text + ")";
    case Kind::InvalidInput:
      return "you tried to simulate invalid input: (" + text + ")";
  }
  return {};
}

std::ostream& operator<<(std::ostream& out, const KeyboardCreateError& error) {
  return out << error.message();
}

std::ostream& operator<<(std::ostream& out, const KeyInputError& error) {
  return out << error.message();
}

std::expected<Clavonel, KeyboardCreateError> Clavonel::create(const KeyboardSettings& settings) {
  auto backend = make_platform_backend(settings);
  if (!backend) return std::unexpected(backend.error());
  return Clavonel(std::move(*backend), settings);
}

Clavonel Clavonel::with_backend(std::unique_ptr<Backend> backend,
                                const KeyboardSettings& settings) {
  return Clavonel(std::move(backend), settings);
}

Clavonel::Clavonel(std::unique_ptr<Backend> backend, const KeyboardSettings& settings)
    : backend_(std::move(backend)),
      extra_info_(settings.extra_info.value_or(100)),
      release_held_on_drop_(settings.release_held_on_drop) {
  held_keys_.reserve(4);
}

Clavonel::Clavonel(Clavonel&& other) noexcept
    : backend_(std::move(other.backend_)),
      held_keys_(std::move(other.held_keys_)),
      held_raw_codes_(std::move(other.held_raw_codes_)),
      extra_info_(other.extra_info_),
      release_held_on_drop_(other.release_held_on_drop_) {
  other.held_keys_.clear();
  other.held_raw_codes_.clear();
}

Clavonel& Clavonel::operator=(Clavonel&& other) noexcept {
  if (this != &other) {
    if (backend_) release_held();
    backend_ = std::move(other.backend_);
    held_keys_ = std::move(other.held_keys_);
    held_raw_codes_ = std::move(other.held_raw_codes_);
    extra_info_ = other.extra_info_;
    release_held_on_drop_ = other.release_held_on_drop_;
    other.held_keys_.clear();
    other.held_raw_codes_.clear();
  }
  return *this;
}

Clavonel::~Clavonel() {
  if (backend_) release_held();
}

InputResult Clavonel::key(const Key& key, KeyDirection direction) {
  const std::string_view target = backend_->log_target();
  log::debug(target, [&] {
    return log::highlighted("key(key: " + debug_text(key) +
                            ", direction: " + std::string(debug_text(direction)) + ")");
  });
  if (auto sent = backend_->key(key, direction, extra_info_); !sent) return sent;
  switch (direction) {
    case KeyDirection::Press:
      log::debug(target, [&] { return "added the key " + debug_text(key) + " to the held keys"; });
      held_keys_.push_back(key);
      break;
    case KeyDirection::Release:
      log::debug(target,
                 [&] { return "removed the key " + debug_text(key) + " from the held keys"; });
      std::erase(held_keys_, key);
      break;
    case KeyDirection::Click:
      break;
  }
  return {};
}

InputResult Clavonel::raw(std::uint16_t scan, KeyDirection direction) {
  const std::string_view target = backend_->log_target();
  log::debug(target, [&] {
    return log::highlighted("raw(scan: " + std::to_string(scan) +
                            ", direction: " + std::string(debug_text(direction)) + ")");
  });
  if (auto sent = backend_->raw(scan, direction, extra_info_); !sent) return sent;
  switch (direction) {
    case KeyDirection::Press:
      log::debug(target,
                 [&] { return "added the key " + std::to_string(scan) + " to the held keys"; });
      held_raw_codes_.push_back(scan);
      break;
    case KeyDirection::Release:
      log::debug(target,
                 [&] { return "removed the key " + std::to_string(scan) + " from the held keys"; });
      std::erase(held_raw_codes_, scan);
      break;
    case KeyDirection::Click:
      break;
  }
  return {};
}

std::expected<std::vector<std::uint16_t>, KeyInputError> Clavonel::modifiers_down() {
  return backend_->modifiers_down();
}

InputResult Clavonel::release_modifiers() {
  const std::string_view target = backend_->log_target();
  auto down = backend_->modifiers_down();
  if (!down) return std::unexpected(down.error());
  if (down->empty()) return {};
  for (std::uint16_t code : *down) {
    log::debug(target,
               [&] { return "released the modifier " + std::to_string(code) + " held elsewhere"; });
    if (auto sent = backend_->release_modifier(code, extra_info_); !sent) return sent;
  }
  // A queue may take in the key-ups a moment after they were sent (Windows's input thread).
  constexpr int kLooks = 10;
  constexpr std::chrono::milliseconds kLookGap{5};
  for (int look = 1;; ++look) {
    auto still = backend_->modifiers_down();
    if (!still) return std::unexpected(still.error());
    if (still->empty()) return {};
    if (look == kLooks) {
      std::string codes;
      for (std::uint16_t code : *still) codes += (codes.empty() ? "" : ", ") + std::to_string(code);
      return std::unexpected(KeyInputError{KeyInputError::Kind::Simulation,
                                           "a modifier held elsewhere stays down: " + codes});
    }
    std::this_thread::sleep_for(kLookGap);
  }
}

void Clavonel::release_held() {
  if (!release_held_on_drop_) return;
  const std::string_view target = backend_->log_target();
  // Copies: each release below edits the lists.
  const std::vector<Key> keys = held_keys_;
  const std::vector<std::uint16_t> codes = held_raw_codes_;
  for (const Key& k : keys) {
    if (!key(k, KeyDirection::Release))
      log::error(target, [&] { return "unable to release " + debug_text(k); });
  }
  for (std::uint16_t code : codes) {
    if (!raw(code, KeyDirection::Release))
      log::error(target, [&] { return "unable to release " + std::to_string(code); });
  }
  log::debug(target, [] { return std::string("released all held keys"); });
}

}  // namespace clavonel
