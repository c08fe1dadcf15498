/*
 * Checks apply_corrections, which rewrites heard phrases in a text into their written forms, and
 * the helpers whose results the expected rewrites follow. split_word_spans cuts text into trimmed
 * word spans, normalize_word lower-cases a word and keeps only its letters and digits, and
 * phrase_words turns a phrase into its normalised words. Both parameterised suites run their rows
 * through one test body, which also checks that the dictionary is unchanged.
 */
#include "records/corrections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tellowisp {
namespace {

// The name becomes the test's suffix through the instantiation lambda, so it must be unique and
// hold only letters, digits and underscores.
struct CorrectionCase {
  std::string name;
  std::vector<Correction> corrections;
  std::string text;
  std::string expected;
};

class ApplyCorrections : public testing::TestWithParam<CorrectionCase> {};

TEST_P(ApplyCorrections, RewritesTheMatchedWords) {
  const auto& c = GetParam();
  Dictionary d{{"unused"}, c.corrections};
  // A copy taken before the call: apply_corrections must leave the dictionary as it was, whatever
  // it matched.
  const Dictionary before = d;
  EXPECT_EQ(apply_corrections(d, c.text), c.expected);
  EXPECT_EQ(d, before);
}

const std::vector<Correction> kChatGpt{{"chat gpt", "ChatGPT"}};
const std::vector<Correction> kEmail{{"e-mail", "courriel"}};
const std::vector<Correction> kCafe{{"cafe", "caf\xC3\xA9"}};

// At "new", both phrases match and the three-word one wins, leaving "new york" later for the
// two-word one. In ScanNeverLooksBack, "a b" takes the first two words, so "b c d" cannot start on
// the "b" already used and the scan resumes at "c". Written text is copied out and never scanned
// again, so "foo" becoming "foo foo" does not loop.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ApplyCorrections,
    testing::Values(
        CorrectionCase{"TwoWordsWithPunctuationAround", kChatGpt, "Hello, Chat GPT.",
                       "Hello, ChatGPT."},
        CorrectionCase{"CommaBetweenWordsBlocks", kChatGpt, "chat, gpt", "chat, gpt"},
        CorrectionCase{"LongestMatchWins",
                       {{"new york", "New York"}, {"new york city", "NYC"}},
                       "i love new york city and new york", "i love NYC and New York"},
        CorrectionCase{"TypographicApostropheSeparates",
                       {{"l'API", "l'API"}},
                       "j\xE2\x80\x99utilise l\xE2\x80\x99" "api",
                       "j\xE2\x80\x99utilise l'API"},
        CorrectionCase{"CaseIgnored", kCafe, "Cafe", "caf\xC3\xA9"},
        CorrectionCase{"CaseIgnoredCapitals", kCafe, "CAFE", "caf\xC3\xA9"},
        CorrectionCase{"AccentKept", kCafe, "caf\xC3\xA9", "caf\xC3\xA9"},
        CorrectionCase{"InnerPunctuationDropped", kEmail, "email E-mail e.mail",
                       "courriel courriel courriel"},
        CorrectionCase{"ParenthesesStay", kEmail, "(e-mail)", "(courriel)"},
        CorrectionCase{"ScanNeverLooksBack", {{"a b", "X"}, {"b c d", "Y"}}, "a b c d", "X c d"},
        CorrectionCase{"WrittenTextIsNotScannedAgain", {{"foo", "foo foo"}}, "foo bar foo",
                       "foo foo bar foo foo"}),
    [](const auto& info) { return info.param.name; });

// A comma or a hyphen at a word's end blocks a match, while spaces, line breaks and an apostrophe
// between words do not. The gap between matched words goes with them, but the line break after the
// last word stays. An empty written form leaves both surrounding spaces. Six-word phrases still
// match here, and when two corrections have the same words the later one wins.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ApplyCorrections,
    testing::Values(
        CorrectionCase{"EmptyText", kChatGpt, "", ""},
        CorrectionCase{"PunctuationOnly", kChatGpt, " -- ,. ", " -- ,. "},
        CorrectionCase{"NoCorrections", {}, "chat gpt", "chat gpt"},
        CorrectionCase{"HeardWithoutWords", {{"--", "X"}, {" ", "Y"}}, "-- x", "-- x"},
        CorrectionCase{"AtStartAndEnd", kChatGpt, "chat gpt", "ChatGPT"},
        CorrectionCase{"EndPunctuationKept", kChatGpt, "\"Chat  GPT\"!", "\"ChatGPT\"!"},
        CorrectionCase{"LineBreakBetweenWords", kChatGpt, "a chat\r\ngpt\nb", "a ChatGPT\nb"},
        CorrectionCase{"NoBreakSpaceBetweenWords", kChatGpt, "chat\xC2\xA0gpt", "ChatGPT"},
        CorrectionCase{"ApostropheBetweenWords", kChatGpt, "chat'gpt", "ChatGPT"},
        CorrectionCase{"HyphenAtWordEndBlocks", kChatGpt, "chat- gpt", "chat- gpt"},
        CorrectionCase{"EmptyWrittenRemovesTheWords", {{"chat gpt", ""}}, "a chat gpt b", "a  b"},
        CorrectionCase{"SixWordsStillMatch", {{"a b c d e f", "Z"}}, "x a b c d e f y", "x Z y"},
        CorrectionCase{"DigitsMatch", {{"3,14", "pi"}}, "about 3,14 or 314", "about pi or pi"},
        CorrectionCase{"ScriptWithoutCase", {{"\xE4\xB8\xAD\xE6\x96\x87", "zh"}},
                       "\xE4\xB8\xAD\xE6\x96\x87!", "zh!"},
        // Capital sigma normalises to U+03C3 everywhere; a final sigma U+03C2 stays itself.
        CorrectionCase{"CapitalSigmaIsNotFinalSigma",
                       {{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "X"}},
                       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 X"},
        CorrectionCase{"LaterCorrectionWinsATie",
                       {{"chat gpt", "first"}, {"Chat, GPT", "second"}}, "chat gpt", "second"},
        CorrectionCase{"RepeatedMatches", kChatGpt, "chat gpt chat gpt", "ChatGPT ChatGPT"}),
    [](const auto& info) { return info.param.name; });

// Spans are byte offsets: "(Hello)," gives 1 to 6 because the brackets and the comma are trimmed,
// while inner punctuation in "e-mail" or "3,14" stays inside its span.
TEST(SplitWordSpans, TrimsEachPieceToItsLettersAndDigits) {
  struct Case {
    std::string text;
    std::vector<WordSpan> spans;
  } cases[] = {
      {"(Hello),", {{1, 6}}},
      {"e-mail 3,14", {{0, 6}, {7, 11}}},
      {"--", {}},
      {"", {}},
      {"l'API j\xE2\x80\x99y", {{0, 1}, {2, 5}, {6, 7}, {10, 11}}},
      {"\xC3\xA9t\xC3\xA9,\xE3\x80\x80x", {{0, 5}, {9, 10}}},  // U+3000 separates
      {"a\xE2\x80\x8B" "b", {{0, 5}}},                        // U+200B does not
      {"e\xCC\x81", {{0, 1}}},                                   // combining accent trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(split_word_spans(c.text), c.spans) << c.text;
}

// Inner punctuation is removed, not only trimmed: "3,14" becomes "314", which is why "3,14" and
// "314" match the same correction.
TEST(NormalizeWord, KeepsLettersAndDigitsLowerCased) {
  struct Case {
    std::string word, normalized;
  } cases[] = {
      {"E-Mail", "email"},
      {"3,14", "314"},
      {"Caf\xC3\x89", "caf\xC3\xA9"},
      {"Stra\xC3\x9F" "e", "stra\xC3\x9F" "e"},
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},  // every capital sigma -> U+03C3
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                   // full mapping of U+0130
      {"e\xCC\x81t\xC3\xA9", "et\xC3\xA9"},                      // no normalisation form
      {"\xE2\x85\xA0", "\xE2\x85\xB0"},                          // Nl: ROMAN NUMERAL ONE
      {"\xC2\xBD", "\xC2\xBD"},                                  // No: one half
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_word(c.word), c.normalized) << c.word;
}

// Two phrases are the same when their word lists are equal, so case and the separators between
// words do not matter, but "chatgpt" is one word and differs from "chat gpt".
TEST(PhraseWords, CountsAndComparesPhrases) {
  EXPECT_EQ(phrase_words("l'API"), (std::vector<std::string>{"l", "api"}));
  EXPECT_EQ(phrase_words("Chat GPT"), phrase_words("chat, gpt"));
  EXPECT_NE(phrase_words("chatgpt"), phrase_words("chat gpt"));
  EXPECT_TRUE(phrase_words(" -- ").empty());
}

}  // namespace
}  // namespace tellowisp
