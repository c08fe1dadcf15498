#include "records/record_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "data_folder.h"
#include "records/history.h"
#include "records/settings.h"

namespace counter {
struct Counter {
  uint64_t n = 0;
  std::vector<uint64_t> seen;
};
}  // namespace counter

template <>
struct tellowisp::json::Record<counter::Counter> {
  static constexpr std::string_view name = "Counter";
  static constexpr auto fields =
      std::tuple{defaulted("n", &counter::Counter::n), defaulted("seen", &counter::Counter::seen)};
};

namespace tellowisp {
namespace {

using counter::Counter;
using testing_support::ScopedEnv;
using testing_support::TempDataFolder;

TEST(RecordFile, ConcurrentChangesAreAllKept) {
  TempDataFolder data;
  constexpr int kThreads = 8, kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        auto u = update_record<Counter>("counter.json", [&](Counter& c) {
          ++c.n;
          c.seen.push_back(static_cast<uint64_t>(t * 1000 + i));
        });
        ASSERT_TRUE(u.saved) << u.saved.error();
      }
    });
  for (auto& t : threads) t.join();
  Counter c = load_record<Counter>("counter.json");
  EXPECT_EQ(c.n, uint64_t{kThreads * kEach});
  EXPECT_EQ(c.seen.size(), size_t{kThreads * kEach});
  EXPECT_EQ(data.files_but_locks(), 1u);
}

TEST(RecordFile, UpdateGivesTheChangedRecordEvenWhenTheSaveFails) {
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  auto u = update_record<Counter>("counter.json", [](Counter& c) { c.n = 5; });
  EXPECT_EQ(u.record.n, 5u);
  EXPECT_EQ(u.saved.error(), "no config dir");
}

TEST(RecordFile, FolderThatCannotBeCreatedGivesTheSystemsText) {
  TempDataFolder data;
  std::ofstream(data.root() / "plain") << "x";
  ScopedEnv xdg("XDG_CONFIG_HOME", (data.root() / "plain").string());
  EXPECT_EQ(save_record("counter.json", Counter{}).error(), "Not a directory (os error 20)");
}

TEST(RecordFile, RecordThatCannotBeReplacedGivesTheSystemsTextAndLeavesNoTemporary) {
  TempDataFolder data;
  std::filesystem::create_directories(data.file("counter.json"));
  EXPECT_EQ(save_record("counter.json", Counter{}).error(), "Is a directory (os error 21)");
  EXPECT_EQ(data.files_but_locks(), 1u);
  EXPECT_EQ(load_record<Counter>("counter.json").n, 0u);
}

// Runs fn in a child process and gives back the text it returned.
std::string in_child(const std::function<std::string()>& fn) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return "(no pipe)";
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string text = fn();
    (void)!write(pipefd[1], text.data(), text.size());
    _exit(0);
  }
  close(pipefd[1]);
  char buf[256];
  const ssize_t n = pid > 0 ? read(pipefd[0], buf, sizeof buf) : -1;
  close(pipefd[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string outcome(const Result<void>& r) {
  return r ? "saved" : r.error();
}

TEST(RecordFile, FailedWriteLeavesThePreviousRecordIntact) {
  TempDataFolder data;
  Counter before;
  before.n = 7;
  ASSERT_TRUE(save_record("counter.json", before));
  const auto previous = data.read("counter.json");

  // A child whose files may not grow past 64 bytes tries to save a much longer record.
  EXPECT_EQ(in_child([] {
              signal(SIGXFSZ, SIG_IGN);
              rlimit limit{64, 64};
              setrlimit(RLIMIT_FSIZE, &limit);
              Counter big;
              big.seen.assign(1000, 123456789);
              return outcome(save_record("counter.json", big));
            }),
            "File too large (os error 27)");
  EXPECT_EQ(data.read("counter.json"), previous);
  EXPECT_EQ(data.files_but_locks(), 1u);
}

// A record its user may not write stays as it is, as a write into it would fail; a rename
// alone would replace it.
TEST(RecordFile, ARecordThatMayNotBeWrittenIsLeftAsItIs) {
  TempDataFolder data;
  ASSERT_TRUE(save_record("counter.json", Counter{.n = 3}));
  const auto previous = data.read("counter.json");
  namespace fs = std::filesystem;
  fs::permissions(data.root(), fs::perms::all);
  fs::permissions(data.folder(), fs::perms::all);
  fs::permissions(data.file("counter.json"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // As a plain user (root may write anything).
  EXPECT_EQ(in_child([] {
              if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                return std::string("(no plain user)");
              return outcome(save_record("counter.json", Counter{.n = 4}));
            }),
            "Permission denied (os error 13)");
  EXPECT_EQ(data.read("counter.json"), previous);
  EXPECT_EQ(data.files_but_locks(), 1u);
}

namespace fs = std::filesystem;

// The access rights of a file, links followed.
unsigned mode_of(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A record kept elsewhere through a link: the save goes where the link leads, atomically in that
// file's own folder, and the links stay as they were.
TEST(RecordFile, ASaveThroughALinkReplacesWhatItLeadsToAndKeepsTheLink) {
  struct Case {
    std::string name;
    // Makes the links in the data folder `data` and the dotfiles folder `dots`.
    std::function<void(const fs::path& data, const fs::path& dots)> make;
    std::string outcome;  // "saved" or the failure text
    std::string written;  // the file that then holds the record, relative to the root
    unsigned mode;        // its access rights afterwards
  };
  const std::vector<Case> cases = {
      {"absolute link",
       [](const fs::path& data, const fs::path& dots) {
         std::ofstream(dots / "counter.json") << R"({"n":1})";
         fs::permissions(dots / "counter.json", fs::perms(0640));
         fs::create_symlink(dots / "counter.json", data / "counter.json");
       },
       "saved", "dots/counter.json", 0640},
      {"relative link",
       [](const fs::path& data, const fs::path& dots) {
         std::ofstream(dots / "c.json") << R"({"n":1})";
         fs::permissions(dots / "c.json", fs::perms(0600));
         fs::create_symlink("../dots/c.json", data / "counter.json");
       },
       "saved", "dots/c.json", 0600},
      {"chain of links, one relative to its own folder",
       [](const fs::path& data, const fs::path& dots) {
         fs::create_directories(dots / "deeper");
         std::ofstream(dots / "deeper" / "c.json") << R"({"n":1})";
         fs::permissions(dots / "deeper" / "c.json", fs::perms(0604));
         fs::create_symlink("deeper/c.json", dots / "middle.json");
         fs::create_symlink(dots / "middle.json", data / "counter.json");
       },
       "saved", "dots/deeper/c.json", 0604},
      {"dangling link: the file is made where it points",
       [](const fs::path& data, const fs::path&) {
         fs::create_symlink("../dots/new.json", data / "counter.json");
       },
       "saved", "dots/new.json", 0644},
      {"dangling link into a missing folder",
       [](const fs::path& data, const fs::path&) {
         fs::create_symlink("../nowhere/new.json", data / "counter.json");
       },
       "No such file or directory (os error 2)", "", 0},
      {"link to a FIFO open to all: neither written into nor replaced",
       [](const fs::path& data, const fs::path& dots) {
         ASSERT_EQ(mkfifo((dots / "fifo").c_str(), 0666), 0);
         fs::permissions(dots / "fifo", fs::perms(0666));
         fs::create_symlink(dots / "fifo", data / "counter.json");
       },
       "Le fichier counter.json mène à un fichier spécial ; rien n'a été enregistré.", "", 0},
      {"links in a loop",
       [](const fs::path& data, const fs::path& dots) {
         fs::create_symlink(dots / "b.json", data / "counter.json");
         fs::create_symlink(data / "counter.json", dots / "b.json");
       },
       "Too many levels of symbolic links (os error 40)", "", 0},
      {"a FIFO open to all in the record's own place: a file with the usual rights",
       [](const fs::path& data, const fs::path&) {
         ASSERT_EQ(mkfifo((data / "counter.json").c_str(), 0666), 0);
         fs::permissions(data / "counter.json", fs::perms(0666));
       },
       "saved", "tellowisp/counter.json", 0644},
  };
  const mode_t old_umask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDataFolder data;
    const fs::path dots = data.folder_beside("dots");
    c.make(data.folder(), dots);
    // What each link in either folder says, which the save must leave alone.
    std::vector<std::pair<fs::path, fs::path>> links;
    for (const fs::path& folder : {data.folder(), dots})
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_symlink()) links.emplace_back(entry.path(), fs::read_symlink(entry.path()));

    EXPECT_EQ(outcome(save_record("counter.json", Counter{.n = 9})), c.outcome);

    for (const auto& [link, target] : links) {
      EXPECT_TRUE(fs::is_symlink(link)) << link << " was replaced";
      if (fs::is_symlink(link)) {
        EXPECT_EQ(fs::read_symlink(link), target);
      }
    }
    if (!c.written.empty()) {
      const fs::path written = data.root() / c.written;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written))) << written;
      EXPECT_EQ(mode_of(written), c.mode);
      EXPECT_EQ(load_record<Counter>("counter.json").n, 9u);
    }
    EXPECT_EQ(data.temporaries(), std::vector<std::string>());
  }
  ::umask(old_umask);
}

// A folder that refuses new files, around records that may be written: the save writes in place
// (and only there, since a crash in the middle of it leaves a broken record).
TEST(RecordFile, AReadOnlyFolderOfWritableRecordsIsSavedInPlace) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& data, const fs::path& dots)> make;
    std::string outcome;
    std::string written;  // relative to the root
  };
  const std::vector<Case> cases = {
      {"the record in the data folder",
       [](const fs::path& data, const fs::path&) {
         std::ofstream(data / "counter.json") << R"({"n":1,"seen":[1,2,3,4,5,6,7,8,9]})";
       },
       "saved", "tellowisp/counter.json"},
      {"a link to a record in a read-only folder too",
       [](const fs::path& data, const fs::path& dots) {
         std::ofstream(dots / "c.json") << R"({"n":1})";
         fs::create_symlink("../dots/c.json", data / "counter.json");
       },
       "saved", "dots/c.json"},
      {"no record yet: nothing can be made", [](const fs::path&, const fs::path&) {},
       "Permission denied (os error 13)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDataFolder data;
    const fs::path dots = data.folder_beside("dots");
    c.make(data.folder(), dots);
    fs::permissions(data.root(), fs::perms::all);
    for (const fs::path& folder : {data.folder(), dots}) {
      for (const auto& entry : fs::directory_iterator(folder))
        if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms(0666));
      fs::permissions(folder, fs::perms(0555));
    }
    // As a plain user (root may write anything).
    EXPECT_EQ(in_child([] {
                if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                  return std::string("(no plain user)");
                return outcome(save_record("counter.json", Counter{.n = 9}));
              }),
              c.outcome);
    if (!c.written.empty()) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data.root() / c.written)));
      EXPECT_EQ(load_record<Counter>("counter.json").n, 9u);
      EXPECT_TRUE(load_record<Counter>("counter.json").seen.empty()) << "a trace of the old one";
    }
    EXPECT_EQ(data.temporaries(), std::vector<std::string>());
  }
}

// What saves that died leave behind goes at the next save of that record, whatever the name
// holds between the record's name and ".tmp"; nothing in a name can stop a save.
TEST(RecordFile, LeftTemporariesOfTheRecordGoAtItsNextSave) {
  TempDataFolder data;
  const std::vector<std::string> left = {
      ".history.json.2147483646.tmp",            // a process that is gone
      ".history.json.99999999999999999999.tmp",  // more digits than any process id
      ".history.json.-12.tmp",
      ".history.json.é x.tmp",
      ".history.json..tmp",
  };
  const std::vector<std::string> kept = {
      ".other.json.2147483646.tmp",  // another record's
      ".history.json.tmp",
      "history.json.1.tmp",
      ".history.json.1.tmp.bak",
  };
  for (const auto& name : left) data.write(name, "{\"entries\":");
  for (const auto& name : kept) data.write(name, "{");
  // A folder of a temporary's name cannot be removed; it stays, and saves go on.
  std::filesystem::create_directories(data.file(".history.json.7.tmp") / "inside");

  ASSERT_EQ(add_history_entry("un", std::nullopt).size(), 1u);
  for (const auto& name : left) EXPECT_FALSE(std::filesystem::exists(data.file(name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(data.file(name))) << name;
  EXPECT_TRUE(std::filesystem::exists(data.file(".history.json.7.tmp")));

  testing::internal::CaptureStderr();
  ASSERT_EQ(add_history_entry("deux", std::nullopt).size(), 2u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(load_history().size(), 2u);
}

TEST(RecordFile, TextThatIsNotUtf8ReadsAsMissing) {
  TempDataFolder data;
  data.write("counter.json", "{\"seen\":[1],\"x\":\"\xC3\"}");
  EXPECT_EQ(read_record_file("counter.json"), std::nullopt);
  data.write("counter.json", "{\"n\":2,\"x\":\"\xC3\xA9\"}");
  EXPECT_EQ(load_record<Counter>("counter.json").n, 2u);
}

// A save killed at any moment leaves the old record or the new one, never a broken file.
TEST(RecordFile, InterruptedSavesNeverLeaveAnUnreadableRecord) {
  TempDataFolder data;
  Settings small = default_settings();
  Settings large = default_settings();
  large.mic_device_id = std::string(256 * 1024, 'm');
  ASSERT_TRUE(save_settings(small));

  std::mt19937 random(12345);
  int unreadable = 0, kills = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < 150 && std::chrono::steady_clock::now() < deadline; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Saves until killed; never outlives the test by much.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (int i = 0; std::chrono::steady_clock::now() < stop; ++i)
        (void)save_settings(i % 2 ? small : large);
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ++kills;
    auto text = data.read("settings.json");
    ASSERT_TRUE(text) << "the record vanished in round " << round;
    auto read = json::from_text<Settings>(*text);
    if (!read || (*read != small && *read != large)) ++unreadable;
  }
  EXPECT_EQ(unreadable, 0) << "of " << kills << " interrupted saves";
  // The next save clears what the killed processes left behind.
  ASSERT_TRUE(save_settings(small));
  EXPECT_EQ(data.files_but_locks(), 1u);
}

}  // namespace
}  // namespace tellowisp
