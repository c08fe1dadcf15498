// The record files on Windows, under Wine: the replace, wide paths, links, a read-only record,
// left temporaries, the lock across processes and saves killed half-way. The program starts
// copies of itself as the other processes (see main).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../../unit/records/data_folder.h"
#include "../../unit/records/two_writers.h"
#include "records/history.h"
#include "records/settings.h"
#include "records/usage.h"

namespace tellowisp {
namespace {

using namespace testing_support;

Settings large_settings() {
  Settings s = default_settings();
  s.mic_device_id = std::string(256 * 1024, 'm');
  return s;
}

std::wstring widen(std::string_view text) {
  std::wstring wide(text.size(), L'\0');
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                      static_cast<int>(text.size()), wide.data(),
                                                      static_cast<int>(wide.size()))));
  return wide;
}

// Another process of this program, started as `program.exe <arguments>`.
class Child {
 public:
  explicit Child(const std::string& arguments) {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(program) + L"\" " + widen(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info_))
      info_ = {};
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!info_.hProcess) return;
    TerminateProcess(info_.hProcess, 9);
    WaitForSingleObject(info_.hProcess, INFINITE);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
  }

  bool started() const { return info_.hProcess != nullptr; }
  // The exit code, or none when it has not ended within the time given.
  std::optional<DWORD> wait(DWORD milliseconds) {
    if (WaitForSingleObject(info_.hProcess, milliseconds) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }
  void kill() {
    TerminateProcess(info_.hProcess, 9);
    WaitForSingleObject(info_.hProcess, INFINITE);
  }

 private:
  PROCESS_INFORMATION info_{};
};

// A named manual-reset event that the children open by its name.
struct Signal {
  std::string name;
  HANDLE handle;
  explicit Signal(std::string n)
      : name(std::move(n)), handle(CreateEventW(nullptr, TRUE, FALSE, widen(name).c_str())) {}
  ~Signal() { CloseHandle(handle); }
};

std::string unique_name(std::string_view what) {
  static int made = 0;
  return "tellowisp-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++made);
}

TEST(RecordFileWin32, ASaveReplacesTheRecordWhole) {
  TempDataFolder data;
  ASSERT_TRUE(save_settings(large_settings()));
  Settings small = default_settings();
  small.language = "de";
  ASSERT_TRUE(save_settings(small));
  const auto text = data.read("settings.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("mmm"), std::string::npos) << "a trace of the longer record";
  EXPECT_EQ(text->back(), '}');
  EXPECT_EQ(load_settings(), small);
  EXPECT_EQ(data.files_but_locks(), 1u);
}

TEST(RecordFileWin32, AFolderWithANonAsciiName) {
  TempDataFolder data("Zo\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC");  // "Zoé 日本"
  const auto path = settings_path();
  ASSERT_TRUE(path);
  EXPECT_NE(path->wstring().find(L"\\Zo\u00E9 \u65E5\u672C."), std::wstring::npos);
  EXPECT_TRUE(path->wstring().ends_with(L"\\tellowisp\\settings.json"));
  Settings s = default_settings();
  s.shortcut = "Ctrl+\xC3\xA9";
  ASSERT_TRUE(save_settings(s));
  EXPECT_TRUE(std::filesystem::exists(*path));
  EXPECT_EQ(load_settings(), s);
  add_history_entry("\xC3\xA9t\xC3\xA9", 10);
  ASSERT_EQ(load_history().size(), 1u);
  EXPECT_EQ(load_history()[0].text, "\xC3\xA9t\xC3\xA9");
}

TEST(RecordFileWin32, AReadOnlyRecordIsLeftAsItIs) {
  TempDataFolder data;
  ASSERT_TRUE(save_settings(default_settings()));
  const auto before = data.read("settings.json");
  const auto path = data.file("settings.json");
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));

  Settings other = default_settings();
  other.language = "de";
  const auto saved = save_settings(other);
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().ends_with(" (os error 5)")) << saved.error();
  EXPECT_EQ(data.read("settings.json"), before);
  EXPECT_EQ(data.files_but_locks(), 1u) << "the temporary file stayed";
}

TEST(RecordFileWin32, LeftTemporariesOfAnyNameGoAtTheNextSave) {
  TempDataFolder data;
  data.write(".history.json.99999999999999999999.tmp", "{\"entries\":");
  data.write(".history.json.1234.tmp", "{");
  data.write(".settings.json.1234.tmp", "{");
  ASSERT_EQ(add_history_entry("un", std::nullopt).size(), 1u);
  ASSERT_EQ(add_history_entry("deux", std::nullopt).size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(data.file(".history.json.99999999999999999999.tmp")));
  EXPECT_FALSE(std::filesystem::exists(data.file(".history.json.1234.tmp")));
  EXPECT_TRUE(std::filesystem::exists(data.file(".settings.json.1234.tmp")));
}

namespace fs = std::filesystem;

// Under Wine, the Linux name of a Windows path; none elsewhere.
std::optional<std::string> unix_name(const fs::path& path) {
  using Convert = char*(CDECL*)(const wchar_t*);
  const auto convert = reinterpret_cast<Convert>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  if (!convert) return std::nullopt;
  char* name = convert(path.c_str());
  if (!name) return std::nullopt;
  std::string text(name);
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

bool is_there(const fs::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs a Linux program, which Wine starts as it starts its own, and waits until `makes` is there
// (Wine's handle of such a process may be signalled before the program has run).
bool run_linux(const std::wstring& program, const std::string& arguments, const fs::path& makes) {
  std::wstring command = L"\"" + program + L"\" " + widen(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return false;
  WaitForSingleObject(info.hProcess, 30'000);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  for (int i = 0; i < 1000 && !is_there(makes); ++i) Sleep(10);
  return is_there(makes);
}

// Symbolic links made for a test, removed (the links, not what they lead to) in the reverse
// order when it ends: the C++ library's remove_all never ends on a link that leads nowhere.
class Links {
 public:
  Links() = default;
  Links(const Links&) = delete;
  Links& operator=(const Links&) = delete;
  ~Links() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) DeleteFileW(it->c_str());
  }

  // Makes `link` lead to `target` (as it is written in the link, "/" between names), which must
  // exist. Wine's own call makes nothing, so there the link is made by the Linux side; links
  // are transparent to its programs, as they are to Windows' own.
  bool make(const fs::path& link, const std::string& target) {
    made_.push_back(link);
    if (auto name = unix_name(link))
      return run_linux(L"Z:\\bin\\ln", "-s " + target + " " + *name, link);
    std::string windows_target = target;
    std::replace(windows_target.begin(), windows_target.end(), '/', '\\');
    CreateSymbolicLinkW(link.c_str(), widen(windows_target).c_str(),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    return is_there(link);
  }

 private:
  std::vector<fs::path> made_;
};

std::string unix_or_empty(const fs::path& path) {
  return unix_name(path).value_or("");
}

TEST(RecordFileWin32, ASaveThroughALinkReplacesWhatItLeadsToAndKeepsTheLink) {
  if (!unix_name(fs::temp_directory_path()))
    GTEST_SKIP() << "links are made here through Wine's Linux side";
  struct Case {
    std::string name;
    // Makes the record's link in `data` (the data folder) towards `dots`, a folder beside it.
    std::function<bool(Links& links, const fs::path& data, const fs::path& dots)> make;
    std::string written;  // the file that then holds the record, in `dots`
  };
  const std::vector<Case> cases = {
      {"absolute link",
       [](Links& links, const fs::path& data, const fs::path& dots) {
         std::ofstream(dots / "settings.json") << "{}";
         return links.make(data / "settings.json", unix_or_empty(dots / "settings.json"));
       },
       "settings.json"},
      {"relative link",
       [](Links& links, const fs::path& data, const fs::path& dots) {
         std::ofstream(dots / "s.json") << "{}";
         return links.make(data / "settings.json", "../dots/s.json");
       },
       "s.json"},
      {"chain of links",
       [](Links& links, const fs::path& data, const fs::path& dots) {
         std::ofstream(dots / "end.json") << "{}";
         return links.make(dots / "middle.json", "end.json") &&
                links.make(data / "settings.json", "../dots/middle.json");
       },
       "end.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDataFolder data;
    const fs::path dots = data.folder_beside("dots");
    Links links;
    ASSERT_TRUE(c.make(links, data.folder(), dots));

    Settings s = default_settings();
    s.language = "de";
    const auto saved = save_settings(s);
    ASSERT_TRUE(saved) << saved.error();
    const auto text = data.read("settings.json");  // through the link
    ASSERT_TRUE(text);
    EXPECT_EQ(json::from_text<Settings>(*text), s);
    std::ifstream in(dots / c.written, std::ios::binary);
    std::ostringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), *text) << c.written;
    EXPECT_EQ(data.temporaries(), std::vector<std::string>());
  }
}

constexpr int kDictations = 200;

// Child: waits for the gate, then ends kDictations dictations as the core does.
int dictate(int process, const std::string& gate_name) {
  HANDLE gate = OpenEventW(SYNCHRONIZE, FALSE, widen(gate_name).c_str());
  if (!gate || WaitForSingleObject(gate, 60'000) != WAIT_OBJECT_0) return 2;
  end_dictations(process, kDictations);
  return 0;
}

TEST(RecordFileWin32, TwoProcessesCountingAtOnceLoseNothing) {
  TempDataFolder data;
  Signal gate(unique_name("gate"));
  Child first("--dictate 0 " + gate.name), second("--dictate 1 " + gate.name);
  ASSERT_TRUE(first.started() && second.started());
  SetEvent(gate.handle);
  EXPECT_EQ(first.wait(300'000), DWORD{0});
  EXPECT_EQ(second.wait(300'000), DWORD{0});

  expect_both_kept(kDictations);
}

// Child: saves a small and a large record in turn until it is killed, and says when the first
// save is done.
int save_until_killed(const std::string& saving_name) {
  HANDLE saving = OpenEventW(EVENT_MODIFY_STATE, FALSE, widen(saving_name).c_str());
  const Settings small = default_settings(), large = large_settings();
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; std::chrono::steady_clock::now() < stop; ++i) {
    (void)save_settings(i % 2 ? small : large);
    if (i == 0 && saving) SetEvent(saving);
  }
  return 0;
}

TEST(RecordFileWin32, SavesKilledHalfWayNeverLeaveAnUnreadableRecord) {
  TempDataFolder data;
  const Settings small = default_settings(), large = large_settings();
  ASSERT_TRUE(save_settings(small));
  std::mt19937 random(12345);
  int kills = 0, unreadable = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int round = 0; round < 40 && std::chrono::steady_clock::now() < deadline; ++round) {
    Signal saving(unique_name("saving"));
    Child child("--save-until-killed " + saving.name);
    ASSERT_TRUE(child.started());
    ASSERT_EQ(WaitForSingleObject(saving.handle, 60'000), WAIT_OBJECT_0);
    Sleep(random() % 30);
    child.kill();
    ++kills;
    const auto text = data.read("settings.json");
    ASSERT_TRUE(text) << "the record vanished in round " << round;
    const auto read = json::from_text<Settings>(*text);
    if (!read || (*read != small && *read != large)) ++unreadable;
  }
  std::printf("interrupted saves: %d, unreadable records after them: %d\n", kills, unreadable);
  EXPECT_EQ(unreadable, 0) << "of " << kills << " interrupted saves";
  ASSERT_TRUE(save_settings(small));
  EXPECT_EQ(data.files_but_locks(), 1u) << "temporaries of killed saves stayed";
}

}  // namespace
}  // namespace tellowisp

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--dictate" && argc == 4) return tellowisp::dictate(std::atoi(argv[2]), argv[3]);
  if (mode == "--save-until-killed" && argc == 3) return tellowisp::save_until_killed(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
