/*
 * Checks the UTF-8 helpers: append and decode must round-trip code points of every encoded length,
 * and lossy and is_valid must agree on ill-formed input.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/utf8.h"

namespace tellowisp::utf8 {
namespace {

TEST(Utf8, EncodesEachLengthAndDecodesItBack) {
  // The list sits on each boundary where the encoded length changes, up to the largest code point.
  // The decoded size must cover the whole appended text.
  for (char32_t code : {U'\0', U'A', U'\x7F', U'\x80', U'é', U'\x7FF', U'\x800', U'€', U'\xFFFD',
                        U'\xFFFF', U'\x10000', U'😀', U'\x10FFFF'}) {
    std::string text;
    append(text, code);
    const Decoded d = decode(text, 0);
    EXPECT_TRUE(d.valid) << static_cast<uint32_t>(code);
    EXPECT_EQ(d.code, code);
    EXPECT_EQ(d.size, text.size());
  }
}

TEST(Utf8, IllFormedSequencesAndTheirLossyForm) {
  const std::string R = "\xEF\xBF\xBD";
  struct {
    std::string text;
    std::string lossy;  // one replacement per maximal ill-formed subpart
  } cases[] = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\x80", R},                          // lone continuation byte
      {"\xC0\xAF", R + R},                  // overlong lead
      {"\xE0\x80\xAF", R + R + R},          // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\xF5", R},
      {"\xE2\x82", R},  // truncated: one subpart
      {"\xE2\x82x", R + "x"},
      {"\xF0\x9F\x98", R},
      {"a\xF0\x9F\x98\x80\xC3", "a\xF0\x9F\x98\x80" + R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lossy(c.text), c.lossy);
    // A text counts as valid exactly when lossy leaves it unchanged, and lossy's own output must
    // always be valid.
    EXPECT_EQ(is_valid(c.text), c.lossy == c.text);
    EXPECT_TRUE(is_valid(lossy(c.text)));
  }
}

}  // namespace
}  // namespace tellowisp::utf8
