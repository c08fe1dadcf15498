// The record commands through the command table, on a data folder of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/commands.h"
#include "fake_credential_store.h"
#include "fake_shell/fake_shell.h"
#include "records/dictionary.h"
#include "records/history.h"
#include "records/settings.h"
#include "records/usage.h"

namespace tellowisp {
namespace {

namespace fs = std::filesystem;
using fake::FakeApp;
using fake::Reply;

// Gives each test its own empty data folder and points the configuration and home variables at it,
// so the commands load their records from it and save into it.
class RecordCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of this binary apart, and the test name keeps the tests
    // apart. Removing the folder first clears whatever an earlier run left there.
    home_ = fs::temp_directory_path() /
            ("tellowisp-core-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
    ::setenv("HOME", home_.c_str(), 1);
  }
  // Deletes everything the commands wrote, so no test sees another test's records.
  void TearDown() override { fs::remove_all(home_); }

  // Runs the command through the real command table on the fake application. The arguments default
  // to an empty JSON object.
  Reply invoke(std::string command, std::string arguments = "{}") {
    return app.invoke_with(invoke_dispatch, std::move(command), std::move(arguments));
  }

  // The file whose absence the failing set_settings cases and the held-worker test check for.
  fs::path settings_file() const { return home_ / "tellowisp" / "settings.json"; }

  std::string read_file(const fs::path& path) const {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path home_;
  FakeApp app;
};

TEST_F(RecordCommandsTest, GetSettingsAnswersTheDefaultsWithoutAFile) {
  // With no file, the reply is the defaults in a fixed key order, and an argument the command does
  // not use is ignored.
  Reply reply = invoke("get_settings", R"({"unused":1})");
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, R"({"shortcut":"Ctrl+Alt+Space","mode":"transcribe","language":"fr",)"
                         R"("mic_device_id":null,"autostart":true,"wave_style":"bars",)"
                         R"("shortcut_mode":"toggle","share_usage":false,"usage_prompted":false})");
}

TEST_F(RecordCommandsTest, SetSettingsSavesWhatGetSettingsThenAnswers) {
  // The saved object leaves out mic_device_id, wave_style, share_usage and usage_prompted. Reading
  // it back fills those with their defaults, while the reply to the save itself is null.
  Reply saved = invoke("set_settings", R"({"settings":{"shortcut":"Ctrl+Shift+D",)"
                                       R"("mode":"translate","language":"en","autostart":false,)"
                                       R"("shortcut_mode":"hold"}})");
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value, "null");
  EXPECT_EQ(load_settings().mode, DictationMode::translate);
  Reply read = invoke("get_settings");
  EXPECT_EQ(read.value, R"({"shortcut":"Ctrl+Shift+D","mode":"translate","language":"en",)"
                        R"("mic_device_id":null,"autostart":false,"wave_style":"bars",)"
                        R"("shortcut_mode":"hold","share_usage":false,"usage_prompted":false})");
  // set_settings only saves: announcing the change is the page's part.
  EXPECT_TRUE(app.emissions().empty());
}

TEST_F(RecordCommandsTest, SetSettingsFailuresSaveNothing) {
  struct Case {
    const char* arguments;
    std::string text;
  };
  // The cases are a wrongly capitalised key, a missing mode, a wrongly capitalised mode value, and
  // a string in place of an object. mode is required even though fields such as wave_style may be
  // left out.
  const std::vector<Case> cases = {
      {R"({"Settings":{}})", "command set_settings missing required key settings"},
      {R"({"settings":{"shortcut":"Ctrl+Alt+Space","language":"fr","autostart":true}})",
       "invalid args `settings` for command `set_settings`: missing field `mode`"},
      {R"({"settings":{"shortcut":"Ctrl+Alt+Space","mode":"Translate","language":"fr",)"
       R"("autostart":true}})",
       "invalid args `settings` for command `set_settings`: "
       "unknown variant `Translate`, expected `transcribe` or `translate`"},
      {R"({"settings":"Ctrl+Alt+Space"})",
       "invalid args `settings` for command `set_settings`: "
       "invalid type: string \"Ctrl+Alt+Space\", expected struct Settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Reply reply = invoke("set_settings", c.arguments);
    // replied is checked apart from ok, so a command that never answered cannot pass as a failure.
    ASSERT_TRUE(reply.replied);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.text);
    EXPECT_FALSE(fs::exists(settings_file()));
  }
}

TEST_F(RecordCommandsTest, DictionaryRoundTrip) {
  EXPECT_EQ(invoke("get_dictionary").value, R"({"words":[],"sent_words":0,"corrections":[]})");
  // Words are trimmed and the duplicate is dropped, keeping the order in which they were first
  // seen. The three entries sent become ["Tellowisp","Groq"], and sent_words is 2.
  Reply saved =
      invoke("set_dictionary", R"({"dictionary":{"words":["Tellowisp","  Groq  ","Tellowisp"],)"
                               R"("corrections":[{"heard":"tello wisp","written":"Tellowisp"}]}})");
  ASSERT_TRUE(saved.ok) << saved.value;
  // The reply is the saved (normalised) dictionary, as get_dictionary then reads it.
  EXPECT_EQ(saved.value, invoke("get_dictionary").value);
  EXPECT_NE(saved.value.find(R"("words":["Tellowisp","Groq"])"), std::string::npos) << saved.value;
  EXPECT_NE(saved.value.find(R"("sent_words":2)"), std::string::npos) << saved.value;
}

TEST_F(RecordCommandsTest, SetDictionaryFailuresSaveNothing) {
  struct Case {
    const char* arguments;
    std::string text;
  };
  // words must be a list, and each correction needs its written field. The third case leaves out
  // words entirely and still fails only on written.
  const std::vector<Case> cases = {
      {"{}", "command set_dictionary missing required key dictionary"},
      {R"({"dictionary":{"words":"Groq"}})",
       "invalid args `dictionary` for command `set_dictionary`: "
       "invalid type: string \"Groq\", expected a sequence"},
      {R"({"dictionary":{"corrections":[{"heard":"a"}]}})",
       "invalid args `dictionary` for command `set_dictionary`: missing field `written`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    Reply reply = invoke("set_dictionary", c.arguments);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.text);
    EXPECT_FALSE(fs::exists(home_ / "tellowisp" / "dictionary.json"));
  }
}

TEST_F(RecordCommandsTest, HistoryListAndCopy) {
  EXPECT_EQ(invoke("get_history").value, "[]");
  add_history_entry("première dictée", 1200);
  add_history_entry("seconde", std::nullopt);
  Reply list = invoke("get_history");
  ASSERT_TRUE(list.ok);
  // get_history lists the newest entry first, so index 0 is "seconde" and index 1 is the first
  // dictation added.
  EXPECT_EQ(list.value.rfind(R"([{"text":"seconde",)", 0), 0u) << list.value;

  Reply copied = invoke("copy_history_entry", R"({"index":1})");
  EXPECT_TRUE(copied.ok) << copied.value;
  EXPECT_EQ(app.fake_clipboard().text(), "première dictée");

  // With two entries, index 2 is past the end, and the reply is the not-found message.
  Reply past_end = invoke("copy_history_entry", R"({"index":2})");
  EXPECT_FALSE(past_end.ok);
  EXPECT_EQ(past_end.value, "dictée introuvable");

  app.fake_clipboard().fail_writes("clipboard owner gone");
  // The clipboard's failure text comes back as the reply, unchanged.
  Reply refused = invoke("copy_history_entry", R"({"index":0})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "clipboard owner gone");
}

TEST_F(RecordCommandsTest, UsageAndReportPreviewAreObjects) {
  // One transcription of 1500 ms whose text has two words, so the usage reply counts 1 dictation,
  // 2 words and 1500 spoken_ms.
  record_usage(DictationMode::transcribe, 1500, "deux mots");
  Reply usage = invoke("get_usage");
  ASSERT_TRUE(usage.ok);
  EXPECT_EQ(usage.value.rfind(R"({"month":")", 0), 0u) << usage.value;
  EXPECT_NE(usage.value.find(R"("dictations":1,"words":2,"spoken_ms":1500)"), std::string::npos)
      << usage.value;
  Reply preview = invoke("usage_report_preview");
  ASSERT_TRUE(preview.ok);
  // The preview of the usage report begins with the install id and carries the same dictation
  // count.
  EXPECT_EQ(preview.value.rfind(R"({"install_id":")", 0), 0u) << preview.value;
  EXPECT_NE(preview.value.find(R"("dictations":1)"), std::string::npos) << preview.value;
}

// Another process may hold a record's lock for a while: the commands that save do their file
// work on a worker, never on the thread that delivered the call, and still one after another
// in the order of the calls.
TEST_F(RecordCommandsTest, SavingCommandsWorkOffTheCallingThreadInCallOrder) {
  // With held workers, tasks queue up and run only when run_held_tasks is called. Any reply that
  // arrives before that call was therefore given on this thread.
  fake::FakeApp held({.workers = fake::WorkerMode::held});
  std::vector<std::pair<std::string, Result<shell::JsonText>>> replies;
  auto call = [&](std::string command, std::string arguments) {
    const std::string name = command;
    shell::Invocation invocation(held, std::move(command), std::move(arguments), "settings",
                                 [&replies, name](Result<shell::JsonText> reply) {
                                   replies.emplace_back(name, std::move(reply));
                                 });
    EXPECT_TRUE(invoke_dispatch(invocation));
  };
  const std::string settings =
      R"({"shortcut":"Ctrl+Shift+D","mode":"translate","autostart":false,)";
  call("set_settings", R"({"settings":)" + settings + R"("language":"en"}})");
  call("set_settings", R"({"settings":)" + settings + R"("language":"de"}})");
  call("set_dictionary", R"({"dictionary":{"words":["Tellowisp"]}})");
  call("usage_report_preview", "{}");
  // The message is only built when the check fails, that is when replies is not empty, so front()
  // then has an element to read.
  EXPECT_TRUE(replies.empty()) << "answered on the calling thread: " << replies.front().first;
  EXPECT_FALSE(fs::exists(settings_file()));

  held.run_held_tasks();
  std::vector<std::string> order;
  for (const auto& [name, reply] : replies) {
    order.push_back(name);
    EXPECT_TRUE(reply.has_value()) << name << ": " << reply.error();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"set_settings", "set_settings", "set_dictionary",
                                             "usage_report_preview"}));
  // The tasks run in call order, so the second save wins and the stored language is "de", not
  // "en".
  EXPECT_EQ(load_settings().language, "de");
  EXPECT_EQ(load_dictionary().words, std::vector<std::string>{"Tellowisp"});
  // usage_report_preview also stored an install id while running on the worker.
  EXPECT_TRUE(load_usage().install_id.has_value());
}

// The credential commands may wait on a keyring prompt: they answer from a lane of their own,
// in call order, while the calling thread, and the settings saves, go on.
TEST_F(RecordCommandsTest, KeyCommandsWaitInALaneOfTheirOwn) {
  testing_support::ScopedFakeStore fake({std::chrono::milliseconds(300), std::chrono::seconds(20),
                                         std::chrono::seconds(20)});
  // Holding the store makes its prompting calls wait until release is called.
  fake.store->hold();
  // Replies arrive on worker threads here, so the list is guarded by this mutex both when pushing
  // and when reading the names.
  std::mutex mutex;
  std::vector<std::pair<std::string, Result<shell::JsonText>>> replies;
  auto call = [&](std::string command, std::string arguments) {
    const std::string name = command;
    shell::Invocation invocation(app, std::move(command), std::move(arguments), "settings",
                                 [&, name](Result<shell::JsonText> reply) {
                                   std::lock_guard lock(mutex);
                                   replies.emplace_back(name, std::move(reply));
                                 });
    EXPECT_TRUE(invoke_dispatch(invocation));
  };
  auto answered = [&] {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const auto& [name, reply] : replies) names.push_back(name);
    return names;
  };

  call("set_groq_key", R"({"key":" gsk_new "})");  // waits on the prompt
  // This call is queued behind set_groq_key in the key lane, so it must not answer before
  // set_groq_key does.
  call("has_groq_key", "{}");
  call("set_settings", R"({"settings":{"shortcut":"Ctrl+Shift+D","mode":"translate",)"
                       R"("language":"en","autostart":false}})");
  // Waiting until the prompt is really pending means the check below shows that set_settings was
  // not stuck behind it.
  ASSERT_TRUE(fake.store->wait_for_prompting_calls(1));
  // Polls for the first reply, up to 500 times 10 ms, which is 5 s.
  for (int i = 0; i < 500 && answered().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(answered(), std::vector<std::string>{"set_settings"})
      << "the save does not wait behind the prompt";

  fake.store->release();
  ASSERT_TRUE(app.wait_for_workers());
  // After the release, the key commands answer in their own call order, behind the save that
  // finished earlier.
  ASSERT_EQ(answered(), (std::vector<std::string>{"set_settings", "set_groq_key", "has_groq_key"}));
  for (const auto& [name, reply] : replies) EXPECT_TRUE(reply.has_value()) << name;
  // has_groq_key sees the key that was just stored.
  EXPECT_EQ(*replies[2].second, "true");
  // The stored secret is the key that was sent, with its surrounding spaces trimmed.
  EXPECT_EQ(fake.store->secret(), "gsk_new");
}

}  // namespace
}  // namespace tellowisp
