// Kept free of any Unicode or HTTP library: the same logic is built for Windows.
#include "records/api_key.h"

#include <cstdlib>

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

}  // namespace

Result<KeyEntry> open_key_entry() {
  KeyEntry entry{std::string(key_service), std::string(key_user)};
  // The stored target name joins the user, a point and the service.
  const std::size_t target_bytes = 2 * (utf16_length(entry.user) + 1 + utf16_length(entry.service));
  if (2 * utf16_length(entry.user) > max_user_bytes) return fail(too_long("user", max_user_bytes));
  if (target_bytes > max_target_bytes) return fail(too_long("target", max_target_bytes));
  return entry;
}

std::optional<std::string> read_api_key() {
  if (const auto entry = open_key_entry()) {
    if (const auto stored = platform::read_secret(entry->service, entry->user)) {
      const std::string_view key = trim_unicode_space(*stored);
      if (!key.empty()) return std::string(key);
    }
  }
  if (const auto env = platform::environment_variable("GROQ_API_KEY"); env && is_valid_utf8(*env)) {
    const std::string_view key = trim_unicode_space(*env);
    if (!key.empty()) return std::string(key);
  }
  return std::nullopt;
}

Result<void> store_api_key(std::string_view typed) {
  const std::string_view key = trim_unicode_space(typed);
  if (key.empty()) return fail("La clé est vide.");
  const auto entry = open_key_entry();
  if (!entry) return fail(entry.error());
  if (2 * utf16_length(key) > max_secret_utf16_bytes)
    return fail(too_long("password encoded as UTF-16", max_secret_utf16_bytes));
  if (auto written = platform::write_secret(entry->service, entry->user, key); !written)
    return fail(std::move(written.error().text));
  return {};
}

Result<void> delete_api_key() {
  const auto entry = open_key_entry();
  if (!entry) return fail(entry.error());
  auto removed = platform::delete_secret(entry->service, entry->user);
  if (!removed && removed.error().kind != platform::StoreFailure::no_entry)
    return fail(std::move(removed.error().text));
  return {};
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
  return read_api_key().has_value();
}

Result<void> set_groq_key(std::string_view key) {
  return store_api_key(key);
}

Result<void> clear_groq_key() {
  return delete_api_key();
}

}  // namespace tellowisp
