// The strict base64 decoder: a text it accepts is exactly the standard encoding of what it
// decodes to, so encoding the bytes again gives the text back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "core/base64.h"

using namespace tellowisp;

namespace {

std::string encode(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = bytes[i] << 16;
    if (n > 1) group |= bytes[i + 1] << 8;
    if (n > 2) group |= bytes[i + 2];
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = decode_base64(text);
  if (!bytes) {
    fuzz::require(!bytes.error().empty(), "a failure has a message");
    return 0;
  }
  const std::string encoded = encode(*bytes);
  fuzz::require(encoded == text, "the accepted text is the encoding of its bytes", text, encoded);
  auto again = decode_base64(encoded);
  fuzz::require(again && *again == *bytes, "the encoding decodes to the same bytes", encoded);
  return 0;
}
