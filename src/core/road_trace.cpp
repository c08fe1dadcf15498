#include "core/road_trace.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "shell/test_hooks.h"

namespace tellowisp {

void road_mark(std::string_view step) {
  static const bool on = shell::test_hook("TELLOWISP_ROAD_TRACE").has_value();
  if (!on) return;
  // The wall clock: the page's marks (its time origin plus its monotonic clock) are on it too.
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  char line[160];
  const int n = std::snprintf(line, sizeof line, "[road] %.*s %.3f\n",
                              static_cast<int>(step.size()), step.data(), ms);
  if (n > 0) std::fwrite(line, 1, static_cast<std::size_t>(n), stderr);
}

}  // namespace tellowisp
