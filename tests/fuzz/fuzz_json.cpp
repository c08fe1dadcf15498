// The strict JSON reader: any input either fails with a message or gives a value whose compact
// and pretty texts read back as the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "json/reader.h"
#include "json/writer.h"

using namespace tellowisp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  if (!value) {
    fuzz::require(!value.error().empty(), "a failure has a message");
    return 0;
  }
  const std::string compact = json::write_compact(*value);
  auto again = json::parse(compact);
  fuzz::require(again.has_value(), "the compact text reads", compact, again ? "" : again.error());
  fuzz::require(*again == *value, "the compact text reads as the same value", compact,
                json::write_compact(*again));
  fuzz::require(json::write_compact(*again) == compact, "the compact text is stable", compact);
  const std::string pretty = json::write_pretty(*value);
  auto from_pretty = json::parse(pretty);
  fuzz::require(from_pretty && *from_pretty == *value, "the pretty text reads as the same value",
                pretty);
  return 0;
}
