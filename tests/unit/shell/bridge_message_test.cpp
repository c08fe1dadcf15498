// Our reader of page messages against the engine's way it stands in for (JavaScriptCore's
// parse of the text, the arguments written again by its JSON.stringify): where ours answers,
// it must give the very same command and arguments text.
#include "shell/bridge_message.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <optional>
#include <string>

using tellowisp::shell::BridgeMessage;
using tellowisp::shell::read_bridge_message;

namespace {

std::optional<std::string> js_string(JSCValue* v) {
  if (!v || !jsc_value_is_string(v)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(v);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  return out;
}

// What the bridge took from a message before our reader: none for a malformed one.
std::optional<BridgeMessage> engine_read(const std::string& text) {
  JSCContext* context = jsc_context_new();
  std::optional<BridgeMessage> out;
  JSCValue* parsed = jsc_value_new_from_json(context, text.c_str());
  if (parsed && jsc_value_is_object(parsed)) {
    JSCValue* cmd = jsc_value_object_get_property(parsed, "cmd");
    JSCValue* args = jsc_value_object_get_property(parsed, "args");
    if (auto command = js_string(cmd)) {
      std::string args_json = "{}";
      if (!jsc_value_is_undefined(args) && !jsc_value_is_null(args)) {
        char* json = jsc_value_to_json(args, 0);
        args_json = json ? json : "null";
        g_free(json);
      }
      out = BridgeMessage{*command, args_json};
    }
    g_object_unref(cmd);
    g_object_unref(args);
  }
  if (parsed) g_object_unref(parsed);
  g_object_unref(context);
  return out;
}

enum class Reader { ours, engine };

struct Case {
  const char* text;
  Reader expected;
};

// Texts the page's JSON.stringify gives, and hand-made ones the engine's way must keep deciding.
const Case kCases[] = {
    {R"({"cmd":"submit_audio","args":{"audioBase64":"UklGRiQAAABXQVZF","durationMs":10000}})",
     Reader::ours},
    {R"({"cmd":"get_settings","args":{}})", Reader::ours},
    {R"({"cmd":"get_settings"})", Reader::ours},
    {R"({"cmd":"get_settings","args":null})", Reader::ours},
    {R"({"args":{"b":[1,-2,true,null,{"c":"d"}]},"cmd":"x","other":1.5})", Reader::ours},
    {R"({"cmd":"probe_echo","args":{"a":1,"s":"é\"\n\u0001\\ /✓😀"}})", Reader::ours},
    {R"({"cmd":"probe_echo\u0000","args":{}})", Reader::ours},  // the NUL stays in the name
    {R"({"cmd":"x","args":{"n":9007199254740992,"m":-9007199254740992,"z":-0}})", Reader::ours},
    {R"({"cmd":"x","args":{"k":1,"k":2,"j":3}})",
     Reader::ours},  // the last value, in the first place
    {R"({"cmd":"x","args":{"__proto__":{"a":1},"-1":2,"01":3,"4294967295":4}})", Reader::ours},
    {" { \"cmd\" : \"x\" , \"args\" : { \"a\" : [ 1 , 2 ] } } ", Reader::ours},
    {R"({"cmd":"\u0041\/","args":{"\u00e9":"\ud83d\ude00"}})", Reader::ours},
    // Numbers written otherwise by the engine, keys it reorders, texts our strict reader refuses.
    {R"({"cmd":"x","args":{"a":1.5,"b":3.0,"c":1e2,"d":1e400}})", Reader::engine},
    {R"({"cmd":"x","args":{"n":9007199254740993}})", Reader::engine},
    {R"({"cmd":"x","args":{"n":-9007199254740993}})", Reader::engine},
    {R"({"cmd":"x","args":{"n":123456789012345678901234567890}})", Reader::engine},
    {R"({"cmd":"x","args":{"b":1,"0":2,"4294967294":3}})", Reader::engine},
    {R"({"cmd":"x","args":{"a":[{"7":1}]}})", Reader::engine},
    {R"({"cmd":"x","args":{"s":"\ud800"}})", Reader::engine},  // JSON.stringify's lone surrogate
    {R"({"cmd":"x","args":5})", Reader::engine},
    {R"({"cmd":"x","args":"text"})", Reader::engine},
    {R"({"cmd":"x","args":[1]})", Reader::engine},
    {R"({"cmd":5,"args":{}})", Reader::engine},
    {R"({"args":{}})", Reader::engine},
    {R"(["cmd"])", Reader::engine},
    {R"("x")", Reader::engine},
    {"not json", Reader::engine},
    {"", Reader::engine},
    {R"({"cmd":"x","args":{}} trailing)", Reader::engine},
    {"\xEF\xBB\xBF{\"cmd\":\"x\"}", Reader::engine},  // a byte-order mark
};

TEST(BridgeMessage, OursGivesWhatTheEngineGaveOrDeclines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::optional<BridgeMessage> ours = read_bridge_message(c.text);
    EXPECT_EQ(ours.has_value(), c.expected == Reader::ours);
    if (!ours) continue;
    std::optional<BridgeMessage> engine = engine_read(c.text);
    ASSERT_TRUE(engine.has_value());
    EXPECT_EQ(ours->command, engine->command);
    EXPECT_EQ(ours->arguments, engine->arguments);
  }
}

TEST(BridgeMessage, TakesTheLargeRecordingMessage) {
  std::string audio(600000, 'Q');
  audio += "==";
  const std::string text =
      R"({"cmd":"submit_audio","args":{"audioBase64":")" + audio + R"(","durationMs":10012}})";
  std::optional<BridgeMessage> ours = read_bridge_message(text);
  ASSERT_TRUE(ours.has_value());
  EXPECT_EQ(ours->command, "submit_audio");
  EXPECT_EQ(ours->arguments, R"({"audioBase64":")" + audio + R"(","durationMs":10012})");
}

// Deep nesting: the engine reads what our reader refuses (past 127 levels).
TEST(BridgeMessage, DeclinesWhatOurReaderRefuses) {
  std::string deep = std::string(200, '[') + std::string(200, ']');
  std::string text = R"({"cmd":"x","args":{"a":)" + deep + "}}";
  EXPECT_FALSE(read_bridge_message(text).has_value());
  std::optional<BridgeMessage> engine = engine_read(text);
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ(engine->arguments, R"({"a":)" + deep + "}");
}

}  // namespace
