#pragma once

#include <string>

namespace tellowisp::json::detail {

// The shortest decimal digits that read back as the same double: value = 0.digits * 10^point.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int point = 0;
};

ShortestDigits shortest_digits(double v);

}  // namespace tellowisp::json::detail
