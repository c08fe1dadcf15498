#pragma once

// What a fuzz target does when a round trip breaks: say what differed, then stop the run so that
// libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tellowisp::fuzz {

inline void require(bool holds, std::string_view what, std::string_view first = {},
                    std::string_view second = {}) {
  if (holds) return;
  std::fprintf(stderr, "round trip broken: %.*s\n  first:  %.*s\n  second: %.*s\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(first.size()),
               first.data(), static_cast<int>(second.size()), second.data());
  std::abort();
}

}  // namespace tellowisp::fuzz
