#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "json/result.h"

namespace tellowisp {

// Strict standard base64: the standard alphabet, "=" padding up to a whole number of
// 4-character groups, no white space, and unused low bits of the last symbol zero.
// Failure texts name the first fault: "Invalid symbol {byte}, offset {pos}.",
// "Invalid input length: {n}", "Invalid last symbol {byte}, offset {pos}." or
// "Invalid padding".
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace tellowisp
