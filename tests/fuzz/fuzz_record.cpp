// A record file's reader (settings, history, dictionary or usage, chosen by FUZZ_RECORD): what
// it accepts, written as the file is written, reads back as the same record and the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "json/record.h"
#include "records/dictionary.h"
#include "records/history.h"
#include "records/settings.h"
#include "records/usage.h"

using namespace tellowisp;
using Record = FUZZ_RECORD;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = json::from_text<Record>(text);
  if (!record) {
    fuzz::require(!record.error().empty(), "a failure has a message");
    return 0;
  }
  const std::string file = json::to_pretty(*record);
  auto again = json::from_text<Record>(file);
  fuzz::require(again.has_value(), "the written file reads", file, again ? "" : again.error());
  fuzz::require(json::to_pretty(*again) == file, "the written file reads as the same record", file,
                json::to_pretty(*again));
  // The command arguments' road: the same record from an already-parsed value.
  auto tree = json::parse(json::to_compact(*record));
  fuzz::require(tree.has_value(), "the compact text parses", json::to_compact(*record));
  auto from_value = json::from_value<Record>(*tree);
  fuzz::require(from_value && json::to_pretty(*from_value) == file,
                "the value tree reads as the same record", file);
  return 0;
}
