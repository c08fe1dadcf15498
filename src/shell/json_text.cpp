/*
 * Builds a JSON string literal by writing a json::Value compactly.
 */
#include "shell/json_text.h"

#include "json/value.h"
#include "json/writer.h"

namespace tellowisp::shell {

JsonText json_quote(std::string_view text) { return json::write_compact(json::Value(text)); }

}  // namespace tellowisp::shell
