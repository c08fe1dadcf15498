#pragma once

#include <string>
#include <string_view>

namespace tellowisp::shell {

// JSON crosses the shell's interfaces as the compact text of one value: "null", "true",
// "\"a text\"", "{\"k\":1}". The shell only ever checks that text is well formed where it
// must (arguments from pages); building and reading values is the caller's job with the
// project's JSON library.
using JsonText = std::string;

// "null", the payload of most events and the reply of commands without a value.
inline JsonText json_null() { return "null"; }

// The JSON string literal of `text` (quotes, escapes, control characters as \u00XX).
JsonText json_quote(std::string_view text);

}  // namespace tellowisp::shell
