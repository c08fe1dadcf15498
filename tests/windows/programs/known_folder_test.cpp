// The roaming application-data folder under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include "platform/known_folder.h"

namespace tellowisp::platform {
namespace {

TEST(KnownFolder, RoamingAppDataIsTheSystemsFolder) {
  const auto folder = roaming_app_data();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_absolute()) << folder->string();
  EXPECT_TRUE(std::filesystem::is_directory(*folder)) << folder->string();

  // The same folder as the environment announces for the user.
  wchar_t expected[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"APPDATA", expected, MAX_PATH), 0u);
  EXPECT_EQ(folder->wstring(), std::wstring(expected));
  // Joined as the records join it: with a backslash.
  EXPECT_EQ((*folder / "tellowisp").wstring(), std::wstring(expected) + L"\\tellowisp");
}

}  // namespace
}  // namespace tellowisp::platform
