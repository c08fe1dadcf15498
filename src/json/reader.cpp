/*
 * Parses JSON text into Value trees and builds the error messages that the record reader shares
 * with parse(). TextReader walks a string_view with one byte index and a nesting depth. peek()
 * skips whitespace, and each reading method consumes its token and returns a Result whose error
 * carries a line and column worked out from the index. value() builds trees recursively under
 * max_depth, while skip() throws values away iteratively with no limit; both use the same
 * next_element, next_key and colon steps. parse() reads one value and then allows only whitespace
 * after it.
 */
#include "json/reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "json/detail/digits.h"
#include "json/detail/text_reader.h"
#include "json/utf8.h"

namespace tellowisp::json {

namespace detail {

namespace {

// The double as a message shows it: every digit written out, never an exponent, ".0" after a
// whole number ("3.0", "0.0000001", "-0.0").
std::string display_double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // shortest_digits gives value = 0.digits × 10^point; for example, 0.0000001 gives digits "1" and
  // point -6, so this branch writes "0." followed by six zeros and then "1".
  auto d = shortest_digits(v);
  std::string out = d.negative ? "-" : "";
  const int len = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(-d.point, '0');
    out += d.digits;
  } else if (d.point >= len) {
    out += d.digits;
    out.append(d.point - len, '0');
    out += ".0";
  } else {
    out += d.digits.substr(0, d.point);
    out += '.';
    out += d.digits.substr(d.point);
  }
  return out;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The members of an object being read, in the order of their first occurrence; a repeated key
// replaces the value in place. Small objects are searched; large ones get a hash index, so that
// reading stays linear in the number of keys.
struct Members {
  // Below this many members a repeated key is found by a linear scan; from this size on, the hash
  // index is used.
  static constexpr size_t searched = 16;
  Value::Object object;
  std::unordered_map<std::string, size_t> index;

  void set(std::string key, Value value) {
    if (object.size() < searched) {
      for (auto& [k, v] : object)
        if (k == key) {
          v = std::move(value);
          return;
        }
      object.emplace_back(std::move(key), std::move(value));
      return;
    }
    // The index is built once, from every member already held, the first time the object reaches
    // `searched` members. Keys stay unique because duplicates were replaced in place.
    if (index.empty())
      for (size_t i = 0; i < object.size(); ++i) index.emplace(object[i].first, i);
    // A new key maps to the position it is about to take. An existing key yields its old position,
    // and its value is replaced there, so the order of first occurrence is kept.
    auto [at, added] = index.try_emplace(key, object.size());
    if (!added) {
      object[at->second].second = std::move(value);
      return;
    }
    object.emplace_back(std::move(key), std::move(value));
  }
};

}  // namespace

std::string describe(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::unsigned_integer: return "integer `" + std::to_string(n.as_unsigned()) + "`";
    case Number::Kind::negative_integer: return "integer `" + std::to_string(n.as_negative()) + "`";
    case Number::Kind::floating: return "floating point `" + display_double(n.as_double()) + "`";
  }
  // Reached only for a kind that the switch does not name: the text is empty.
  return {};
}

std::string describe_string(std::string_view s) {
  // Quoted with the escapes of a debug print: quote, backslash, the named controls, other
  // control characters as \u{..}.
  std::string out = "string \"";
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
          out += buf;
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return *v.if_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::number: return describe(*v.if_number());
    case Value::Kind::string: return describe_string(*v.if_string());
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
  }
  return {};
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// With three or more names the text reads, for example: unknown variant `x`, expected one of `a`,
// `b`, `c`.
std::string unknown_variant(std::string_view name, const std::string_view* names, size_t count) {
  std::string out = "unknown variant `" + std::string(name) + "`, ";
  if (count == 0) return out + "there are no variants";
  out += "expected ";
  if (count == 1) return out + "`" + std::string(names[0]) + "`";
  if (count == 2)
    return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out += "one of ";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

std::string TextReader::at(size_t index, std::string_view message) const {
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < index && i < text_.size(); ++i)
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return std::string(message) + " at line " + std::to_string(line) + " column " +
         std::to_string(index - line_start);
}

std::optional<char> TextReader::peek() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

Result<void> TextReader::enter() {
  if (depth_ >= max_depth) return fail(peek_error("recursion limit exceeded"));
  ++depth_;
  return {};
}

Result<uint16_t> TextReader::hex4() {
  // With fewer than four bytes left, the index moves to the end, so the error names the end of the
  // text.
  if (index_ + 4 > text_.size()) {
    index_ = text_.size();
    return fail(error("EOF while parsing a string"));
  }
  uint16_t n = 0;
  bool ok = true;
  // All four bytes are consumed even when one is not a hex digit, so the "invalid escape" error
  // points past them; a bad digit adds 0 only to keep the loop going.
  for (int k = 0; k < 4; ++k) {
    char c = text_[index_ + k];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) ok = false;
    n = static_cast<uint16_t>(n * 16 + (d < 0 ? 0 : d));
  }
  index_ += 4;
  if (!ok) return fail(error("invalid escape"));
  return n;
}

Result<void> TextReader::escape(std::string& out) {
  if (index_ >= text_.size()) return fail(error("EOF while parsing a string"));
  char c = text_[index_++];
  switch (c) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return fail(error("invalid escape"));
  }
  auto n = hex4();
  if (!n) return fail(n.error());
  char32_t code = *n;
  // A code in DC00 to DFFF cannot begin a pair and is refused.
  if (code >= 0xDC00 && code <= 0xDFFF) return fail(error("lone leading surrogate in hex escape"));
  if (code >= 0xD800 && code <= 0xDBFF) {
    for (char want : {'\\', 'u'}) {
      if (index_ >= text_.size()) return fail(error("EOF while parsing a string"));
      if (text_[index_++] != want) return fail(error("unexpected end of hex escape"));
    }
    auto low = hex4();
    if (!low) return fail(low.error());
    if (*low < 0xDC00 || *low > 0xDFFF)
      return fail(error("lone leading surrogate in hex escape"));
    // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
  }
  utf8::append(out, code);
  return {};
}

Result<void> TextReader::string(std::string& out) {
  // The output is cleared first, so a key or scratch buffer can be reused from call to call.
  out.clear();
  for (;;) {
    if (index_ >= text_.size()) return fail(error("EOF while parsing a string"));
    auto c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      if (auto r = escape(out); !r) return r;
      continue;
    }
    // A raw byte below 0x20 is refused; escaped controls such as \n go through escape() instead.
    if (c < 0x20) {
      ++index_;
      return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // A run of plain ASCII is taken at once: large strings (a recording's base64) are mostly that.
    if (c < 0x80) {
      const size_t start = index_;
      while (index_ < text_.size()) {
        auto p = static_cast<unsigned char>(text_[index_]);
        if (p >= 0x80 || p < 0x20 || p == '"' || p == '\\') break;
        ++index_;
      }
      out.append(text_, start, index_ - start);
      continue;
    }
    // A byte of 0x80 or above must start one whole valid UTF-8 sequence, which is copied
    // unchanged.
    const utf8::Decoded d = utf8::decode(text_, index_);
    if (!d.valid) {
      ++index_;
      return fail(error("invalid unicode code point"));
    }
    out.append(text_.substr(index_, d.size));
    index_ += d.size;
  }
}

// Precondition: index_ is on '-' or a digit, because that byte is read without a bounds check.
Result<NumberLiteral> TextReader::number_literal() {
  const size_t start = index_;
  const bool negative = text_[index_] == '-';
  if (negative) ++index_;
  if (index_ >= text_.size()) return fail(error("EOF while parsing a value"));
  char first = text_[index_++];
  uint64_t significand = 0;
  bool overflow = false;
  // A leading zero may not be followed by another digit: "01" is refused, while "0", "0.5" and
  // "0e1" pass.
  if (first == '0') {
    if (index_ < text_.size() && is_digit(text_[index_])) return fail(peek_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    while (index_ < text_.size() && is_digit(text_[index_])) {
      uint64_t d = static_cast<uint64_t>(text_[index_] - '0');
      // True when significand * 10 + d would exceed UINT64_MAX. For example, 18446744073709551615
      // still fits but ...616 does not. The literal then counts as floating, and the wrapped
      // significand is ignored.
      if (significand > (UINT64_MAX - d) / 10) overflow = true;
      significand = significand * 10 + d;
      ++index_;
    }
  } else {
    return fail(error("invalid number"));
  }
  bool floating = overflow;
  if (index_ < text_.size() && text_[index_] == '.') {
    ++index_;
    // A '.' needs at least one digit after it: "1." and "1.e5" fail.
    if (index_ >= text_.size()) return fail(peek_error("EOF while parsing a value"));
    if (!is_digit(text_[index_])) return fail(peek_error("invalid number"));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    floating = true;
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= text_.size()) return fail(error("EOF while parsing a value"));
    // The exponent needs a digit after its optional sign: "1e" and "1e+" fail.
    if (!is_digit(text_[index_++])) return fail(error("invalid number"));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    floating = true;
  }
  return NumberLiteral{text_.substr(start, index_ - start), negative, floating, significand};
}

Result<Number> TextReader::number() {
  Result<NumberLiteral> scanned = number_literal();
  if (!scanned) return fail(scanned.error());
  const auto [literal, negative, floating, significand] = *scanned;
  // Integer literals: a non-negative one becomes unsigned. A negative one whose magnitude is up to
  // 2^63 becomes int64; 0 - 2^63 wraps to INT64_MIN. A larger magnitude falls through to the
  // double.
  if (!floating) {
    if (!negative) return Number(significand);
    if (significand != 0 && significand <= (uint64_t{1} << 63))
      return Number(static_cast<int64_t>(0 - significand));
    // "-0" is an integer literal like any other: integer fields take it as 0.
    if (significand == 0) return Number(uint64_t{0});
  }
  double d = 0;
  // from_chars reads the whole literal, including its minus sign.
  auto r = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  // Out of range for a double: the magnitude is either below the smallest value, which gives a
  // signed zero, or above the largest, which is refused.
  if (r.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is refused. The decimal exponent of the first
    // significant digit tells which.
    std::string_view m = literal.substr(negative ? 1 : 0);
    size_t e_at = m.find_first_of("eE");
    long long exp = 0;
    if (e_at != std::string_view::npos) {
      std::string_view e = m.substr(e_at + 1);
      bool e_negative = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
      // Any exponent beyond the limit decides alike; clamping keeps the sum below from
      // overflowing (the digits before it are fewer than the limit).
      constexpr long long limit = 1LL << 40;
      // An exponent that will not parse as long long or that exceeds 2^40 is clamped to 2^40
      // before the sign is applied.
      if (std::from_chars(e.data(), e.data() + e.size(), exp).ec != std::errc() || exp > limit)
        exp = limit;
      if (e_negative) exp = -exp;
      m = m.substr(0, e_at);
    }
    size_t point = m.find('.');
    if (point == std::string_view::npos) point = m.size();
    size_t first_digit = m.find_first_of("123456789");
    // e10 is the decimal exponent of the first significant digit. For "0.00012e-400": point 1 and
    // first digit 5 give e10 = -4, and -4 - 400 < 0 gives zero. For "12e400": e10 = 1, and 1 + 400
    // ≥ 0 is refused.
    long long e10 = first_digit < point ? static_cast<long long>(point - first_digit - 1)
                                        : -static_cast<long long>(first_digit - point);
    if (e10 + exp < 0) return Number(negative ? -0.0 : 0.0);
    return fail(error("number out of range"));
  }
  return Number(d);
}

// Compares byte by byte: "nul" at the end of the text gives the EOF error, and "nulx" gives
// "expected ident".
Result<void> TextReader::ident(std::string_view rest) {
  for (char want : rest) {
    if (index_ >= text_.size()) return fail(error("EOF while parsing a value"));
    if (text_[index_++] != want) return fail(error("expected ident"));
  }
  return {};
}

std::string TextReader::no_value(std::optional<char> c) {
  return peek_error(c ? "expected value" : "EOF while parsing a value");
}

// Scalars are consumed so that the message can name their value. An opening '[' or '{' is not
// consumed and is named only as "sequence" or "map".
std::string TextReader::wrong_type(std::string_view expected) {
  auto c = peek();
  if (!c) return no_value(c);
  std::string found;
  switch (*c) {
    case 'n':
      ++index_;
      if (auto r = ident("ull"); !r) return r.error();
      found = "null";
      break;
    case 't':
      ++index_;
      if (auto r = ident("rue"); !r) return r.error();
      found = "boolean `true`";
      break;
    case 'f':
      ++index_;
      if (auto r = ident("alse"); !r) return r.error();
      found = "boolean `false`";
      break;
    case '"': {
      ++index_;
      std::string s;
      if (auto r = string(s); !r) return r.error();
      found = describe_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = number();
        if (!n) return n.error();
        found = describe(*n);
        break;
      }
      return no_value(c);
  }
  // The position is the one after the consumed value.
  return error(invalid_type(found, expected));
}

// `first` is true before the first element; each later element must be preceded by a comma. After
// a call that passes these checks `first` is false, and "[1,]" fails with "trailing comma".
Result<bool> TextReader::next_element(bool& first) {
  auto c = peek();
  if (!c) return fail(peek_error("EOF while parsing a list"));
  if (*c == ']') return false;
  if (!first) {
    if (*c != ',') return fail(peek_error("expected `,` or `]`"));
    ++index_;
    c = peek();
  }
  first = false;
  if (!c) return fail(peek_error("EOF while parsing a value"));
  if (*c == ']') return fail(peek_error("trailing comma"));
  return true;
}

Result<void> TextReader::end_array() {
  auto c = peek();
  if (!c) return fail(peek_error("EOF while parsing a list"));
  if (*c == ']') {
    ++index_;
    return {};
  }
  // A comma after the last element that was read: "trailing comma" when ']' follows it, and
  // "trailing characters" otherwise.
  if (*c == ',') {
    ++index_;
    auto d = peek();
    return fail(peek_error(d == ']' ? "trailing comma" : "trailing characters"));
  }
  return fail(peek_error("expected `,` or `]`"));
}

Result<bool> TextReader::next_key(bool& first, std::string& key) {
  auto c = peek();
  if (!c) return fail(peek_error("EOF while parsing an object"));
  if (*c == '}') return false;
  if (!first) {
    if (*c != ',') return fail(peek_error("expected `,` or `}`"));
    ++index_;
    c = peek();
  }
  first = false;
  if (!c) return fail(peek_error("EOF while parsing a value"));
  if (*c == '}') return fail(peek_error("trailing comma"));
  // Keys must be strings: {1:2} fails here, after any comma has been consumed.
  if (*c != '"') return fail(peek_error("key must be a string"));
  ++index_;
  if (auto r = string(key); !r) return fail(r.error());
  return true;
}

Result<void> TextReader::colon() {
  auto c = peek();
  if (!c) return fail(peek_error("EOF while parsing an object"));
  if (*c != ':') return fail(peek_error("expected `:`"));
  ++index_;
  return {};
}

Result<void> TextReader::end_object() {
  auto c = peek();
  if (!c) return fail(peek_error("EOF while parsing an object"));
  if (*c == '}') {
    ++index_;
    return {};
  }
  // Anything but '}' here is an error; a comma is named "trailing comma".
  return fail(peek_error(*c == ',' ? "trailing comma" : "trailing characters"));
}

Result<void> TextReader::skip() {
  // Iterative, so that a deeply nested value that is only skipped cannot exhaust the stack.
  std::vector<char> open;
  std::vector<bool> firsts;
  std::string scratch;
  for (;;) {
    // One value.
    auto c = peek();
    if (!c) return fail(no_value(c));
    switch (*c) {
      case 'n': ++index_; if (auto r = ident("ull"); !r) return r; break;
      case 't': ++index_; if (auto r = ident("rue"); !r) return r; break;
      case 'f': ++index_; if (auto r = ident("alse"); !r) return r; break;
      case '"': ++index_; if (auto r = string(scratch); !r) return r; break;
      case '[':
      case '{':
        ++index_;
        open.push_back(*c);
        firsts.push_back(true);
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          // Only its form counts: a value nobody reads has no range to be out of.
          if (auto n = number_literal(); !n) return fail(n.error());
          break;
        }
        return fail(no_value(c));
    }
    // Then as many container ends as follow, up to the next value to read.
    for (;;) {
      // An empty stack means the value just skipped was the outermost one.
      if (open.empty()) return {};
      bool first = firsts.back();
      if (open.back() == '[') {
        auto more = next_element(first);
        if (!more) return fail(more.error());
        firsts.back() = first;
        // Another element follows, so the loop goes back to skip one more value.
        if (*more) break;
        // next_element left the ']' in place; it is consumed here, and the container is popped
        // below.
        ++index_;
      } else {
        // Keys are read into scratch and thrown away.
        auto more = next_key(first, scratch);
        if (!more) return fail(more.error());
        firsts.back() = first;
        if (*more) {
          if (auto r = colon(); !r) return r;
          break;
        }
        ++index_;
      }
      open.pop_back();
      firsts.pop_back();
    }
  }
}

Result<Value> TextReader::value() {
  auto c = peek();
  if (!c) return fail(no_value(c));
  switch (*c) {
    case 'n':
      ++index_;
      if (auto r = ident("ull"); !r) return fail(r.error());
      return Value();
    case 't':
      ++index_;
      if (auto r = ident("rue"); !r) return fail(r.error());
      return Value(true);
    case 'f':
      ++index_;
      if (auto r = ident("alse"); !r) return fail(r.error());
      return Value(false);
    case '"': {
      ++index_;
      std::string s;
      if (auto r = string(s); !r) return fail(r.error());
      return Value(std::move(s));
    }
    case '[': {
      // The depth check comes before the bracket is consumed, and leave() runs only after a
      // well-formed close.
      if (auto r = enter(); !r) return fail(r.error());
      ++index_;
      Value::Array items;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        auto item = value();
        // An element's error is passed up unchanged.
        if (!item) return item;
        items.push_back(std::move(*item));
      }
      if (auto r = end_array(); !r) return fail(r.error());
      leave();
      return Value(std::move(items));
    }
    case '{': {
      if (auto r = enter(); !r) return fail(r.error());
      ++index_;
      Members members;
      bool first = true;
      std::string key;
      for (;;) {
        auto more = next_key(first, key);
        if (!more) return fail(more.error());
        if (!*more) break;
        if (auto r = colon(); !r) return fail(r.error());
        auto item = value();
        if (!item) return item;
        // A repeated key keeps its first position but takes the last value that was read.
        members.set(std::move(key), std::move(*item));
      }
      if (auto r = end_object(); !r) return fail(r.error());
      leave();
      return Value(std::move(members.object));
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = number();
        if (!n) return fail(n.error());
        return Value(*n);
      }
      return fail(no_value(c));
  }
}

Result<void> TextReader::finish() {
  if (peek()) return fail(peek_error("trailing characters"));
  return {};
}

}  // namespace detail

// One value and then nothing but whitespace: "1 2" fails with "trailing characters".
Result<Value> parse(std::string_view text) {
  detail::TextReader reader(text);
  auto v = reader.value();
  if (!v) return v;
  if (auto r = reader.finish(); !r) return fail(r.error());
  return v;
}

}  // namespace tellowisp::json
