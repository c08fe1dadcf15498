/*
 * Tests Invocation's reply rules against a StubApp. Among copies of a call, only the first resolve
 * or reject reaches the callback, whatever the thread, and a call whose last copy goes unanswered
 * gets an error naming the command. Also checks the fixed failure texts, json_quote escaping, and
 * StateRegistry holding one value per type.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "shell/invocation.h"
#include "shell/json_text.h"
#include "shell/state_registry.h"
#include "stub_app.h"

namespace tellowisp::shell {
namespace {

TEST(Invocation, FirstReplyWinsFromAnyThread) {
  std::vector<Result<JsonText>> replies;
  std::mutex m;
  testing::StubApp app;
  Invocation call(app, "get_settings", "", "overlay", [&](Result<JsonText> r) {
    std::lock_guard lock(m);
    replies.push_back(std::move(r));
  });
  // An empty argument string reads back as {}.
  EXPECT_EQ(call.arguments(), "{}");
  EXPECT_FALSE(call.replied());
  // Copies share one reply state: each thread captures its own copy, eight race, and call sees the
  // outcome.
  Invocation copy = call;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([copy, i] { i % 2 ? copy.resolve("null") : copy.reject("no"); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(call.replied());
  // Four resolves and four rejects, yet one reply reaches the callback.
  EXPECT_EQ(replies.size(), 1u);
}

// A task that ended by an exception, or one that never ran, still leaves the page a reply:
// the last copy of a call nobody answered answers it.
TEST(Invocation, ACallLeftWithoutAnAnswerIsAnsweredWhenItsLastCopyGoes) {
  std::vector<Result<JsonText>> replies;
  testing::StubApp app;
  {
    Invocation call(app, "submit_audio", "{}", "overlay",
                    [&](Result<JsonText> r) { replies.push_back(std::move(r)); });
    // The task's captured copy keeps the submit_audio call alive after call is reassigned. The
    // reply comes only when task is destroyed at the block's end.
    std::function<void()> task = [call] {};
    call = Invocation(app, "other", "{}", "overlay", {});
    EXPECT_TRUE(replies.empty()) << "the task still holds the call";
  }
  ASSERT_EQ(replies.size(), 1u);
  ASSERT_FALSE(replies[0].has_value());
  EXPECT_EQ(replies[0].error(), "command submit_audio ended without an answer");

  // Answered ones are not answered again.
  replies.clear();
  {
    // A temporary resolved at once; its destruction must not add a second reply.
    Invocation(app, "get_settings", "", "overlay", [&](Result<JsonText> r) {
      replies.push_back(r);
    }).resolve("null");
  }
  EXPECT_EQ(replies.size(), 1u);
}

TEST(Texts, Failures) {
  // The trailing space in the name is kept, giving two spaces before "not found".
  EXPECT_EQ(command_not_found_text("get_settings "), "Command get_settings  not found");
  EXPECT_EQ(command_not_allowed_text("plugin:process|restart"),
            "Command plugin:process|restart not allowed by ACL");
  EXPECT_EQ(missing_argument_text("set_settings", "settings"),
            "command set_settings missing required key settings");
  EXPECT_EQ(invalid_argument_text("copy_history_entry", "index", "invalid value: integer `-1`, expected u64"),
            "invalid args `index` for command `copy_history_entry`: invalid value: integer `-1`, expected u64");
}

TEST(JsonQuote, Escapes) {
  EXPECT_EQ(json_quote("a\"b\\c\n\x01é"), "\"a\\\"b\\\\c\\n\\u0001é\"");
  EXPECT_EQ(json_quote(""), "\"\"");
}

TEST(StateRegistry, OneValuePerType) {
  struct Phase {
    std::mutex lock;
    int value = 0;
  };
  StateRegistry registry;
  EXPECT_EQ(registry.try_get<Phase>(), nullptr);
  EXPECT_TRUE(registry.manage<Phase>());
  Phase* first = registry.try_get<Phase>();
  first->value = 7;
  // A second manage of the same type returns false and keeps the first value, so get returns the
  // same address, still holding 7.
  EXPECT_FALSE(registry.manage<Phase>());
  EXPECT_EQ(&registry.get<Phase>(), first);
  EXPECT_EQ(registry.get<Phase>().value, 7);
  EXPECT_TRUE(registry.manage<int>(3));
  EXPECT_EQ(registry.get<int>(), 3);
}

}  // namespace
}  // namespace tellowisp::shell
