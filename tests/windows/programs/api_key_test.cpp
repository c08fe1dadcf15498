// The API key logic above the Credential Manager, under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <wincred.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "records/api_key.h"

namespace tellowisp {
namespace {

const wchar_t* const kTarget = L"groq_api_key.tellowisp";

class ApiKey : public ::testing::Test {
 protected:
  void SetUp() override {
    CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0);
    _putenv_s("GROQ_API_KEY", "");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(ApiKey, StoredTrimmedReadBackReplacedDeleted) {
  EXPECT_FALSE(read_api_key());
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
  EXPECT_TRUE(delete_api_key()) << "deleting again succeeds";
  EXPECT_FALSE(has_groq_key());
}

TEST_F(ApiKey, BlankKeyRefusedAndEntryKept) {
  ASSERT_TRUE(store_api_key("gsk_kept"));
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
    EXPECT_EQ(read_api_key(), c.key);
  }
}

TEST_F(ApiKey, LengthLimitInUtf16Units) {
  ASSERT_TRUE(store_api_key(std::string(1280, 'k')));
  EXPECT_EQ(read_api_key()->size(), 1280u);
  const auto refused = store_api_key(std::string(1281, 'k'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(read_api_key()->size(), 1280u);
}

TEST_F(ApiKey, MaskingIsPlatformFree) {
  EXPECT_EQ(mask_secret("a keykeykey", "key"), "a *********");
  EXPECT_EQ(mask_secret("nothing", ""), "nothing");
}

}  // namespace
}  // namespace tellowisp
