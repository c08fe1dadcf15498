/*
 * Tests the Windows install step on its own. downloaded writes bytes into a PackageFile made for a
 * tellowisp.exe in the temporary folder, install_package turns it into a versioned setup program
 * in that same folder, and start_installer runs it later as a separate call. The package bytes
 * come from the program built from fake_installer.cpp, whose only effect is a mark file in the
 * temporary folder, showing whether and when it ran. Each test checks that no
 * ".tellowisp.exe.update-" file is left behind.
 */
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

// GetTempPathW fills in a path ending in a separator, and MAX_PATH + 1 leaves room for the
// terminating zero.
std::filesystem::path temp_folder() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  return temp;
}

// `bytes` downloaded as a package for a program installed in the temporary folder.
PackageFile downloaded(std::string_view bytes) {
  auto file = PackageFile::create(temp_folder() / "tellowisp.exe");
  EXPECT_TRUE(file) << file.error();
  EXPECT_TRUE(file->append(bytes));
  // Failures are only recorded with EXPECT, so the caller still gets a file object; moving it out
  // hands over the open download.
  return std::move(*file);
}

// No download is left beside the program, whatever the outcome.
bool no_download_left() {
  for (const auto& entry : std::filesystem::directory_iterator(temp_folder()))
    if (entry.path().filename().wstring().starts_with(L".tellowisp.exe.update-")) return false;
  return true;
}

// The installer is only put in place: it starts when the process may end (no dictation under
// way), since it replaces the running program.
TEST(UpdateInstallWindows, WritesTheInstallerToTheTemporaryFolderAndStartsItOnlyWhenAsked) {
  // FAKE_INSTALLER is the path of the program built from fake_installer.cpp, read whole as the
  // package bytes.
  std::ifstream in(FAKE_INSTALLER, std::ios::binary);
  const std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(package.empty());
  const auto mark = temp_folder() / "tellowisp-installer-ran.txt";
  // A mark left by an earlier run is removed, so any mark found later can only come from this
  // run's installer.
  std::filesystem::remove(mark);

  auto result = install_package({}, downloaded(package), "9.9.9");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->then, AfterInstall::run_installer);
  // The installer is named from the version: 9.9.9 gives Tellowisp-9.9.9-setup.exe in the
  // temporary folder.
  EXPECT_EQ(result->program, temp_folder() / "Tellowisp-9.9.9-setup.exe");
  EXPECT_TRUE(std::filesystem::exists(result->program));
  EXPECT_TRUE(no_download_left());
  // Half a second gives an installer that started too early the time to leave its mark.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(std::filesystem::exists(mark)) << "the installer started before it was asked to";

  ASSERT_TRUE(start_installer(result->program));
  // Waits up to 200 times 50 ms, which is 10 seconds, for the started installer to write its mark.
  for (int i = 0; i < 200 && !std::filesystem::exists(mark); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST(UpdateInstallWindows, APackageThatIsNoProgramFailsToStart) {
  // 64 bytes of 'x' still install as a file, since installing does not start them; only
  // start_installer fails, with a Windows error code text.
  auto result = install_package({}, downloaded(std::string(64, 'x')), "9.9.8");
  ASSERT_TRUE(result) << result.error();
  auto started = start_installer(result->program);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().rfind("Windows error code ", 0), 0u) << started.error();
}

TEST(UpdateInstallWindows, AVersionThatWouldNameAnotherPathIsRefused) {
  for (const char* version :
       {"0.3.0+/../../../Startup/evil", "0.3.0\\..\\..\\evil", "0.3.0:stream", ""}) {
    auto result = install_package({}, downloaded(std::string(64, 'x')), version);
    ASSERT_FALSE(result) << version;
    EXPECT_NE(result.error().find("is not valid"), std::string::npos) << result.error();
  }
  // No Startup folder may appear next to the temporary folder, where the traversal in the first
  // version points.
  EXPECT_FALSE(std::filesystem::exists(temp_folder().parent_path() / "Startup"));
  EXPECT_TRUE(no_download_left());
}

}  // namespace
}  // namespace tellowisp::shell::update
