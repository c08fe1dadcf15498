// Kept free of any Unicode or HTTP library: the same logic is built for Windows.
#include "records/api_key.h"

#include <cstdlib>
#include <functional>
#include <thread>

#include "json/utf8.h"
#include "platform/credential_store.h"
#include "platform/environment.h"
#include "records/unicode_space.h"

namespace tellowisp {
namespace {

constexpr std::string_view key_service = "tellowisp";
constexpr std::string_view key_user = "groq_api_key";

// The limits of a Windows generic credential, tested on every platform so the key behaves the
// same everywhere.
constexpr std::size_t max_user_bytes = 513;
constexpr std::size_t max_target_bytes = 32767;
constexpr std::size_t max_secret_utf16_bytes = 2560;

std::string too_long(std::string_view attribute, std::size_t limit) {
  return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
         std::to_string(limit) + " chars";
}

class PlatformStore final : public CredentialStore {
 public:
  platform::StoreResult<std::string> read(const KeyEntry& e, platform::Unlock unlock,
                                          std::stop_token stop) override {
    return platform::read_secret(e.service, e.user, unlock, std::move(stop));
  }
  platform::StoreResult<void> write(const KeyEntry& e, std::string_view secret,
                                    std::stop_token stop) override {
    return platform::write_secret(e.service, e.user, secret, std::move(stop));
  }
  platform::StoreResult<void> remove(const KeyEntry& e, std::stop_token stop) override {
    return platform::delete_secret(e.service, e.user, std::move(stop));
  }
};

// The store in use, its limits, the dictation read under way, and the turn of the calls that
// may prompt.
struct KeyStoreState {
  std::mutex mutex;
  std::shared_ptr<CredentialStore> store = std::make_shared<PlatformStore>();
  KeyStoreLimits limits;
  std::weak_ptr<KeyRead> reading;

  std::condition_variable_any turn_free;
  bool turn_taken = false;
};

// Never destroyed: a read's own thread may still be at work while the process ends.
KeyStoreState& key_store() {
  static auto* state = new KeyStoreState;
  return *state;
}

std::pair<std::shared_ptr<CredentialStore>, KeyStoreLimits> current_store() {
  KeyStoreState& state = key_store();
  std::lock_guard lock(state.mutex);
  return {state.store, state.limits};
}

// A stop token that is requested once `limit` has passed; ended early by destruction.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : timer_([this, limit](std::stop_token ended) {
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          if (!cv.wait_for(lock, ended, limit, [] { return false; }) && !ended.stop_requested())
            source_.request_stop();
        }) {}
  std::stop_token token() const { return source_.get_token(); }
  bool passed() const { return source_.stop_requested(); }

 private:
  std::stop_source source_;
  std::jthread timer_;  // last: stopped and joined before source_ goes
};

// Holds the one turn of the calls that may put up a prompt, waiting for it until `stop`.
class PromptTurn {
 public:
  explicit PromptTurn(std::stop_token stop) {
    KeyStoreState& state = key_store();
    std::unique_lock lock(state.mutex);
    held_ = state.turn_free.wait(lock, stop, [&] { return !state.turn_taken; });
    if (held_) state.turn_taken = true;
  }
  ~PromptTurn() {
    if (!held_) return;
    KeyStoreState& state = key_store();
    {
      std::lock_guard lock(state.mutex);
      state.turn_taken = false;
    }
    state.turn_free.notify_all();
  }
  PromptTurn(const PromptTurn&) = delete;
  PromptTurn& operator=(const PromptTurn&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// Runs a change of the store (which may prompt) in the turn, within the `change` limit.
Result<void> change_store(const std::function<platform::StoreResult<void>(
                              CredentialStore&, const KeyEntry&, std::stop_token)>& call,
                          bool absent_is_success) {
  const auto entry = open_key_entry();
  if (!entry) return fail(entry.error());
  auto [store, limits] = current_store();
  Deadline deadline(limits.change);
  platform::StoreResult<void> done;
  {
    PromptTurn turn(deadline.token());
    if (!turn.held()) return fail(std::string(kStoreTooSlowForChange));
    done = call(*store, *entry, deadline.token());
  }
  if (!done && deadline.passed()) return fail(std::string(kStoreTooSlowForChange));
  if (!done && !(absent_is_success && done.error().kind == platform::StoreFailure::no_entry))
    return fail(std::move(done.error().text));
  return {};
}

std::optional<std::string> usable(std::string_view text) {
  const std::string_view key = trim_unicode_space(text);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

std::optional<std::string> environment_key() {
  if (const auto env = platform::environment_variable("GROQ_API_KEY"); env && is_valid_utf8(*env))
    return usable(*env);
  return std::nullopt;
}

}  // namespace

Result<KeyEntry> open_key_entry() {
  KeyEntry entry{std::string(key_service), std::string(key_user)};
  // The stored target name joins the user, a point and the service.
  const std::size_t target_bytes = 2 * (utf16_length(entry.user) + 1 + utf16_length(entry.service));
  if (2 * utf16_length(entry.user) > max_user_bytes) return fail(too_long("user", max_user_bytes));
  if (target_bytes > max_target_bytes) return fail(too_long("target", max_target_bytes));
  return entry;
}

void use_credential_store(std::shared_ptr<CredentialStore> store, KeyStoreLimits limits) {
  KeyStoreState& state = key_store();
  std::lock_guard lock(state.mutex);
  state.store = store ? std::move(store) : std::make_shared<PlatformStore>();
  state.limits = limits;
  state.reading.reset();
}

std::shared_ptr<KeyRead> begin_key_read() {
  KeyStoreState& state = key_store();
  std::shared_ptr<KeyRead> read;
  std::shared_ptr<CredentialStore> store;
  KeyStoreLimits limits;
  {
    std::lock_guard lock(state.mutex);
    if (auto running = state.reading.lock()) return running;
    read = std::make_shared<KeyRead>();
    state.reading = read;
    store = state.store;
    limits = state.limits;
  }
  // A thread of its own: the read may wait on a prompt for a long while, and no worker of the
  // program is held meanwhile.
  std::thread([read, store, limits] {
    platform::StoreResult<std::string> stored =
        std::unexpected(platform::StoreError{platform::StoreFailure::no_access, "no entry"});
    {
      Deadline deadline(limits.prompt);
      PromptTurn turn(deadline.token());
      if (turn.held()) {
        if (const auto entry = open_key_entry()) {
          stored = store->read(*entry, platform::Unlock::ask, deadline.token());
        } else {
          stored = std::unexpected(
              platform::StoreError{platform::StoreFailure::platform_failure, entry.error()});
        }
      }
      // Later readers begin a read of their own: this one has its answer. Still in the turn, so
      // that no change of the store comes between the answer and the end of its sharing.
      KeyStoreState& state = key_store();
      std::lock_guard lock(state.mutex);
      if (state.reading.lock() == read) state.reading.reset();
    }
    read->finish(std::move(stored));
  }).detach();
  return read;
}

void KeyRead::finish(platform::StoreResult<std::string> stored) {
  {
    std::lock_guard lock(mutex_);
    stored_ = std::move(stored);
  }
  done_.notify_all();
}

Result<std::optional<std::string>> KeyRead::key() {
  const KeyStoreLimits limits = current_store().second;
  std::unique_lock lock(mutex_);
  done_.wait_for(lock, limits.answer, [this] { return stored_.has_value(); });
  if (stored_ && *stored_) {
    if (auto key = usable(**stored_)) return key;
  }
  if (auto key = environment_key()) return key;
  // A store that did not answer, or that stays locked, may well hold a key: not "no key".
  if (!stored_ || (!*stored_ && stored_->error().kind == platform::StoreFailure::locked))
    return fail(std::string(kStoreTooSlowForDictation));
  return std::optional<std::string>{};
}

std::optional<std::string> read_api_key() {
  auto key = begin_key_read()->key();
  return key ? *key : std::nullopt;
}

std::optional<std::string> key_refusal(std::string_view typed) {
  const std::string_view key = trim_unicode_space(typed);
  if (key.empty()) return "La clé est vide.";
  const auto entry = open_key_entry();
  if (!entry) return entry.error();
  if (2 * utf16_length(key) > max_secret_utf16_bytes)
    return too_long("password encoded as UTF-16", max_secret_utf16_bytes);
  return std::nullopt;
}

Result<void> store_api_key(std::string_view typed) {
  if (auto refused = key_refusal(typed)) return fail(std::move(*refused));
  const std::string_view key = trim_unicode_space(typed);
  return change_store(
      [key](CredentialStore& store, const KeyEntry& e, std::stop_token stop) {
        return store.write(e, key, std::move(stop));
      },
      false);
}

Result<void> delete_api_key() {
  return change_store(
      [](CredentialStore& store, const KeyEntry& e, std::stop_token stop) {
        return store.remove(e, std::move(stop));
      },
      true);
}

namespace {

// The length of the line break at `at`: CR, LF, or one written as JSON or C write them.
std::size_t line_break_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == '\r' || text[at] == '\n') return 1;
  if (text[at] != '\\' || at + 1 >= text.size()) return 0;
  if (text[at + 1] == 'r' || text[at + 1] == 'n') return 2;
  for (std::string_view u : {"u000a", "u000A", "u000d", "u000D"})
    if (text.substr(at + 1, u.size()) == u) return 1 + u.size();
  return 0;
}

// The length of what may cut an occurrence at `at`: a line break, or bytes that are not UTF-8
// (a lossy conversion would show them as U+FFFD between the two halves of the key).
std::size_t cut_at(std::string_view text, std::size_t at) {
  if (const std::size_t n = line_break_at(text, at); n != 0) return n;
  if (at >= text.size()) return 0;
  const utf8::Decoded d = utf8::decode(text, at);
  return d.valid ? 0 : d.size;
}

// The length of the occurrence of `secret` at `at`, cuts inside it included, or 0.
std::size_t occurrence_at(std::string_view text, std::size_t at, std::string_view secret) {
  std::size_t k = at;
  for (std::size_t j = 0; j < secret.size(); ++j) {
    if (k < text.size() && text[k] == secret[j]) {
      ++k;
      continue;
    }
    if (j == 0) return 0;
    std::size_t skipped = 0;
    for (std::size_t n; (n = cut_at(text, k)) != 0;) k += n, skipped += n;
    if (skipped == 0 || k >= text.size() || text[k] != secret[j]) return 0;
    ++k;
  }
  return k - at;
}

}  // namespace

std::string mask_secret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::string(text);
  std::string masked;
  masked.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = occurrence_at(text, i, secret); n != 0) {
      masked += "***";
      i += n;
    } else {
      masked += text[i++];
    }
  }
  return masked;
}

bool has_groq_key() {
  // Without a prompt: a locked item is a key the store holds, whatever it is.
  if (const auto entry = open_key_entry()) {
    auto [store, limits] = current_store();
    Deadline deadline(limits.lookup);
    const auto stored = store->read(*entry, platform::Unlock::never, deadline.token());
    if (stored ? usable(*stored).has_value()
               : stored.error().kind == platform::StoreFailure::locked)
      return true;
  }
  return environment_key().has_value();
}

Result<void> set_groq_key(std::string_view key) {
  return store_api_key(key);
}

Result<void> clear_groq_key() {
  return delete_api_key();
}

}  // namespace tellowisp
