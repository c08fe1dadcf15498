#pragma once

// The pull parser behind the record reader and parse(). Not part of the public API: records are
// read through json/record.h, whole values through json/reader.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"
#include "json/value.h"

namespace tellowisp::json::detail {

// "integer `3`", "floating point `3.0`", "string \"abc\"", "boolean `true`", "null",
// "sequence", "map": how a message names the value that was found.
std::string describe(const Number& n);
std::string describe(const Value& v);
std::string describe_string(std::string_view s);

// "invalid type: X, expected Y" and its kin.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(size_t length, std::string_view expected);
std::string unknown_variant(std::string_view name, const std::string_view* names, size_t count);

// A number literal of well-formed JSON as written: whether it has a minus sign, whether it has a
// fraction, an exponent or more digits than 64 bits hold (then `significand` means nothing).
struct NumberLiteral {
  std::string_view text;
  bool negative;
  bool floating;
  uint64_t significand;
};

class TextReader {
 public:
  // Arrays and objects that the reader reads may nest this deep; the next level fails.
  static constexpr int max_depth = 127;

  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips JSON whitespace (space, tab, line feed, carriage return) and gives the next byte.
  std::optional<char> peek();
  void eat() { ++index_; }

  // Errors carry " at line L column C": error() at the reading position, peek_error() at the
  // byte after it (the byte that peek() gave).
  std::string error(std::string_view message) const { return at(index_, message); }
  std::string peek_error(std::string_view message) const {
    return at(index_ < text_.size() ? index_ + 1 : text_.size(), message);
  }

  // Opening an array or object that is read: false (and the error) at the depth limit.
  Result<void> enter();
  void leave() { --depth_; }

  // After the opening quote: the decoded string, the closing quote consumed.
  Result<void> string(std::string& out);
  // At '-' or a digit: the literal checked for its form only, and consumed.
  Result<NumberLiteral> number_literal();
  // At '-' or a digit: the literal as a number, refused when it lies beyond a double.
  Result<Number> number();
  // After the first letter of true / false / null: the rest of the word.
  Result<void> ident(std::string_view rest);
  // Any well-formed value, thrown away. Skipped values have no depth limit.
  Result<void> skip();
  // Any value as a tree (depth-limited).
  Result<Value> value();

  // The error for a value of the wrong type at the reading position: the value is consumed
  // (strings, numbers, words) and named, or a syntax error is given.
  std::string wrong_type(std::string_view expected);
  // The eof / "expected value" error when peek() found no value start.
  std::string no_value(std::optional<char> c);

  // Walking an array: gives false at its end (']' not consumed), true before each element.
  Result<bool> next_element(bool& first);
  Result<void> end_array();
  // Walking an object: false at its end ('}' not consumed), true with the key read and the colon
  // consumed.
  Result<bool> next_key(bool& first, std::string& key);
  Result<void> colon();
  Result<void> end_object();

  // Only whitespace may follow the top-level value.
  Result<void> finish();

 private:
  std::string at(size_t index, std::string_view message) const;
  Result<void> escape(std::string& out);
  Result<uint16_t> hex4();

  std::string_view text_;
  size_t index_ = 0;
  int depth_ = 0;
};

}  // namespace tellowisp::json::detail
