// The credential store on Windows: one generic credential of the Credential Manager, found by
// its target name (the user, a point, the service) and type alone, so that an entry written by
// another program under the same name is read like our own. The secret is stored as UTF-16LE
// without a terminating zero.
#include "platform/credential_store.h"
#include "platform/win32/credential_errors.h"
#include "platform/win32/utf16.h"

#include "json/utf8.h"

#include <windows.h>

#include <wincred.h>

#include <cstring>

namespace tellowisp::platform {
namespace {

// Each limit here is compared with twice the UTF-16 unit count, so a secret of 1280 units (2560
// bytes) passes and one of 1281 units (2562 bytes) is refused.
constexpr std::size_t kMaxSecretBytes = 2560;  // CRED_MAX_CREDENTIAL_BLOB_SIZE / 2
constexpr std::size_t kMaxUserBytes = 513;
constexpr std::size_t kMaxTargetBytes = 32767;
// Written as the Comment of every credential this code stores; reading never looks at it.
constexpr wchar_t kComment[] = L"tellowisp credential store, version 1";

// Empty text returns at once, before any conversion call. Otherwise the first call gives the
// number of UTF-16 units needed and the second fills a string of exactly that size.
std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

// Every length refusal counts as a platform failure; the message names the attribute and its byte
// limit.
StoreError too_long(std::string_view attribute, std::size_t limit) {
  return {StoreFailure::platform_failure, "Attribute '" + std::string(attribute) +
                                              "' is longer than platform limit of " +
                                              std::to_string(limit) + " chars"};
}

// The user comes first, then a dot, then the service: user "ann" with service "mail" gives
// L"ann.mail".
std::wstring target_name(std::string_view service, std::string_view user) {
  return to_wide(user) + L"." + to_wide(service);
}

}  // namespace

namespace win32 {

// The codes listed read by name; any other code reads as its decimal number.
std::string code_text(DWORD code) {
  switch (code) {
    case ERROR_INVALID_PARAMETER:
      return "Windows ERROR_INVALID_PARAMETER";
    case ERROR_INVALID_FLAGS:
      return "Windows ERROR_INVALID_FLAGS";
    case ERROR_NOT_FOUND:
      return "Windows ERROR_NOT_FOUND";
    case ERROR_NO_SUCH_LOGON_SESSION:
      return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case ERROR_BAD_USERNAME:
      return "Windows ERROR_BAD_USERNAME";
    default:
      return "Windows error code " + std::to_string(code);
  }
}

// Only a missing credential means no entry, and a missing logon session means no access; every
// other code is a platform failure.
StoreError store_error(DWORD code) {
  switch (code) {
    case ERROR_NOT_FOUND:
      return {StoreFailure::no_entry, "No matching entry found in secure storage"};
    case ERROR_NO_SUCH_LOGON_SESSION:
      return {StoreFailure::no_access,
              "Couldn't access platform secure storage: " + code_text(code)};
    default:
      return {StoreFailure::platform_failure,
              "Platform secure storage failure: " + code_text(code)};
  }
}

}  // namespace win32

// The Credential Manager never prompts and answers at once: nothing to unlock or to stop.
StoreResult<std::string> read_secret(std::string_view service, std::string_view user, Unlock,
                                     std::stop_token) {
  const std::wstring target = target_name(service, user);
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
    return std::unexpected(win32::store_error(GetLastError()));
  const DWORD size = credential->CredentialBlobSize;
  std::string text;
  // An odd byte count cannot be whole UTF-16 units, so it is refused as bad encoding without being
  // converted.
  bool valid = size % 2 == 0;
  if (valid) {
    // Copied out unit by unit: the blob carries no alignment promise.
    std::basic_string<std::uint16_t> units(size / 2, 0);
    // An empty blob copies nothing and reads as the empty string.
    if (size > 0) std::memcpy(units.data(), credential->CredentialBlob, size);
    valid = win32::utf16_to_utf8(units.data(), units.size(), text);
  }
  // Freed on both paths, after the text has been copied out of the blob.
  CredFree(credential);
  if (!valid)
    return std::unexpected(StoreError{StoreFailure::bad_encoding, "Data is not UTF-8 encoded"});
  return text;
}

StoreResult<void> write_secret(std::string_view service, std::string_view user,
                               std::string_view secret, std::stop_token) {
  std::wstring target = target_name(service, user);
  std::wstring user_name = to_wide(user);
  std::wstring blob = to_wide(secret);
  std::wstring alias;
  std::wstring comment = kComment;
  // The checks run in this order, so a secret that is too long is reported before a user or target
  // that is too long.
  if (blob.size() * 2 > kMaxSecretBytes)
    return std::unexpected(too_long("password encoded as UTF-16", kMaxSecretBytes));
  if (user_name.size() * 2 > kMaxUserBytes) return std::unexpected(too_long("user", kMaxUserBytes));
  if (target.empty() || target.size() * 2 > kMaxTargetBytes)
    return std::unexpected(too_long("target", kMaxTargetBytes));

  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.Comment = comment.data();
  credential.LastWritten = FILETIME{0, 0};
  // Bytes are counted from the wstring's size, which excludes its terminating zero, so no zero is
  // stored.
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  credential.AttributeCount = 0;
  credential.Attributes = nullptr;
  credential.TargetAlias = alias.data();
  credential.UserName = user_name.data();
  // CredWriteW creates the credential or overwrites one with the same target name and type, so a
  // second write replaces the secret.
  if (!CredWriteW(&credential, 0)) return std::unexpected(win32::store_error(GetLastError()));
  return {};
}

StoreResult<void> delete_secret(std::string_view service, std::string_view user,
                                std::stop_token) {
  const std::wstring target = target_name(service, user);
  // Deleting a credential that does not exist gives ERROR_NOT_FOUND, which store_error turns into
  // a no-entry failure.
  if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0))
    return std::unexpected(win32::store_error(GetLastError()));
  return {};
}

}  // namespace tellowisp::platform
