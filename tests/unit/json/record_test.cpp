/*
 * Checks the JSON record layer from both sides. The Enum and Record specializations map the sample
 * types to JSON. Parameterized tests send raw text through from_text, and already-parsed Values
 * through from_value, then compare either the resulting Sample or the exact error text. Messages
 * from from_text end with a line and column; those from from_value carry no position. The writer
 * tests pin to_pretty and to_compact layout, escapes and the shortest double form, and check that
 * what is written reads back equal. A last test covers building a Value and finding its members.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace sample {

// Read and written only through the Enum specialization below, as the lowercase names listed
// there.
enum class Color { red, green, blue };

// Element type of Sample::items; the defaulted equality lets EXPECT_EQ compare whole records.
struct Inner {
  std::string name;
  // Registered with defaulted, so an object without "n" reads as 0: {"name":"x"} in the full()
  // case gives {"x", 0}.
  uint64_t n = 0;
  bool operator==(const Inner&) const = default;
};

// The member initializers are the values a read keeps for the defaulted fields, and what to_pretty
// shows for base().
struct Sample {
  std::string text;
  Color color = Color::red;
  // Registered as a plain field, yet kBase omits it and still reads, so an optional member may be
  // absent.
  std::optional<std::string> note;
  bool flag = false;
  // The value kept when "at" is absent; EmptyContainersStayOnTheLineOfTheirKey writes it as 7.
  int64_t at = 7;
  std::vector<Inner> items;
  // A free JSON value; default-constructed it writes as null.
  tellowisp::json::Value extra;
  bool operator==(const Sample&) const = default;
};

}  // namespace sample

namespace tellowisp::json {

// The unknown-variant message lists the names in this array's order: `red`, `green`, `blue`.
template <>
struct Enum<sample::Color> {
  static constexpr std::array values{std::pair{std::string_view("red"), sample::Color::red},
                                     std::pair{std::string_view("green"), sample::Color::green},
                                     std::pair{std::string_view("blue"), sample::Color::blue}};
};

template <>
struct Record<sample::Inner> {
  static constexpr std::string_view name = "Inner";
  // The tuple order is also the array form: ["y",2] reads as name "y" with n 2, and [] fails with
  // "expected struct Inner with 2 elements".
  static constexpr auto fields = std::tuple{field("name", &sample::Inner::name),
                                            defaulted("n", &sample::Inner::n)};
};

template <>
struct Record<sample::Sample> {
  static constexpr std::string_view name = "Sample";
  // These seven entries, in order, give the written key order, the positional array form and the 7
  // in length errors. A four-element array reads because the last three are defaulted; a
  // three-element one fails because flag is required.
  static constexpr auto fields = std::tuple{
      field("text", &sample::Sample::text),   field("color", &sample::Sample::color),
      field("note", &sample::Sample::note),   field("flag", &sample::Sample::flag),
      defaulted("at", &sample::Sample::at),   defaulted("items", &sample::Sample::items),
      defaulted("extra", &sample::Sample::extra)};
};

namespace {

using sample::Color;
using sample::Inner;
using sample::Sample;

// The defaults red and true match kBase, so base() equals what "{" + kBase + "}" reads.
Sample base(Color color = Color::red, bool flag = true) {
  Sample s;
  s.text = "a";
  s.color = color;
  s.flag = flag;
  return s;
}

// The three required members without braces, 36 characters long, which the column numbers build
// on. For example, ,"at":3.0 fails at column 46: 1 brace plus 36 characters, then 6 for ,"at": and
// the 3 characters of the value.
const std::string kBase = R"("text":"a","color":"red","flag":true)";

struct Case {
  // When expected is left empty, a successful read is checked only for success, as in the
  // deep-nesting case.
  Case(std::string t, std::string m, std::optional<Sample> e = std::nullopt)
      : text(std::move(t)), message(std::move(m)), expected(std::move(e)) {}
  std::string text;
  // When message is non-empty, the read must fail with exactly this text.
  std::string message;             // empty when the text reads
  std::optional<Sample> expected;  // what it reads as
};

// Lets gtest name a failing parameter by its JSON text.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.text; }

class FromText : public testing::TestWithParam<Case> {};

TEST_P(FromText, ReadsOrGivesTheMessage) {
  const auto& c = GetParam();
  auto r = from_text<Sample>(c.text);
  if (c.message.empty()) {
    // ASSERT stops the test here, so *r below is never reached on an error.
    ASSERT_TRUE(r.has_value()) << r.error();
    if (c.expected) {
      EXPECT_EQ(*r, *c.expected) << to_compact(*r);
    }
  } else {
    // The streamed to_compact(*r) runs only when the assertion fails, that is, when r holds a
    // value.
    ASSERT_FALSE(r.has_value()) << to_compact(*r);
    EXPECT_EQ(r.error(), c.message);
  }
}

// Moves every field off its default. The item {"x", 0} matches text that omits "n".
Sample full() {
  Sample s = base(Color::red, false);
  s.note = "n";
  s.at = -5;
  s.items = {{"x", 0}, {"y", 2}};
  // Gives the object {"k":[1]}, as in the third case's text.
  s.extra = Value::object({{"k", Value(Value::Array{Value(1)})}});
  return s;
}

// The cases show these rules. A leading BOM fails at column 1, and empty text fails at column 0.
// An escaped key still matches "text", but key case matters. Unknown members may repeat and are
// skipped. A variant is a string or a single-key map whose value is null. An integral float such
// as 1e3 is refused, and the message shows it as 1000.0. A u64 past its range is read as floating
// point.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromText,
    testing::Values(
        Case{"{" + kBase + "}", "", base()},
        Case{" \r\n\t{" + kBase + "} \n\t\r ", "", base()},
        Case{R"({"text":"a","color":"red","note":"n","flag":false,"at":-5,)"
             R"("items":[{"name":"x"},["y",2]],"extra":{"k":[1]}})",
             "", full()},
        Case{R"({"\u0074ext":"a","color":"red","flag":true})", "", base()},
        Case{R"({"x":1,"x":[{"y":null}],)" + kBase + "}", "", base()},
        Case{"\xEF\xBB\xBF{" + kBase + "}", "expected value at line 1 column 1"},
        Case{"", "EOF while parsing a value at line 1 column 0"},
        Case{"{" + kBase + "} {}", "trailing characters at line 1 column 40"},
        Case{R"({"text":"a","color":"red"})", "missing field `flag` at line 1 column 26"},
        Case{R"({"color":"red"})", "missing field `text` at line 1 column 15"},
        Case{R"({"Text":"a","color":"red","flag":true})",
             "missing field `text` at line 1 column 38"},
        Case{R"({"text":"a","text":"b","color":"red","flag":true})",
             "duplicate field `text` at line 1 column 18"},
        Case{R"({"text":"a","color":"Red","flag":true})",
             "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 25"},
        Case{R"({"text":"a","color":{"green":null},"flag":true})", "", base(Color::green)},
        Case{R"({"text":"a","color":1,"flag":true})", "expected value at line 1 column 21"},
        Case{R"({"text":"a","color":{"green":null,"blue":null},"flag":true})",
             "expected value at line 1 column 33"},
        Case{R"({"text":"a","color":{"green":1},"flag":true})",
             "invalid type: integer `1`, expected unit at line 1 column 30"},
        Case{R"({"text":"a","color":{},"flag":true})", "expected value at line 1 column 22"},
        Case{R"({"text":"a","color":"red","flag":1})",
             "invalid type: integer `1`, expected a boolean at line 1 column 34"},
        Case{R"({"text":"a","color":"red","flag":"true"})",
             "invalid type: string \"true\", expected a boolean at line 1 column 39"},
        Case{R"({"text":"a","color":"red","note":5,"flag":true})",
             "invalid type: integer `5`, expected a string at line 1 column 34"},
        Case{"{" + kBase + R"(,"at":3.0})",
             "invalid type: floating point `3.0`, expected i64 at line 1 column 46"},
        Case{"{" + kBase + R"(,"at":-0})", "", [] {
               Sample s = base();
               // -0 is an integer and reads as 0, whereas -0.0 is a float and is refused.
               s.at = 0;
               return s;
             }()},
        Case{"{" + kBase + R"(,"at":-0.0})",
             "invalid type: floating point `-0.0`, expected i64 at line 1 column 47"},
        Case{"{" + kBase + R"(,"items":[{"name":"x","n":-0}]})", "", [] {
               Sample s = base();
               // For the unsigned n, -0 reads as 0, while -3 is refused with "expected u64".
               s.items = {{"x", 0}};
               return s;
             }()},
        Case{"{" + kBase + R"(,"at":1e3})",
             "invalid type: floating point `1000.0`, expected i64 at line 1 column 46"},
        Case{"{" + kBase + R"(,"at":9223372036854775808})",
             "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 62"},
        Case{"{" + kBase + R"(,"items":[{"name":"x","n":-3}]})",
             "invalid value: integer `-3`, expected u64 at line 1 column 65"},
        Case{"{" + kBase + R"(,"items":[{"name":"x","n":18446744073709551616}]})",
             "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 "
             "column 83"},
        Case{"{" + kBase + R"(,"items":[[]]})",
             "invalid length 0, expected struct Inner with 2 elements at line 1 column 49"},
        Case{"{" + kBase + R"(,"items":null})",
             "invalid type: null, expected a sequence at line 1 column 50"},
        Case{R"({"zz":[1,],)" + kBase + "}", "trailing comma at line 1 column 10"},
        Case{R"(["a","red",null,true])", "", base()},
        Case{R"(["a","red",null,true,1,[],{}])", "", [] {
               Sample s = base();
               // In the full seven-element array, the fifth element fills at, [] fills items and
               // {} fills extra.
               s.at = 1;
               // An empty {} read into extra compares equal to Value::object().
               s.extra = Value::object();
               return s;
             }()},
        Case{R"(["a","red",null])",
             "invalid length 3, expected struct Sample with 7 elements at line 1 column 16"},
        Case{R"(["a","red"])",
             "invalid length 2, expected struct Sample with 7 elements at line 1 column 11"},
        Case{"[]", "invalid length 0, expected struct Sample with 7 elements at line 1 column 2"},
        Case{R"(["a","red",null,true,1,[],{},8])", "trailing characters at line 1 column 30"},
        Case{"3", "invalid type: integer `3`, expected struct Sample at line 1 column 1"},
        Case{"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
        Case{"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        // The record's own object is the first level; 127 levels read, a 128th does not.
        Case{"{" + kBase + R"(,"extra":)" + std::string(126, '[') + std::string(126, ']') + "}",
             ""},
        Case{"{" + kBase + R"(,"extra":)" + std::string(127, '[') + std::string(127, ']') + "}",
             "recursion limit exceeded at line 1 column 173"},
        // Skipped values are only checked for form.
        Case{"{" + kBase + R"(,"other":)" + std::string(1000, '[') + std::string(1000, ']') + "}",
             "", base()}));

// The json text is parsed first; message is the from_value outcome, empty for success.
struct ValueCase {
  std::string json;
  std::string message;
};

class FromValue : public testing::TestWithParam<ValueCase> {};

TEST_P(FromValue, GivesTheMessageWithoutPosition) {
  const auto& c = GetParam();
  auto v = parse(c.json);
  // Every case must parse, so each failure comes from from_value alone.
  ASSERT_TRUE(v) << v.error();
  auto r = from_value<Sample>(*v);
  if (c.message.empty()) {
    EXPECT_TRUE(r.has_value()) << r.error();
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.message);
  }
}

// The same inputs give different messages here than through text. A number as a variant gives
// "expected string or map", an empty or two-key map gives "expected map with a single key", and an
// eighth array element gives "fewer elements in array" instead of trailing characters. The string
// in a message has its quote and newline escaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromValue,
    testing::Values(
        ValueCase{"{" + kBase + "}", ""},
        ValueCase{R"({"extra":1,"zz":2,)" + kBase + "}", ""},
        ValueCase{R"({"text":"a","color":"red"})", "missing field `flag`"},
        ValueCase{R"({"flag":true})", "missing field `text`"},
        ValueCase{R"({"text":"a","color":"Red","flag":true})",
                  "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
        ValueCase{R"({"text":"a","color":{"blue":null},"flag":true})", ""},
        ValueCase{R"({"text":"a","color":1,"flag":true})",
                  "invalid type: integer `1`, expected string or map"},
        ValueCase{R"({"text":"a","color":null,"flag":true})",
                  "invalid type: null, expected string or map"},
        ValueCase{R"({"text":"a","color":[],"flag":true})",
                  "invalid type: sequence, expected string or map"},
        ValueCase{R"({"text":"a","color":{},"flag":true})",
                  "invalid value: map, expected map with a single key"},
        ValueCase{R"({"text":"a","color":{"red":null,"blue":null},"flag":true})",
                  "invalid value: map, expected map with a single key"},
        ValueCase{R"({"text":"a","color":{"red":false},"flag":true})",
                  "invalid type: boolean `false`, expected unit"},
        ValueCase{"{" + kBase + R"(,"at":3.0})", "invalid type: floating point `3.0`, expected i64"},
        ValueCase{"{" + kBase + R"(,"at":-1.5})",
                  "invalid type: floating point `-1.5`, expected i64"},
        ValueCase{"{" + kBase + R"(,"items":[{"name":"x","n":-3}]})",
                  "invalid value: integer `-3`, expected u64"},
        ValueCase{"{" + kBase + R"(,"items":[["x",1,2]]})",
                  "invalid length 3, expected fewer elements in array"},
        ValueCase{R"({"text":"a","color":"red","flag":"tr\"ue\n"})",
                  "invalid type: string \"tr\\\"ue\\n\", expected a boolean"},
        ValueCase{R"(["a","red",null,true])", ""},
        ValueCase{R"(["a","red",null])", "invalid length 3, expected struct Sample with 7 elements"},
        ValueCase{R"(["a","red",null,true,1,[],{},8])",
                  "invalid length 8, expected fewer elements in array"},
        ValueCase{"3", "invalid type: integer `3`, expected struct Sample"},
        ValueCase{"true", "invalid type: boolean `true`, expected struct Sample"}));

// Scalars and containers are converted with the same messages as record fields: range checks per
// width, null to an empty optional, and an integer accepted where a double is wanted.
TEST(FromValue, ScalarsUseTheSameRules) {
  EXPECT_EQ(from_value<uint64_t>(Value(5)).value(), 5u);
  EXPECT_EQ(from_value<uint64_t>(Value(-1)).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(from_value<uint64_t>(Value(1.5)).error(),
            "invalid type: floating point `1.5`, expected u64");
  // 1 << 32 is 4294967296, one past the u32 range, so it fails as an invalid value rather than an
  // invalid type.
  EXPECT_EQ(from_value<uint32_t>(Value(uint64_t{1} << 32)).error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(from_value<double>(Value(3)).value(), 3.0);
  EXPECT_EQ(from_value<double>(Value("x")).error(), "invalid type: string \"x\", expected f64");
  EXPECT_EQ(from_value<std::string>(Value(3)).error(), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(from_value<std::optional<uint64_t>>(Value()).value(), std::nullopt);
  EXPECT_EQ(from_value<std::vector<bool>>(Value::object()).error(),
            "invalid type: map, expected a sequence");
}

TEST(Write, PrettyLayoutAndEscapesAreExact) {
  Sample s = base(Color::blue);
  s.text = "\xC3\xA9\x1b/\x7f\"\\\b\f\n\r\t\x01";
  s.at = -5;
  s.items = {{"x", 1}};
  s.extra = Value::object({{"k", Value::array()}, {"o", Value::object()}});
  // Pretty form: two spaces per level, ": " after each key, and an empty container kept on its
  // key's line.
  EXPECT_EQ(to_pretty(s),
            "{\n"
            "  \"text\": \"\xC3\xA9\\u001b/\x7f\\\"\\\\\\b\\f\\n\\r\\t\\u0001\",\n"
            "  \"color\": \"blue\",\n"
            "  \"note\": null,\n"
            "  \"flag\": true,\n"
            "  \"at\": -5,\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"name\": \"x\",\n"
            "      \"n\": 1\n"
            "    }\n"
            "  ],\n"
            "  \"extra\": {\n"
            "    \"k\": [],\n"
            "    \"o\": {}\n"
            "  }\n"
            "}");
  // Same escapes as the pretty form, with no whitespace anywhere.
  EXPECT_EQ(to_compact(s),
            "{\"text\":\"\xC3\xA9\\u001b/\x7f\\\"\\\\\\b\\f\\n\\r\\t\\u0001\",\"color\":\"blue\","
            "\"note\":null,\"flag\":true,\"at\":-5,\"items\":[{\"name\":\"x\",\"n\":1}],"
            "\"extra\":{\"k\":[],\"o\":{}}}");
  // What is written reads back as the same record.
  EXPECT_EQ(from_text<Sample>(to_pretty(s)).value(), s);
  // The round trip through a Value must also keep every field, extra included.
  EXPECT_EQ(from_value<Sample>(to_value(s)).value(), s);
}

TEST(Write, EmptyContainersStayOnTheLineOfTheirKey) {
  Sample s = base();
  // For base(), note writes as null, items as [] and the default extra as null.
  EXPECT_EQ(to_pretty(s),
            "{\n  \"text\": \"a\",\n  \"color\": \"red\",\n  \"note\": null,\n  \"flag\": true,\n"
            "  \"at\": 7,\n  \"items\": [],\n  \"extra\": null\n}");
  EXPECT_EQ(write_pretty(Value::array()), "[]");
  EXPECT_EQ(write_pretty(Value::object()), "{}");
  // Only a non-empty array breaks onto lines; the inner empty one stays as [].
  EXPECT_EQ(write_pretty(Value(Value::Array{Value(1), Value::array()})), "[\n  1,\n  []\n]");
}

TEST(Write, DoublesInTheShortestFormThatReadsBack) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},         {-0.0, "-0.0"},
      {3.0, "3.0"},         {0.1, "0.1"},
      {0.02, "0.02"},       {0.511, "0.511"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},       {1.5e300, "1.5e300"},
      {1e-5, "0.00001"},    {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},   {-2.5, "-2.5"},
  };
  // Each value must format to the exact text and parse back equal. EXPECT_EQ on doubles uses ==,
  // so only the text check tells -0.0 from 0.0. The rows show that 1e15 stays plain with ".0",
  // while 1e16 and 1.5e-7 switch to exponent form.
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.v), c.text);
    auto back = parse(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back->if_number()->as_double(), c.v) << c.text;
  }
  // NaN has no JSON number form and writes as null.
  EXPECT_EQ(format_double(std::numeric_limits<double>::quiet_NaN()), "null");
  // An integral double keeps ".0", and both 64-bit extremes are written digit for digit.
  EXPECT_EQ(write_compact(Value(Value::Array{Value(3.0), Value(uint64_t{18446744073709551615u}),
                                             Value(int64_t{-9223372036854775807 - 1})})),
            "[3.0,18446744073709551615,-9223372036854775808]");
}

TEST(Value, BuildsAndFindsMembers) {
  Value v = Value::object();
  // set returns the value for chaining. Setting "b" again replaces its value in place, so b keeps
  // first position, as the written order shows.
  v.set("b", 1).set("a", "x").set("b", true);
  v.set("list", Value::array());
  // back() is the last member set, "list"; push_back chains as well, and Value() writes as null.
  v.if_object()->back().second.push_back(Value()).push_back(2.5);
  EXPECT_EQ(write_compact(v), R"({"b":true,"a":"x","list":[null,2.5]})");
  EXPECT_EQ(*v.find("a")->if_string(), "x");
  // find matches keys by case and gives nullptr for a missing one.
  EXPECT_EQ(v.find("A"), nullptr);
  // Signed and unsigned integers of the same value compare equal, but an integer never equals a
  // double.
  EXPECT_EQ(Value(3), Value(uint64_t{3}));
  EXPECT_NE(Value(3), Value(3.0));
}

}  // namespace
}  // namespace tellowisp::json
