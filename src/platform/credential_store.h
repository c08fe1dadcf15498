#pragma once

#include <expected>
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
};

struct StoreError {
  StoreFailure kind;
  std::string text;  // the whole display text, as in the comments above
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

// The stored text as it is (not trimmed).
StoreResult<std::string> read_secret(std::string_view service, std::string_view user);
// Creates the entry, or replaces the one with the same names.
StoreResult<void> write_secret(std::string_view service, std::string_view user,
                               std::string_view secret);
// no_entry when there is none to delete.
StoreResult<void> delete_secret(std::string_view service, std::string_view user);

}  // namespace tellowisp::platform
