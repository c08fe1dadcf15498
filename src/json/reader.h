#pragma once

#include <string_view>

#include "json/result.h"
#include "json/value.h"

namespace tellowisp::json {

// Reads one whole JSON text strictly: only space, tab, line feed and carriage return between
// tokens (a byte-order mark is an error), nothing but whitespace after the value ("trailing
// characters"), escapes with surrogate pairs, no raw control character in a string, arrays and
// objects at most 127 levels deep ("recursion limit exceeded"). A repeated key keeps its last
// value. Messages end with " at line L column C".
Result<Value> parse(std::string_view text);

}  // namespace tellowisp::json
