/*
 * Turns JSON values into text. Writer appends to one string as calls arrive, and counts_ holds one
 * entry per open array or object so that before_value can place commas and, in pretty layout, line
 * breaks. value() walks a Value tree through the same calls, and write_compact and write_pretty
 * wrap it. A key() must be followed by exactly one value, because after_key_ suppresses the
 * separator for that value. Doubles go through format_double, which takes the shortest digits from
 * std::to_chars and lays them out by the position of the decimal point.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "json/detail/digits.h"

namespace tellowisp::json {

namespace detail {

ShortestDigits shortest_digits(double v) {
  // to_chars gives the shortest round-trip form; its scientific layout is easy to take apart.
  char buf[64];
  // Example: 1234.5 gives "1.2345e+03", so the digits are "12345" and point is 4 (the exponent
  // plus one).
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  ShortestDigits d;
  size_t i = 0;
  if (s[i] == '-') {
    d.negative = true;
    ++i;
  }
  size_t e = s.find('e', i);
  for (size_t j = i; j < e; ++j)
    if (s[j] != '.') d.digits.push_back(s[j]);
  int exp = 0;
  // from_chars accepts a minus sign but not a plus, so a '+' after the 'e' is skipped.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  d.point = exp + 1;
  // "0e+00" has one digit "0": keep it, point 1.
  return d;
}

}  // namespace detail

std::string format_double(double v) {
  if (!std::isfinite(v)) return "null";
  auto d = detail::shortest_digits(v);
  std::string out = d.negative ? "-" : "";
  const int len = static_cast<int>(d.digits.size());
  const int kk = d.point;  // decimal point position relative to the first digit
  const int k = kk - len;  // value = digits * 10^k
  // Branches on kk: 1e21 has digits "1" and kk 22, so it takes the exponent form "1e21"; 0.001 has
  // kk -2 and becomes "0.001"; 1.5e-7 has kk -6, below the -4 bound, so it stays "1.5e-7".
  if (k >= 0 && kk <= 16) {
    out += d.digits;
    out.append(k, '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += d.digits.substr(0, kk);
    out += '.';
    out += d.digits.substr(kk);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(-kk, '0');
    out += d.digits;
  } else {
    out += d.digits[0];
    if (len > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

void Writer::newline_indent(size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The first value of a container gets no comma; each later value is preceded by one.
  if (counts_.back()++ > 0) out_ += ',';
  if (layout_ == Layout::pretty) newline_indent(counts_.size());
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(int64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::unsigned_integer(uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::floating(double v) {
  before_value();
  out_ += format_double(v);
}

void Writer::number(Number n) {
  switch (n.kind()) {
    case Number::Kind::unsigned_integer: return unsigned_integer(n.as_unsigned());
    case Number::Kind::negative_integer: return integer(n.as_negative());
    case Number::Kind::floating: return floating(n.as_double());
  }
}

void Writer::string(std::string_view text) {
  before_value();
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  size_t plain = 0;  // start of the run of characters written as they are
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x20 up, UTF-8 lead and continuation bytes included, stay in the plain run and
    // are copied in a single append.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_ += hex[c >> 4];
        out_ += hex[c & 15];
    }
  }
  out_.append(text, plain, text.size() - plain);
  out_ += '"';
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  counts_.push_back(0);
}

void Writer::key(std::string_view key) {
  string(key);
  out_ += layout_ == Layout::pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  size_t n = counts_.back();
  counts_.pop_back();
  // An empty object closes on the same line, giving "{}"; otherwise the brace goes on its own line
  // at the parent's depth.
  if (n > 0 && layout_ == Layout::pretty) newline_indent(counts_.size());
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  counts_.push_back(0);
}

void Writer::end_array() {
  size_t n = counts_.back();
  counts_.pop_back();
  if (n > 0 && layout_ == Layout::pretty) newline_indent(counts_.size());
  out_ += ']';
}

// The array and object cases recurse, so nesting depth sets how deep the stack goes.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: return null();
    case Value::Kind::boolean: return boolean(*v.if_bool());
    case Value::Kind::number: return number(*v.if_number());
    case Value::Kind::string: return string(*v.if_string());
    case Value::Kind::array:
      begin_array();
      for (const auto& e : *v.if_array()) value(e);
      return end_array();
    case Value::Kind::object:
      begin_object();
      for (const auto& [k, e] : *v.if_object()) {
        key(k);
        value(e);
      }
      return end_object();
  }
}

std::string write_compact(const Value& v) {
  Writer w(Layout::compact);
  w.value(v);
  return w.take();
}

std::string write_pretty(const Value& v) {
  Writer w(Layout::pretty);
  w.value(v);
  return w.take();
}

}  // namespace tellowisp::json
