#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tellowisp::json {

// A JSON number as the reader saw it. Integer literals that fit 64 bits stay integers
// (non-negative ones and "-0" unsigned, negative ones signed); everything else (a fraction, an
// exponent, an integer beyond 64 bits) is a double. Record fields rely on this split: an integer
// field never takes a double, even 3.0.
class Number {
 public:
  enum class Kind { unsigned_integer, negative_integer, floating };

  constexpr Number() = default;
  // A non-negative integer is kept as unsigned, so equal values compare equal.
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  constexpr Number(I v) {
    if constexpr (std::is_signed_v<I>) {
      if (v < 0) {
        kind_ = Kind::negative_integer;
        i_ = static_cast<int64_t>(v);
        return;
      }
    }
    u_ = static_cast<uint64_t>(v);
  }
  constexpr Number(double v) : kind_(Kind::floating), d_(v) {}

  Kind kind() const { return kind_; }
  bool is_integer() const { return kind_ != Kind::floating; }
  // Only for Kind::unsigned_integer.
  uint64_t as_unsigned() const { return u_; }
  // Only for Kind::negative_integer.
  int64_t as_negative() const { return i_; }
  // Any kind, converted to the nearest double.
  double as_double() const;

  friend bool operator==(const Number&, const Number&);

 private:
  Kind kind_ = Kind::unsigned_integer;
  uint64_t u_ = 0;
  int64_t i_ = 0;
  double d_ = 0;
};

// A parsed JSON value. Objects keep their members in the order they were read; a key appears
// once (the reader keeps the last value of a repeated key, in the place of its first occurrence).
class Value {
 public:
  enum class Kind { null, boolean, number, string, array, object };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(Number n) : data_(n) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I v) : data_(Number(v)) {}
  Value(double v) : data_(Number(v)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  // An empty array / object, to fill with push_back / set.
  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }
  // An object from key/value pairs, in this order; a repeated key keeps its last value.
  static Value object(std::initializer_list<Member> members);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const { return kind() == Kind::number; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Pointer access: null when the value is of another kind.
  const bool* if_bool() const { return std::get_if<bool>(&data_); }
  const Number* if_number() const { return std::get_if<Number>(&data_); }
  const std::string* if_string() const { return std::get_if<std::string>(&data_); }
  std::string* if_string() { return std::get_if<std::string>(&data_); }
  const Array* if_array() const { return std::get_if<Array>(&data_); }
  Array* if_array() { return std::get_if<Array>(&data_); }
  const Object* if_object() const { return std::get_if<Object>(&data_); }
  Object* if_object() { return std::get_if<Object>(&data_); }

  // The member of an object with exactly this key; null when absent or not an object.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key) {
    return const_cast<Value*>(std::as_const(*this).find(key));
  }
  // Sets a member of an object (replacing the value of an existing key in place). A null value
  // becomes an empty object first. Returns *this for chaining.
  Value& set(std::string key, Value value);
  // Appends to an array. A null value becomes an empty array first.
  Value& push_back(Value value);

  friend bool operator==(const Value&, const Value&);

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

}  // namespace tellowisp::json
