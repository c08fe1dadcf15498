/*
 * Checks json::parse against exact error messages and against the values it builds. A
 * parameterised table lists texts that must either parse or fail with a fixed message and
 * position. Further tests cover every value kind, the split between integer and floating numbers,
 * and repeated keys in small and large objects. A final test round-trips a value through
 * write_compact.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace tellowisp::json {
namespace {

// An empty message means the text must parse.
struct SyntaxCase {
  std::string text;
  std::string message;  // empty: parses
};

class ParseSyntax : public testing::TestWithParam<SyntaxCase> {};

TEST_P(ParseSyntax, GivesTheExactMessage) {
  const auto& c = GetParam();
  auto v = parse(c.text);
  if (c.message.empty()) {
    EXPECT_TRUE(v.has_value()) << v.error();
  } else {
    // On an unexpected success, the accepted value is printed to show what was read.
    ASSERT_FALSE(v.has_value()) << write_compact(*v);
    EXPECT_EQ(v.error(), c.message);
  }
}

// Only space, tab, CR and LF pass as whitespace, so a form feed or other leading bytes give
// "expected value" at column 1. Exponents at the 64-bit limits, pushed further by digits that
// shift the decimal point, must report out of range rather than wrap. Tiny or zero results read as
// zero. Nesting may reach 127 levels, and the 128th bracket fails at column 128. In the last case,
// [{ plus 126 brackets reaches that depth at column 132, so objects count toward the same limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSyntax,
    testing::Values(
        SyntaxCase{"", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"  \n  ", "EOF while parsing a value at line 2 column 2"},
        SyntaxCase{"abc", "expected value at line 1 column 1"},
        SyntaxCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"\f{}", "expected value at line 1 column 1"},
        SyntaxCase{"\xC2\xA0{}", "expected value at line 1 column 1"},
        SyntaxCase{" {}\r\n\t ", ""},
        SyntaxCase{"{} {}", "trailing characters at line 1 column 4"},
        SyntaxCase{"{}\n\n x", "trailing characters at line 3 column 2"},
        SyntaxCase{"{", "EOF while parsing an object at line 1 column 1"},
        SyntaxCase{"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        SyntaxCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"[1", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"[,1]", "expected value at line 1 column 2"},
        SyntaxCase{"tru", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"trux", "expected ident at line 1 column 4"},
        SyntaxCase{"nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"\"a\\x\"", "invalid escape at line 1 column 4"},
        SyntaxCase{"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        SyntaxCase{"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        SyntaxCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"\"\\ud83d\"", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"\"\\ud83d\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        SyntaxCase{"\"\x7F/\xC3\xA9\"", ""},
        SyntaxCase{"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"01", "invalid number at line 1 column 2"},
        SyntaxCase{"1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1.x", "invalid number at line 1 column 3"},
        SyntaxCase{"1e", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"1e+x", "invalid number at line 1 column 4"},
        SyntaxCase{"-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"-x", "invalid number at line 1 column 2"},
        SyntaxCase{"+1", "expected value at line 1 column 1"},
        SyntaxCase{"1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"1e-400", ""},
        SyntaxCase{"[1e999999999999999999999]", "number out of range at line 1 column 24"},
        // Exponents at and past the 64-bit limit, with digits that move the decimal point.
        SyntaxCase{"10e9223372036854775807", "number out of range at line 1 column 22"},
        SyntaxCase{"-12.5e9223372036854775806", "number out of range at line 1 column 25"},
        SyntaxCase{"0.001e-9223372036854775808", ""},
        SyntaxCase{"0e9223372036854775807", ""},
        SyntaxCase{std::string(127, '[') + std::string(127, ']'), ""},
        SyntaxCase{std::string(128, '[') + std::string(128, ']'),
                   "recursion limit exceeded at line 1 column 128"},
        SyntaxCase{"[{\"a\":" + std::string(126, '[') + "]",
                   "recursion limit exceeded at line 1 column 132"}));

// Covers each value kind in one object, including both 64-bit integer extremes. The escapes in s
// come back as UTF-8 bytes, with the surrogate pair joined into one character.
TEST(Parse, ReadsEveryKindOfValue) {
  auto v = parse(R"({"s":"\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t","n":null,"t":true,"f":false,)"
                 R"("u":18446744073709551615,"i":-9223372036854775808,"d":2.5,"a":[1,[]],"o":{}})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v->find("s")->if_string(), "\xC3\xA9\xF0\x9F\x98\x80/\"\\\b\f\n\r\t");
  EXPECT_TRUE(v->find("n")->is_null());
  EXPECT_EQ(*v->find("t")->if_bool(), true);
  EXPECT_EQ(*v->find("f")->if_bool(), false);
  EXPECT_EQ(v->find("u")->if_number()->as_unsigned(), UINT64_MAX);
  EXPECT_EQ(v->find("i")->if_number()->as_negative(), INT64_MIN);
  EXPECT_EQ(v->find("d")->if_number()->as_double(), 2.5);
  EXPECT_EQ(v->find("a")->if_array()->size(), 2u);
  EXPECT_TRUE(v->find("o")->if_object()->empty());
  // find returns null for an absent key.
  EXPECT_EQ(v->find("missing"), nullptr);
}

// Plain integers stay integers, and -0 becomes unsigned zero. A fraction or exponent makes the
// number floating, and so does an integer one past either limit, that is 2^64 or -2^63-1.
TEST(Parse, NumbersKeepIntegerAndFloatingApart) {
  struct Case {
    const char* text;
    Number::Kind kind;
    double value;
  } cases[] = {
      {"0", Number::Kind::unsigned_integer, 0},
      {"3", Number::Kind::unsigned_integer, 3},
      {"-3", Number::Kind::negative_integer, -3},
      {"3.0", Number::Kind::floating, 3},
      {"1e3", Number::Kind::floating, 1000},
      {"-0", Number::Kind::unsigned_integer, 0},
      {"-0.0", Number::Kind::floating, -0.0},
      {"18446744073709551616", Number::Kind::floating, 18446744073709551616.0},
      {"-9223372036854775809", Number::Kind::floating, -9223372036854775809.0},
      {"1e-400", Number::Kind::floating, 0},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->if_number()->kind(), c.kind) << c.text;
    EXPECT_EQ(v->if_number()->as_double(), c.value) << c.text;
  }
}

// A repeated key overwrites the value but keeps the place of its first appearance, so a stays
// before b.
TEST(Parse, RepeatedKeyKeepsTheLastValueInTheFirstPlace) {
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_compact(*v), R"({"a":3,"b":2})");
}

TEST(Parse, LargeObjectsKeepFirstOrderAndLastValue) {
  // Past the size where the reader switches from searching to its hash index.
  std::string text = "{";
  // Forty keys, k0 to k39, take the reader past its switch to a hash index. Three of them are then
  // repeated, so the size stays 40, the order is that of first appearance, and the values are the
  // last ones.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k3":"again","k39":"last","k0":null})";
  auto v = parse(text);
  ASSERT_TRUE(v) << v.error();
  const auto& members = *v->if_object();
  ASSERT_EQ(members.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(members[i].first, "k" + std::to_string(i));
  EXPECT_TRUE(members[0].second.is_null());
  EXPECT_EQ(*members[3].second.if_string(), "again");
  EXPECT_EQ(*members[39].second.if_string(), "last");
  // A parsed unsigned 20 compares equal to a Value built from an int.
  EXPECT_EQ(members[20].second, Value(20));
}

TEST(Parse, CompactOutputReadsBackTheSame) {
  const char* text =
      R"({"k":[1,-2,0.5,1e100,"x\u001b\"",true,null,{"z":[]}],"e":{},"u":"é/)"
      "\x7F"
      R"("})";
  auto v = parse(text);
  ASSERT_TRUE(v) << v.error();
  auto again = parse(write_compact(*v));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *v);
  EXPECT_EQ(write_compact(*v),
            "{\"k\":[1,-2,0.5,1e100,\"x\\u001b\\\"\",true,null,{\"z\":[]}],\"e\":{},\"u\":\"é/\x7F\"}");
}

}  // namespace
}  // namespace tellowisp::json
