#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

namespace tellowisp::platform {

// One secret in the operating system's credential store, named by a service and a user.
// On Windows a generic credential of the Credential Manager, on Linux an item of the
// Secret Service's default collection.
enum class StoreFailure {
  no_entry,          // "No matching entry found in secure storage"
  no_access,         // "Couldn't access platform secure storage: {}"
  platform_failure,  // "Platform secure storage failure: {}"
  bad_encoding,      // "Data is not UTF-8 encoded"
  locked,            // "Couldn't access platform secure storage: the item is locked"
};

// Whether a call may have the store ask the person to unlock it (a prompt). A read that may not
// finds a locked item as `locked`, without a prompt.
enum class Unlock { ask, never };

struct StoreError {
  StoreFailure kind;
  std::string text;  // the whole display text, as in the comments above
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

// Every call gives up, with its prompt withdrawn, once `stop` is requested (the store's own
// failure text then says so); a store that never prompts may not look at it.

// The stored text as it is (not trimmed).
StoreResult<std::string> read_secret(std::string_view service, std::string_view user,
                                     Unlock unlock = Unlock::ask, std::stop_token stop = {});
// Creates the entry, or replaces the one with the same names.
StoreResult<void> write_secret(std::string_view service, std::string_view user,
                               std::string_view secret, std::stop_token stop = {});
// no_entry when there is none to delete; success only when no entry is left (a locked one that
// stays is `locked`).
StoreResult<void> delete_secret(std::string_view service, std::string_view user,
                                std::stop_token stop = {});

}  // namespace tellowisp::platform
