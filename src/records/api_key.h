#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"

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

// Removes the stored key; having none to remove is success.
Result<void> delete_api_key();

// The text with every occurrence of the secret, left to right and never overlapping, replaced
// by "***". An occurrence cut by line breaks (CR, LF, or written as \n, \r, \u000a, \u000d) or
// by bytes that are not UTF-8 counts too: it still shows the whole key to whoever reads it.
// Works on the raw bytes, so it must come before any lossy conversion of the text. An empty
// secret masks nothing.
std::string mask_secret(std::string_view text, std::string_view secret);

// Command bodies. The key itself never leaves the native side: the page can only ask whether
// one is available.
bool has_groq_key();
Result<void> set_groq_key(std::string_view key);
Result<void> clear_groq_key();

}  // namespace tellowisp
