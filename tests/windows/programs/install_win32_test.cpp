#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "shell/updater/install.h"

namespace tellowisp::shell::update {
namespace {

std::filesystem::path temp_folder() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  return temp;
}

TEST(UpdateInstallWindows, WritesTheInstallerToTheTemporaryFolderAndStartsIt) {
  std::ifstream in(FAKE_INSTALLER, std::ios::binary);
  std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(package.empty());
  const auto mark = temp_folder() / "tellowisp-installer-ran.txt";
  std::filesystem::remove(mark);

  auto result = install_package({}, package, "9.9.9");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, AfterInstall::exit_now);
  EXPECT_TRUE(std::filesystem::exists(temp_folder() / "Tellowisp-9.9.9-setup.exe"));
  for (int i = 0; i < 200 && !std::filesystem::exists(mark); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST(UpdateInstallWindows, APackageThatIsNoProgramFailsToStart) {
  std::vector<std::uint8_t> junk(64, 'x');
  auto result = install_package({}, junk, "9.9.8");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Windows error code ", 0), 0u) << result.error();
}

TEST(UpdateInstallWindows, AVersionThatWouldNameAnotherPathIsRefused) {
  std::vector<std::uint8_t> package(64, 'x');
  for (const char* version :
       {"0.3.0+/../../../Startup/evil", "0.3.0\\..\\..\\evil", "0.3.0:stream", ""}) {
    auto result = install_package({}, package, version);
    ASSERT_FALSE(result) << version;
    EXPECT_NE(result.error().find("is not valid"), std::string::npos) << result.error();
  }
  EXPECT_FALSE(std::filesystem::exists(temp_folder().parent_path() / "Startup"));
}

}  // namespace
}  // namespace tellowisp::shell::update
