/*
 * Tests the user dictionary: how many leading words fit the prompt and how white space collapses.
 * It also covers how a save trims, drops and de-duplicates words and corrections before writing
 * dictionary.json, and how a load takes the object or the positional array form but gives an empty
 * dictionary for anything malformed. Each test that touches the file first makes a TempDataFolder,
 * so that the data folder is a fresh temporary one.
 */
#include "records/dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_folder.h"
#include "json/reader.h"

namespace tellowisp {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDataFolder;

std::string repeat(std::string_view piece, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += piece;
  return s;
}

struct BudgetCase {
  std::string name;
  std::vector<std::string> words;
  size_t sent;
};

class PromptBudget : public testing::TestWithParam<BudgetCase> {};

// The prompt joins the sent words with ", " and has no value when none are sent; the view's
// sent_words must agree with it.
TEST_P(PromptBudget, SendsTheLeadingWordsThatFit) {
  const auto& c = GetParam();
  Dictionary d{c.words, {}};
  EXPECT_EQ(dictionary_view(d).sent_words, c.sent);
  auto prompt = build_prompt(d);
  if (c.sent == 0) {
    EXPECT_EQ(prompt, std::nullopt);
  } else {
    std::string expected = c.words[0];
    for (size_t i = 1; i < c.sent; ++i) expected += ", " + c.words[i];
    EXPECT_EQ(prompt, expected);
  }
}

const std::string kEacute = "\xC3\xA9";
const std::string kGrin = "\xF0\x9F\x98\x80";  // outside the BMP: one character, two UTF-16 units

// The budget is 448 characters, separators included: 200 + 2 + 200 + 2 + 44 = 448 fits, and adding
// ", d" reaches 451. Only leading words are sent, so a first word of 449 characters ends the list
// even though "b" would fit. Characters are code points: 448 accented letters fit, and 445 + 2 + 1
// = 448 fits while 446 + 2 + 1 = 449 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, PromptBudget,
    testing::Values(
        BudgetCase{"NoWords", {}, 0},
        BudgetCase{"FirstWordTooLong", {std::string(449, 'a'), "b", "c"}, 0},
        BudgetCase{"ExactlyTheBudget", {std::string(200, 'a'), std::string(200, 'b'),
                                        std::string(44, 'c')}, 3},
        BudgetCase{"OneCharacterOver", {std::string(200, 'a'), std::string(200, 'b'),
                                        std::string(44, 'c'), "d"}, 3},
        BudgetCase{"AccentsCountOnce", {repeat(kEacute, 448)}, 1},
        BudgetCase{"AccentsOverTheBudget", {repeat(kEacute, 449)}, 0},
        BudgetCase{"OutsideTheBmpCountsOnce", {std::string(445, 'a'), kGrin}, 2},
        BudgetCase{"OutsideTheBmpOneOver", {std::string(446, 'a'), kGrin}, 1},
        BudgetCase{"LongWordEndsTheList", {"a", "b", "c", std::string(446, 'x'), "d"}, 3},
        BudgetCase{"EmptyFirstWord", {""}, 1}),
    [](const auto& info) { return info.param.name; });

// An empty first word still counts as sent, so the prompt is an empty string rather than no
// prompt.
TEST(PromptBudget, EmptyFirstWordGivesAnEmptyPrompt) {
  EXPECT_EQ(build_prompt(Dictionary{{""}, {}}), std::string());
}

// Runs of white space, the multi-byte separators in the second check included, become one space
// and both ends are trimmed.
TEST(CollapseWhiteSpace, JoinsThePiecesWithOneSpace) {
  EXPECT_EQ(collapse_white_space("  Chat \t\n GPT  "), "Chat GPT");
  EXPECT_EQ(collapse_white_space("a\xC2\xA0\xE2\x80\x83" "b\xE3\x80\x80" "c\xC2\x85"), "a b c");
  EXPECT_EQ(collapse_white_space("a\xE2\x80\x8B" "b"), "a\xE2\x80\x8B" "b");  // U+200B stays
  EXPECT_EQ(collapse_white_space(" \r\n\v\f"), "");
}

// Words are trimmed and collapsed, blanks are dropped, and "chat gpt" goes as a lower-case
// duplicate of "Chat GPT". Corrections with six words, with no word or with a blank written form
// go, and "chat, gpt" goes because its words equal those of the earlier "Chat  GPT": a save keeps
// the first, although apply_corrections prefers the later one.
TEST(SaveDictionary, NormalisesWordsAndCorrections) {
  TempDataFolder data;
  Dictionary d;
  d.words = {"  Chat   GPT ", "", "chat gpt", "Whisper", " \t "};
  d.corrections = {
      {"a b c d e f", "six"},          // too many words
      {"--", "none"},                  // no word
      {"ok", "  "},                    // blank replacement
      {" l'API ", " l'API\n"},         // two words, kept
      {"Chat  GPT", "ChatGPT"},        // kept
      {"chat, gpt", "Chat-GPT"},       // same words as the one before
      {"chatgpt", "ChatGPT"},          // one word: not the same
  };
  auto view = save_dictionary(d);
  ASSERT_TRUE(view) << view.error();
  const std::vector<Correction> kept{
      {"l'API", "l'API"}, {"Chat GPT", "ChatGPT"}, {"chatgpt", "ChatGPT"}};
  EXPECT_EQ(*view, (DictionaryView{{"Chat GPT", "Whisper"}, 2, kept}));
  EXPECT_EQ(load_dictionary(), (Dictionary{{"Chat GPT", "Whisper"}, kept}));
  // Two-space indents, words before corrections, and no newline after the closing brace.
  EXPECT_EQ(data.read("dictionary.json"),
            "{\n"
            "  \"words\": [\n"
            "    \"Chat GPT\",\n"
            "    \"Whisper\"\n"
            "  ],\n"
            "  \"corrections\": [\n"
            "    {\n"
            "      \"heard\": \"l'API\",\n"
            "      \"written\": \"l'API\"\n"
            "    },\n"
            "    {\n"
            "      \"heard\": \"Chat GPT\",\n"
            "      \"written\": \"ChatGPT\"\n"
            "    },\n"
            "    {\n"
            "      \"heard\": \"chatgpt\",\n"
            "      \"written\": \"ChatGPT\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

// Words are duplicates when their lower-case forms are equal, and the first spelling is kept, so
// "GPT", "gpt" and "Gpt" leave only "GPT".
TEST(SaveDictionary, DuplicateWordsByTheirLowerCase) {
  TempDataFolder data;
  struct Case {
    std::vector<std::string> words, kept;
  } cases[] = {
      {{"\xC3\x89lan", "\xC3\xA9lan", "elan"}, {"\xC3\x89lan", "elan"}},
      // A capital sigma at the end lower-cases to a final sigma.
      {{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
        "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},
       {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"}},
      {{"GPT", "gpt", "Gpt"}, {"GPT"}},
  };
  for (const auto& c : cases) {
    auto view = save_dictionary(Dictionary{c.words, {}});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->words, c.kept);
  }
}

// An empty dictionary still writes a file with empty arrays. With XDG_CONFIG_HOME and HOME both
// unset, there is no data folder, so the save fails and dictionary_path has no value.
TEST(SaveDictionary, EmptyDictionaryAndFailures) {
  TempDataFolder data;
  auto view = save_dictionary(Dictionary{});
  ASSERT_TRUE(view);
  EXPECT_EQ(*view, DictionaryView{});
  EXPECT_EQ(data.read("dictionary.json"), "{\n  \"words\": [],\n  \"corrections\": []\n}");
  EXPECT_EQ(dictionary_path(), data.folder() / "dictionary.json");

  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(save_dictionary(Dictionary{{"a"}, {}}).error(), "no config dir");
  EXPECT_EQ(dictionary_path(), std::nullopt);
}

struct LoadCase {
  std::string name;
  std::string content;
  Dictionary expected;
};

class LoadDictionary : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadDictionary, ReadsAsStoredOrEmpty) {
  TempDataFolder data;
  data.write("dictionary.json", GetParam().content);
  EXPECT_EQ(load_dictionary(), GetParam().expected);
}

// A load keeps values as stored, untrimmed and duplicated, and skips unknown keys. A wrong type, a
// missing field, a repeated key or a trailing value empties the whole result. The array form is
// positional: [words, corrections], with each correction written as [heard, written].
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadDictionary,
    testing::Values(
        LoadCase{"EmptyObject", "{}", {}},
        LoadCase{"AsStored", R"({"words":[" a ","","a"],"corrections":[{"heard":"x y","written":""}]})",
                 {{" a ", "", "a"}, {{"x y", ""}}}},
        LoadCase{"ExtraKeys", R"({"version":2,"words":["w"],"corrections":[{"heard":"h","written":"w","n":1}]})",
                 {{"w"}, {{"h", "w"}}}},
        LoadCase{"CorrectionLacksWritten", R"({"words":["w"],"corrections":[{"heard":"h"}]})", {}},
        LoadCase{"WordsNull", R"({"words":null})", {}},
        LoadCase{"WordNumber", R"({"words":["a",3]})", {}},
        LoadCase{"WordsTwice", R"({"words":["a"],"words":["b"]})", {}},
        LoadCase{"ArrayForm", R"([["w"],[["h","w"]]])", {{"w"}, {{"h", "w"}}}},
        LoadCase{"EmptyArray", "[]", {}},
        LoadCase{"CorrectionArrayTooShort", R"([["w"],[["h"]]])", {}},
        LoadCase{"TrailingWhitespace", "{\"words\":[\"w\"]} \r\n\t", {{"w"}, {}}},
        LoadCase{"TrailingValue", R"({"words":["w"]} 1)", {}}),
    [](const auto& info) { return info.param.name; });

// A missing file reads as the empty dictionary, whose view is empty and which gives no prompt.
TEST(LoadDictionary, NoFileIsEmpty) {
  TempDataFolder data;
  EXPECT_EQ(load_dictionary(), Dictionary{});
  EXPECT_EQ(dictionary_view(load_dictionary()), DictionaryView{});
  EXPECT_EQ(build_prompt(load_dictionary()), std::nullopt);
}

TEST(ReadDictionary, ArgumentMessagesNameTheRecords) {
  struct Case {
    std::string json, message;
  } cases[] = {
      {R"({"words":["a"]})", ""},
      {R"({"corrections":[{"heard":"h","written":"w"}]})", ""},
      {R"({"words":3})", "invalid type: integer `3`, expected a sequence"},
      {R"({"words":null})", "invalid type: null, expected a sequence"},
      {R"({"corrections":[{"heard":"h"}]})", "missing field `written`"},
      {R"({"corrections":[["h"]]})", "invalid length 1, expected struct Correction with 2 elements"},
      {R"({"corrections":[3]})", "invalid type: integer `3`, expected struct Correction"},
      {R"("x")", "invalid type: string \"x\", expected struct Dictionary"},
  };
  for (const auto& c : cases) {
    // Every input is valid JSON, so the parse result is dereferenced unchecked; an empty message
    // stands for success.
    auto r = read_dictionary(*json::parse(c.json));
    EXPECT_EQ(r ? "" : r.error(), c.message) << c.json;
  }
}

// The view is compact, with keys in the order words, sent_words, corrections, and with empty
// arrays rather than missing keys.
TEST(DictionaryView, CompactReply) {
  DictionaryView v{{"a", "b"}, 2, {{"h", "w"}}};
  EXPECT_EQ(dictionary_view_json(v),
            R"({"words":["a","b"],"sent_words":2,"corrections":[{"heard":"h","written":"w"}]})");
  EXPECT_EQ(dictionary_view_json(DictionaryView{}), R"({"words":[],"sent_words":0,"corrections":[]})");
}

}  // namespace
}  // namespace tellowisp
