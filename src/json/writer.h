#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace tellowisp::json {

enum class Layout {
  compact,  // no whitespace at all: "," between members and elements, ":" after a key
  pretty,   // one member or element per line, two spaces per level, "[]" / "{}" when empty,
            // no final line feed
};

// Streams one JSON text. Strings escape only the quote, the backslash and U+0000..U+001F
// (\b \t \n \f \r by name, the others as \u00xx in lower case); the slash, U+007F and
// non-ASCII characters are written as they are. Doubles use the shortest form that reads back
// the same, with ".0" after a whole number; a NaN or an infinity is written null.
class Writer {
 public:
  explicit Writer(Layout layout) : layout_(layout) {}

  void null();
  void boolean(bool b);
  void number(Number n);
  void integer(int64_t v);
  void unsigned_integer(uint64_t v);
  void floating(double v);
  void string(std::string_view text);
  // Writes a whole value tree.
  void value(const Value& v);

  void begin_object();
  void key(std::string_view key);  // then exactly one value
  void end_object();
  void begin_array();
  void end_array();

  // Room for a text of about this size, for a large value whose size the caller knows.
  void reserve(size_t size) { out_.reserve(size); }

  // The text written so far.
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(size_t depth);

  Layout layout_;
  std::string out_;
  std::vector<size_t> counts_;  // members or elements written in each open container
  bool after_key_ = false;
};

std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);

// The writer's form of a double: "0.1", "3.0", "1e21", "1.5e-7", "-0.0".
std::string format_double(double v);

}  // namespace tellowisp::json
