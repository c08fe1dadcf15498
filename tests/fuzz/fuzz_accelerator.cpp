// The accelerator parser: an accepted text, written in its usual spelling or as the desktop's
// keybinding, reads back as the same accelerator.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "shell/accelerator.h"

using namespace tellowisp::shell;
namespace fuzz = tellowisp::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto accelerator = parse_accelerator(text);
  // The keybinding reader meets texts from the desktop's settings: it must not fail badly either.
  (void)parse_keybinding(text);
  if (!accelerator) {
    fuzz::require(!accelerator.error().empty(), "a failure has a message");
    return 0;
  }
  const std::string usual = accelerator->text();
  auto again = parse_accelerator(usual);
  fuzz::require(again && *again == *accelerator, "the usual spelling reads back", text, usual);
  fuzz::require(again->text() == usual, "the usual spelling is stable", usual, again->text());
  const std::string binding = accelerator->keybinding();
  auto from_binding = parse_keybinding(binding);
  fuzz::require(from_binding && *from_binding == *accelerator, "the keybinding reads back", usual,
                binding);
  return 0;
}
