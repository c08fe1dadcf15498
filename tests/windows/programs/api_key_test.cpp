// The API key logic above the Credential Manager, under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <wincred.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "records/api_key.h"

namespace tellowisp {
namespace {

// Named in the same user.service form as the target in credential_store_test.cpp.
const wchar_t* const kTarget = L"groq_api_key.tellowisp";

class ApiKey : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with no stored entry and no GROQ_API_KEY, since _putenv_s with an empty
    // value removes the variable; TearDown repeats this so nothing leaks into the next test.
    CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0);
    _putenv_s("GROQ_API_KEY", "");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(ApiKey, StoredTrimmedReadBackReplacedDeleted) {
  EXPECT_FALSE(read_api_key());
  // Surrounding spaces, tab, CR and LF are trimmed before storing: "gsk_first" is 9 characters, 18
  // bytes as UTF-16.
  ASSERT_TRUE(store_api_key(" \t gsk_first\r\n"));
  EXPECT_EQ(read_api_key(), "gsk_first");
  PCREDENTIALW c = nullptr;
  ASSERT_TRUE(CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &c));
  EXPECT_EQ(c->CredentialBlobSize, 18u) << "stored trimmed";
  CredFree(c);

  ASSERT_TRUE(store_api_key("gsk_second"));
  EXPECT_EQ(read_api_key(), "gsk_second");
  EXPECT_TRUE(has_groq_key());
  ASSERT_TRUE(delete_api_key());
  EXPECT_FALSE(read_api_key());
  // Unlike delete_secret, which reports no_entry, deleting a missing key counts as success here.
  EXPECT_TRUE(delete_api_key()) << "deleting again succeeds";
  EXPECT_FALSE(has_groq_key());
}

TEST_F(ApiKey, BlankKeyRefusedAndEntryKept) {
  ASSERT_TRUE(store_api_key("gsk_kept"));
  // The no-break space and the ideographic space count as blank, so the text trims to nothing and
  // the stored key stays.
  const auto refused = store_api_key(" \u00a0\u3000\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "La clé est vide.");
  EXPECT_EQ(read_api_key(), "gsk_kept");
}

TEST_F(ApiKey, UnusableEntriesCountAsNone) {
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = const_cast<wchar_t*>(kTarget);
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  const unsigned char odd[] = {'g', 0, 's'};
  const std::wstring blank = L" \n ";
  // A count of 3 bytes is no whole UTF-16 text, and L" \n " is 3 units (6 bytes) that trim to
  // nothing. Both read as no key, and the trimmed environment variable is used instead.
  const std::pair<const void*, DWORD> blobs[] = {{odd, 3}, {blank.data(), 6}};
  for (const auto& [bytes, size] : blobs) {
    c.CredentialBlob = static_cast<LPBYTE>(const_cast<void*>(bytes));
    c.CredentialBlobSize = size;
    ASSERT_TRUE(CredWriteW(&c, 0));
    EXPECT_FALSE(read_api_key()) << size;
    _putenv_s("GROQ_API_KEY", "  gsk_env ");
    EXPECT_EQ(read_api_key(), "gsk_env");
    _putenv_s("GROQ_API_KEY", "");
  }
}

// The variable is read as the system holds it: characters outside the ANSI code page stay what
// they are, and a value that is not valid UTF-16 gives no key.
TEST_F(ApiKey, TheEnvironmentIsReadAsWideText) {
  const struct {
    const wchar_t* value;
    std::optional<std::string> key;
  } cases[] = {
      {L" gsk_\u043a\u043b\u044e\u0447\U0001F600 ", "gsk_\u043a\u043b\u044e\u0447\U0001F600"},
      {L"gsk_\u00e9", "gsk_\u00e9"},
      {L"gsk_\xD800x", std::nullopt},  // a lone surrogate
  };
  for (const auto& c : cases) {
    ASSERT_EQ(_wputenv_s(L"GROQ_API_KEY", c.value), 0);
    // read_api_key gives the trimmed text as UTF-8, or nothing when the value is not valid UTF-16.
    EXPECT_EQ(read_api_key(), c.key);
  }
}

// The variable as the process was started with it (as a user's environment hands it over),
// not set by the test itself: the child below reads it and says whether it got it whole.
TEST(ApiKeyAtStart, ReadsTheVariableThisProcessStartedWith) {
  // This variable is set only in the child started below, so when run directly this test is
  // skipped.
  const char* expected = std::getenv("TELLOWISP_EXPECTED_KEY_HEX");
  if (!expected) GTEST_SKIP() << "run by StartedWithAKeyOutsideTheCodePage";
  std::string hex;
  if (const auto key = read_api_key()) {
    // Each byte of the key becomes two lowercase hex digits; no key gives an empty text, which
    // cannot match.
    for (unsigned char c : *key) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      hex += two;
    }
  }
  EXPECT_EQ(hex, expected);
}

TEST(ApiKeyAtStart, StartedWithAKeyOutsideTheCodePage) {
  // Cyrillic, CJK and an emoji: no ANSI code page holds them all.
  const std::wstring key = L"gsk_\u043a\u043b\u044e\u0447_\u9375_\U0001F511";
  const std::string key_hex =  // its UTF-8, trimmed
      "67736b5fd0bad0bbd18ed1875fe98db55ff09f9491";
  // The key is padded with a space on each side so the child also checks trimming.
  std::wstring block = L"GROQ_API_KEY= " + key + L" ";
  block += L'\0';
  block += L"TELLOWISP_EXPECTED_KEY_HEX=" + std::wstring(key_hex.begin(), key_hex.end());
  block += L'\0';
  // Only these variables are copied, so the child can start under Wine; a value that does not fit
  // the 4096-unit buffer is left out.
  for (const wchar_t* name : {L"SystemRoot", L"PATH", L"WINEPREFIX", L"WINEDEBUG"}) {
    wchar_t value[4096];
    const DWORD n = GetEnvironmentVariableW(name, value, 4096);
    if (n > 0 && n < 4096) {
      block += std::wstring(name) + L"=" + value;
      block += L'\0';
    }
  }
  // A second zero ends the block after the last entry's own terminator.
  block += L'\0';

  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_filter=ApiKeyAtStart.ReadsTheVariableThisProcessStartedWith";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // CREATE_UNICODE_ENVIRONMENT marks the block as UTF-16, and the filter runs only the reading
  // test in the child.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                             CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &child));
  // The child's exit code is 0 only when its test passed; the 60-second wait bounds a hung child.
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(code, 0u) << "the child read another key than the one it was started with";
}

TEST_F(ApiKey, LengthLimitInUtf16Units) {
  // 1280 ASCII characters are 1280 UTF-16 units and fit, while 1281 are refused with the store's
  // text and the stored entry stays.
  ASSERT_TRUE(store_api_key(std::string(1280, 'k')));
  EXPECT_EQ(read_api_key()->size(), 1280u);
  const auto refused = store_api_key(std::string(1281, 'k'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(read_api_key()->size(), 1280u);
}

TEST_F(ApiKey, MaskingIsPlatformFree) {
  // Each of the three occurrences of "key" becomes three asterisks; an empty secret leaves the
  // text as it is.
  EXPECT_EQ(mask_secret("a keykeykey", "key"), "a *********");
  EXPECT_EQ(mask_secret("nothing", ""), "nothing");
}

}  // namespace
}  // namespace tellowisp
