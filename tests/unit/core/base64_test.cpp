/*
 * Tests `decode_base64` on valid canonical input and on faulty input. Each faulty case expects the
 * exact text of the first fault found. A symbol fault gives the byte's value and its offset in the
 * input.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace tellowisp {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Covers the empty input, both padding lengths, full quartets, and the two non-alphanumeric
// symbols of the standard alphabet.
TEST(Base64, DecodesCanonicalText) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"},
      {"UklGRg==", "RIFF"}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.in);
    // On failure, the input and the decoder's text are printed to tell the cases apart.
    ASSERT_TRUE(r) << c.in << ": " << r.error();
    EXPECT_EQ(as_text(*r), c.out) << c.in;
  }
}

// Newlines and a data-URL prefix are refused, not skipped. Padding is refused anywhere except at
// the end. A final symbol whose unused low bits are not zero is refused as non-canonical.
TEST(Base64, NamesTheFirstFault) {
  const struct {
    const char* in;
    const char* text;
  } cases[] = {
      {"abc", "Invalid padding"},
      {"ab=", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      {"-", "Invalid symbol 45, offset 0."},
      {"Zm9v-mFy", "Invalid symbol 45, offset 4."},
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
      {"Zm9vY", "Invalid input length: 5"},
      {"a===", "Invalid symbol 61, offset 1."},
      {"ab=c", "Invalid symbol 61, offset 2."},
      {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"data:audio/wav;base64,UklG", "Invalid symbol 58, offset 4."},
  };
  for (const auto& c : cases) {
    auto r = decode_base64(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.text) << c.in;
  }
}

}  // namespace
}  // namespace tellowisp
