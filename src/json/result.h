#pragma once

#include <expected>
#include <string>

namespace tellowisp {

// Every fallible operation gives its value or the human-readable text of its failure.
template <typename T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace tellowisp
