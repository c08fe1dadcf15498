// The Credential Manager entry under Wine: the fields written, the encoding read back, and the
// error texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <wincred.h>

#include <cstring>

#include "platform/credential_store.h"
#include "platform/win32/credential_errors.h"

namespace tellowisp::platform {
namespace {

constexpr std::string_view kService = "tellowisp-test";
constexpr std::string_view kUser = "groq_api_key";
// The entry's target name is the user, a dot, then the service.
const wchar_t* const kTarget = L"groq_api_key.tellowisp-test";

// Writes a raw blob under the test target, as another program could.
void write_blob(const wchar_t* target, const void* bytes, DWORD size) {
  // Persist, user name and blob are chosen here rather than by write_secret, which shows that
  // reading goes by target alone.
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = const_cast<wchar_t*>(target);
  c.CredentialBlobSize = size;
  c.CredentialBlob = static_cast<LPBYTE>(const_cast<void*>(bytes));
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  c.UserName = const_cast<wchar_t*>(L"someone");
  ASSERT_TRUE(CredWriteW(&c, 0)) << GetLastError();
}

class CredentialStore : public ::testing::Test {
 protected:
  void SetUp() override { CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0); }
  void TearDown() override { CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0); }
};

TEST_F(CredentialStore, EntryFieldsAsWritten) {
  // The secret mixes 2-, 3- and 4-byte UTF-8 characters to exercise the conversion to UTF-16.
  ASSERT_TRUE(write_secret(kService, kUser, "gsk_é€😀"));
  PCREDENTIALW c = nullptr;
  ASSERT_TRUE(CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &c)) << GetLastError();
  EXPECT_EQ(c->Type, DWORD{CRED_TYPE_GENERIC});
  EXPECT_EQ(c->Persist, DWORD{CRED_PERSIST_ENTERPRISE});
  EXPECT_EQ(c->Flags, 0u);
  EXPECT_EQ(std::wstring(c->TargetName), kTarget);
  EXPECT_EQ(std::wstring(c->UserName), L"groq_api_key");
  EXPECT_EQ(c->AttributeCount, 0u);
  // UTF-16LE code units, no terminating zero.
  const std::wstring expected = L"gsk_\u00e9\u20ac\U0001F600";
  // "gsk_" is 4 units, é and € one unit each, and the emoji a surrogate pair of two: 8 units, 16
  // bytes.
  ASSERT_EQ(c->CredentialBlobSize, expected.size() * 2);
  EXPECT_EQ(std::memcmp(c->CredentialBlob, expected.data(), expected.size() * 2), 0);
  CredFree(c);
}

TEST_F(CredentialStore, StoreReadReplaceDelete) {
  // Reading before any write fails with no_entry rather than giving an empty text.
  EXPECT_EQ(read_secret(kService, kUser).error().kind, StoreFailure::no_entry);
  ASSERT_TRUE(write_secret(kService, kUser, "first"));
  EXPECT_EQ(read_secret(kService, kUser), "first");
  ASSERT_TRUE(write_secret(kService, kUser, "second"));
  EXPECT_EQ(read_secret(kService, kUser), "second");
  ASSERT_TRUE(delete_secret(kService, kUser));
  const auto gone = read_secret(kService, kUser);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, StoreFailure::no_entry);
  EXPECT_EQ(gone.error().text, "No matching entry found in secure storage");
  // Deleting a missing entry is a failure at this level, with kind no_entry.
  const auto again = delete_secret(kService, kUser);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, StoreFailure::no_entry);
}

TEST_F(CredentialStore, EntryOfAnotherProgramIsReadByItsTarget) {
  const std::wstring key = L"  gsk_other\n";
  write_blob(kTarget, key.data(), static_cast<DWORD>(key.size() * 2));
  // The text comes back as stored, untrimmed; trimming happens in the API key layer.
  EXPECT_EQ(read_secret(kService, kUser), "  gsk_other\n");
}

TEST_F(CredentialStore, BlobsThatAreNotUtf16) {
  const unsigned char odd[] = {'a', 0, 'b'};
  const unsigned char lone_surrogate[] = {0x3D, 0xD8, 'a', 0};
  const unsigned char low_first[] = {0x00, 0xDE, 0x3D, 0xD8};
  // Each array is refused with kind bad_encoding and the same text; the first has an odd count of
  // 3 bytes.
  const std::pair<const unsigned char*, DWORD> cases[] = {
      {odd, sizeof odd}, {lone_surrogate, sizeof lone_surrogate}, {low_first, sizeof low_first}};
  for (const auto& [bytes, size] : cases) {
    write_blob(kTarget, bytes, size);
    const auto read = read_secret(kService, kUser);
    ASSERT_FALSE(read) << size;
    EXPECT_EQ(read.error().kind, StoreFailure::bad_encoding);
    EXPECT_EQ(read.error().text, "Data is not UTF-8 encoded");
  }
}

TEST_F(CredentialStore, EmptyBlobIsAnEmptyText) {
  write_blob(kTarget, nullptr, 0);
  // A zero-length blob reads as a valid empty secret, not a failure.
  EXPECT_EQ(read_secret(kService, kUser), "");
}

TEST_F(CredentialStore, SecretLengthLimit) {
  ASSERT_TRUE(write_secret(kService, kUser, std::string(1280, 'k')));
  EXPECT_EQ(read_secret(kService, kUser)->size(), 1280u);
  // Counted in UTF-16 units: 640 characters outside the Basic Multilingual Plane fill it too.
  std::string pairs;
  // Each emoji is a surrogate pair, so 640 of them make the same 1280 UTF-16 units as 1280 ASCII
  // characters.
  for (int i = 0; i < 640; ++i) pairs += "😀";
  ASSERT_TRUE(write_secret(kService, kUser, pairs));
  const auto refused = write_secret(kService, kUser, std::string(1281, 'k'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  // The refused write leaves the previous entry untouched.
  EXPECT_EQ(read_secret(kService, kUser), pairs) << "the stored entry stays";
}

TEST(CredentialErrors, TextsOfTheSystemCodes) {
  // Each system code maps to a kind and a text; the listed codes are given by name, while 5 is
  // given by its number.
  const std::tuple<DWORD, StoreFailure, const char*> cases[] = {
      {87, StoreFailure::platform_failure,
       "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {1004, StoreFailure::platform_failure,
       "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
      {1168, StoreFailure::no_entry, "No matching entry found in secure storage"},
      {1312, StoreFailure::no_access,
       "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {2202, StoreFailure::platform_failure,
       "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
      {5, StoreFailure::platform_failure, "Platform secure storage failure: Windows error code 5"},
  };
  for (const auto& [code, kind, text] : cases) {
    const StoreError error = win32::store_error(code);
    EXPECT_EQ(error.kind, kind) << code;
    EXPECT_EQ(error.text, text);
  }
  // code_text alone gives the named form, without the kind's prefix.
  EXPECT_EQ(win32::code_text(1168), "Windows ERROR_NOT_FOUND");
}

}  // namespace
}  // namespace tellowisp::platform
