#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "json/result.h"
#include "platform/credential_store.h"

namespace tellowisp {

// The credential-store entry that holds the speech service's API key.
struct KeyEntry {
  std::string service;  // "tellowisp"
  std::string user;     // "groq_api_key"
};

// The entry of the key, or the text of a name past the store's limits (never met with the
// fixed names).
Result<KeyEntry> open_key_entry();

// The key, trimmed of Unicode white space: from the credential store first, then from
// GROQ_API_KEY. Never fails: a store that cannot be reached or holds a blank or unusable value
// counts as one without a key.
std::optional<std::string> read_api_key();

// Stores the trimmed key, replacing any earlier one. Refuses a blank key with
// "La clé est vide." before the store is touched.
Result<void> store_api_key(std::string_view key);

// Why store_api_key would refuse the key before asking the store (blank, too long); none when
// it would ask.
std::optional<std::string> key_refusal(std::string_view typed);

// Removes the stored key; having none to remove is success.
Result<void> delete_api_key();

// The text with every occurrence of the secret, left to right and never overlapping, replaced
// by "***". An occurrence cut by line breaks (CR, LF, or written as \n, \r, \u000a, \u000d) or
// by bytes that are not UTF-8 counts too: it still shows the whole key to whoever reads it.
// Works on the raw bytes, so it must come before any lossy conversion of the text. An empty
// secret masks nothing.
std::string mask_secret(std::string_view text, std::string_view secret);

// Command bodies. The key itself never leaves the native side: the page can only ask whether
// one is available. They may wait on the credential store (a locked keyring, a prompt), so they
// run off the main thread, and each answers within its limit (KeyStoreLimits).
// has_groq_key never puts up a prompt: a locked item counts as a key.
bool has_groq_key();
Result<void> set_groq_key(std::string_view key);
Result<void> clear_groq_key();

// ---- Waiting on the store ------------------------------------------------------------------
//
// The store may not answer for a long time: a locked keyring puts up an unlock prompt and waits
// for the person, a missing one a "new keyring" prompt. So calls that may prompt go one at a
// time (at most one prompt is up), a dictation's read is shared by every reader that comes while
// it runs, and every caller gets an answer within a limit.

// The failure texts of a store that did not answer in time.
inline constexpr std::string_view kStoreTooSlowForChange =
    "Le trousseau de clés n'a pas répondu à temps ; rien n'a été changé.";
inline constexpr std::string_view kStoreTooSlowForDictation =
    "Le trousseau de clés n'a pas donné la clé API.";

struct KeyStoreLimits {
  // What a dictation waits for the store's answer.
  std::chrono::milliseconds answer{3000};
  // set_groq_key and clear_groq_key, their prompt included; the prompt is then withdrawn.
  std::chrono::milliseconds change{20000};
  // How long a dictation's read keeps its unlock prompt up for the person (later dictations
  // share it), before it is withdrawn.
  std::chrono::milliseconds prompt{120000};
  // has_groq_key's read, which never prompts: a busy machine may take seconds to answer it, and
  // giving up early would tell the page there is no key.
  std::chrono::milliseconds lookup{10000};
};

// The store the key logic talks to: the platform's, or one a test puts in its place.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual platform::StoreResult<std::string> read(const KeyEntry& entry, platform::Unlock unlock,
                                                  std::stop_token stop) = 0;
  virtual platform::StoreResult<void> write(const KeyEntry& entry, std::string_view secret,
                                            std::stop_token stop) = 0;
  virtual platform::StoreResult<void> remove(const KeyEntry& entry, std::stop_token stop) = 0;
};

// Puts `store` (none: the platform's) and `limits` in place for the whole process. For tests;
// a read still under way keeps the store it began with, so `store` must outlive it.
void use_credential_store(std::shared_ptr<CredentialStore> store, KeyStoreLimits limits = {});

// One read of the store for a dictation, maybe waiting on an unlock prompt. Begun by
// begin_key_read, it runs on a thread of its own; while it runs, every begin_key_read gives
// the same one, so a locked keyring shows one prompt however many dictations wait on it.
class KeyRead {
 public:
  // The key for the dictation: the store's, else GROQ_API_KEY's; none when neither has one.
  // Waits at most the `answer` limit: a store that has not answered by then (or stays locked)
  // gives GROQ_API_KEY's key, or kStoreTooSlowForDictation when the variable holds none.
  Result<std::optional<std::string>> key();

  // Internal: the store's answer, once.
  void finish(platform::StoreResult<std::string> stored);

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<platform::StoreResult<std::string>> stored_;
};

std::shared_ptr<KeyRead> begin_key_read();

}  // namespace tellowisp
