// What holds alike for the four record files: undeclared keys with numbers of any size, a FIFO
// in a record's place, and another process holding a record's lock (for a while, or for good).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "../support/lock_holder.h"
#include "data_folder.h"
#include "records/dictionary.h"
#include "records/history.h"
#include "records/settings.h"
#include "records/usage.h"

namespace tellowisp {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::LockHolder;
using testing_support::TempDataFolder;

// Each record: its file, a valid text of it whose last member can be followed by more, and
// whether the record was read from the file (rather than being the default).
struct RecordKind {
  std::string file;
  std::string text;  // an object whose closing "}" is the last byte
  std::function<bool()> read_from_file;
};

std::vector<RecordKind> record_kinds() {
  return {
      {"settings.json",
       R"({"shortcut":"Ctrl+Shift+D","mode":"translate","language":"en","autostart":false})",
       [] { return load_settings().shortcut == "Ctrl+Shift+D"; }},
      {"history.json", R"({"entries":[{"text":"gardé","at":5}]})",
       [] { return load_history().size() == 1; }},
      {"dictionary.json", R"({"words":["Tellowisp"]})",
       [] { return load_dictionary().words == std::vector<std::string>{"Tellowisp"}; }},
      {"usage.json", R"({"install_id":"id-1","months":[]})",
       [] { return load_usage().install_id == "id-1"; }},
  };
}

// The text with one more member before its closing brace.
std::string with_member(const std::string& text, const std::string& member) {
  return text.substr(0, text.size() - 1) + "," + member + "}";
}

TEST(EveryRecord, AnUndeclaredKeySkipsANumberOfAnySize) {
  const std::string digits400(400, '7');
  for (const RecordKind& kind : record_kinds()) {
    for (const std::string& number : {std::string("1e400"), std::string("-1e400"), digits400,
                                      "-" + digits400, digits400 + ".5e-99999999999999999999"}) {
      TempDataFolder data;
      data.write(kind.file, with_member(kind.text, R"("x":)" + number));
      EXPECT_TRUE(kind.read_from_file()) << kind.file << " with " << number.substr(0, 12);
    }
    // Well-formed is still required of it.
    TempDataFolder data;
    data.write(kind.file, with_member(kind.text, R"("x":1e)"));
    EXPECT_FALSE(kind.read_from_file()) << kind.file;
  }
}

TEST(EveryRecord, ADeclaredNumberBeyondItsRangeStillMakesTheDefault) {
  const std::string digits400(400, '7');
  const std::vector<std::pair<std::string, std::function<bool()>>> files = {
      {R"({"entries":[{"text":"t","at":NUMBER}]})", [] { return !load_history().empty(); }},
      {R"({"months":[{"month":"2026-01","dictations":NUMBER}]})",
       [] { return !load_usage().months.empty(); }},
  };
  for (const auto& [pattern, read_from_file] : files) {
    for (const std::string& number : {std::string("1e400"), digits400}) {
      TempDataFolder data;
      std::string text = pattern;
      text.replace(text.find("NUMBER"), 6, number);
      data.write(text.starts_with(R"({"entries")") ? "history.json" : "usage.json", text);
      EXPECT_FALSE(read_from_file()) << text.substr(0, 40);
    }
  }
}

TEST(EveryRecord, AFifoInARecordsPlaceReadsAsMissing) {
  for (const RecordKind& kind : record_kinds()) {
    TempDataFolder data;
    std::filesystem::create_directories(data.folder());
    const std::string path = data.file(kind.file).string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    auto read = std::async(std::launch::async, [&] { return kind.read_from_file(); });
    const bool ended = read.wait_for(5s) == std::future_status::ready;
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started;
    std::printf("%s as a FIFO: the load ended after %.2f ms\n", kind.file.c_str(), took.count());
    if (!ended) {
      // Lets the stuck open go on: a writer that leaves at once.
      ::close(::open(path.c_str(), O_WRONLY));
      read.wait();
      ADD_FAILURE() << kind.file << ": the load waited on the FIFO";
      continue;
    }
    EXPECT_FALSE(read.get()) << kind.file;
  }
}

TEST(EveryRecord, ASaveGivesUpOnALockHeldElsewhereAndWritesNothing) {
  struct Save {
    std::string file;
    // The failure text the save gives (or logs), empty when it saved.
    std::function<std::string()> run;
  };
  const std::vector<Save> saves = {
      {"settings.json",
       [] {
         auto saved = save_settings(Settings{});
         return saved ? std::string() : saved.error();
       }},
      {"history.json",
       [] {
         testing::internal::CaptureStderr();
         add_history_entry("nouvelle", 1000);
         return testing::internal::GetCapturedStderr();
       }},
      {"dictionary.json",
       [] {
         auto saved = save_dictionary(Dictionary{.words = {"autre"}});
         return saved ? std::string() : saved.error();
       }},
      {"usage.json",
       [] {
         testing::internal::CaptureStderr();
         record_usage(DictationMode::transcribe, 1000, "deux mots");
         return testing::internal::GetCapturedStderr();
       }},
  };
  const auto kinds = record_kinds();
  for (const Save& save : saves) {
    const RecordKind& kind = *std::find_if(
        kinds.begin(), kinds.end(), [&](const RecordKind& k) { return k.file == save.file; });
    TempDataFolder data;
    data.write(kind.file, kind.text);
    LockHolder holder(data.file("." + kind.file + ".lock"));
    ASSERT_TRUE(holder.held());

    const auto started = std::chrono::steady_clock::now();
    const std::string text = save.run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("%s: the save ended after %.2f s\n", kind.file.c_str(), took.count());

    EXPECT_THAT(text,
                HasSubstr("Le fichier " + kind.file +
                          " est verrouillé par un autre programme ; rien n'a été enregistré."));
    EXPECT_EQ(data.read(kind.file), kind.text) << kind.file;
    EXPECT_EQ(data.files_but_locks(), 1u) << "a temporary left by " << kind.file;
  }
}

// A save that gave up leaves its wait in the system's queue, for the next save to take over;
// once the other process lets go, that wait neither keeps the lock nor stops the saves after it.
TEST(EveryRecord, AWaitGivenUpOnNeitherKeepsTheLockNorStopsLaterSaves) {
  TempDataFolder data;
  data.write("settings.json", "{}");
  const auto lock_path = data.file(".settings.json.lock");
  {
    LockHolder holder(lock_path);
    ASSERT_TRUE(holder.held());
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(save_settings(default_settings())) << "save " << i;
  }
  EXPECT_TRUE(save_settings(default_settings()));
  EXPECT_EQ(load_settings(), default_settings());
  // Free for any other process now.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
  ::close(fd);
}

}  // namespace
}  // namespace tellowisp
