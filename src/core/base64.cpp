/*
 * Decodes strict base64 text into bytes. A 256-entry table built at compile time maps each byte to
 * its 6-bit value or to a marker for bytes outside the alphabet. Every complete group but the last
 * turns four symbols into three bytes. The last group is then checked on its own for where its
 * padding sits, its length and its unused bits. Each failure returns a text that names the first
 * offending byte and its offset.
 */
#include "core/base64.h"

#include <array>
#include <string>

namespace tellowisp {
namespace {

// The pad character maps to this marker as well, so a pad is refused anywhere except the last
// group, where it is checked separately.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  t.fill(kInvalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // The bytes are read as unsigned so that bytes above 127 index table entries 128 to 255 rather
  // than going negative.
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;

  // A lone trailing character that is not in the alphabet (a line break, say) is named
  // before anything else.
  if (rem == 1 && in[len - 1] != kPad && kTable[in[len - 1]] == kInvalid)
    return fail(invalid_symbol(len - 1, in[len - 1]));

  // Every complete group but the last, which may carry padding, decodes straight through.
  const std::size_t body = len - rem - (rem == 0 && len >= 4 ? 4 : 0);
  std::vector<std::uint8_t> out;
  // This is an upper bound: three bytes for each group of four, plus at most three more.
  out.reserve(len / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t acc = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const std::uint8_t m = kTable[in[i + j]];
      if (m == kInvalid) return fail(invalid_symbol(i + j, in[i + j]));
      acc = (acc << 6) | m;
    }
    out.push_back(static_cast<std::uint8_t>(acc >> 16));
    out.push_back(static_cast<std::uint8_t>(acc >> 8));
    out.push_back(static_cast<std::uint8_t>(acc));
  }

  // The final, possibly partial, group.
  std::array<std::uint8_t, 4> morsels{};
  std::size_t count = 0, pads = 0, first_pad = 0;
  unsigned char last_symbol = 0;
  // Pads may sit only at positions 2 and 3 of the last group, and only pads may follow the first
  // one. Six symbols with no padding leave two symbols here, and (0 + 2) % 4 fails as padding.
  for (std::size_t k = 0; body + k < len; ++k) {
    const unsigned char b = in[body + k];
    if (b == kPad) {
      if (k < 2) return fail(invalid_symbol(body + k, b));
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return fail(invalid_symbol(body + first_pad, kPad));
    const std::uint8_t m = kTable[b];
    if (m == kInvalid) return fail(invalid_symbol(body + k, b));
    last_symbol = b;
    morsels[count++] = m;
  }
  // A single symbol holds six bits, less than a byte. Empty input passes and gives an empty
  // result.
  if (len > 0 && count < 2) return fail("Invalid input length: " + std::to_string(body + count));
  if ((pads + count) % 4 != 0) return fail(std::string("Invalid padding"));

  // Two symbols give one byte, three give two and four give three.
  const std::size_t bytes = count * 6 / 8;
  const std::uint32_t acc = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                            (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  // The bits below the decoded bytes must be zero. With two symbols of values 16 and 17, acc is
  // 0x41100000; the mask 0x00FFFFFF catches 0x100000, so the last symbol is refused.
  const std::uint32_t unused = bytes >= 4 ? 0 : (~std::uint32_t{0} >> (bytes * 8));
  if (acc & unused)
    return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                std::to_string(body + count - 1) + ".");
  for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(acc >> (24 - 8 * k)));
  return out;
}

}  // namespace tellowisp
