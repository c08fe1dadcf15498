#pragma once

// Records: plain structs declared once for JSON. The one declaration drives reading the object
// form, reading the sequence form (an array of the field values in declaration order) and
// writing, from a file's text (messages with " at line L column C") or from an already-parsed
// Value (the same messages without a position).
//
//   struct Entry { std::string text; int64_t at = 0; std::optional<uint64_t> duration_ms; };
//   template <> struct tellowisp::json::Record<Entry> {
//     static constexpr std::string_view name = "Entry";
//     static constexpr auto fields = std::tuple{
//         json::field("text", &Entry::text),                   // required
//         json::field("at", &Entry::at),                       // required
//         json::defaulted("duration_ms", &Entry::duration_ms)  // may be left out
//     };
//   };
//
//   Result<Entry> e = json::from_text<Entry>(file_text);
//   Result<Entry> f = json::from_value<Entry>(argument);
//   std::string file = json::to_pretty(entry), reply = json::to_compact(entry);
//
// Field presence:
//   field(...) on a plain member: required in both forms ("missing field `k`",
//       "invalid length N, expected struct Entry with 3 elements").
//   field(...) on a std::optional member: an object may leave it out (none), the sequence form
//       must give it (null for none).
//   defaulted(...): may be left out of both forms; it keeps its value in T{} (member initialisers
//       are the record's defaults).
// Keys match exactly; other keys are skipped (still well-formed, never kept); a declared key given
// twice in a file is "duplicate field `k`". A sequence longer than the record is an error:
// "trailing characters" in a file, "invalid length N, expected fewer elements in array" in a Value.
//
// Field types: std::string ("a string"), bool ("a boolean"), the integer types ("u64", "i64",
// ...: an integer literal within range only, never 3.0 or 1e3), double ("f64", any number),
// std::optional<T> (null is none), std::vector<T> ("a sequence"), Value (anything), enumerations
// declared with Enum<E>, and other records.
//
// Enumerations are written as their name and read from the name ("translate") or from an object
// with one member named after the value and holding null ({"translate": null}):
//   template <> struct tellowisp::json::Enum<Mode> {
//     static constexpr std::array values{std::pair{std::string_view("transcribe"), Mode::transcribe},
//                                        std::pair{std::string_view("translate"), Mode::translate}};
//   };

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/detail/text_reader.h"
#include "json/reader.h"
#include "json/result.h"
#include "json/value.h"
#include "json/writer.h"

namespace tellowisp::json {

enum class Presence { required, optional, defaulted };

template <class Owner, class M>
struct Field {
  std::string_view name;
  M Owner::*member;
  Presence presence;
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class Owner, class M>
constexpr Field<Owner, M> field(std::string_view name, M Owner::*member) {
  return {name, member, detail::is_optional<M>::value ? Presence::optional : Presence::required};
}

template <class Owner, class M>
constexpr Field<Owner, M> defaulted(std::string_view name, M Owner::*member) {
  return {name, member, Presence::defaulted};
}

// Specialise for each record: `static constexpr std::string_view name` (as messages name it,
// "struct {name}") and `static constexpr auto fields = std::tuple{field(...), ...}`.
template <class T>
struct Record;

// Specialise for each enumeration: `static constexpr std::array values` of (name, value) pairs in
// declaration order.
template <class E>
struct Enum;

template <class T>
concept RecordType = requires { Record<T>::fields; };
template <class T>
concept EnumType = requires { Enum<T>::values; };

// How one type is read and written. Specialised below for every supported field type.
template <class T>
struct Codec;

// ---- The entry points ----

// A record file's text (or any JSON text) as T: one value, then only whitespace.
template <class T>
Result<T> from_text(std::string_view text) {
  detail::TextReader reader(text);
  T out{};
  if (auto r = Codec<T>::read(reader, out); !r) return fail(r.error());
  if (auto r = reader.finish(); !r) return fail(r.error());
  return out;
}

// An already-parsed value as T (command arguments): messages carry no position.
template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  if (auto r = Codec<T>::read(v, out); !r) return fail(r.error());
  return out;
}

template <class T>
std::string to_text(const T& v, Layout layout) {
  Writer w(layout);
  Codec<T>::write(w, v);
  return w.take();
}
// The layout of record files: two-space indentation, no final line feed.
template <class T>
std::string to_pretty(const T& v) {
  return to_text(v, Layout::pretty);
}
// The layout of command replies and event payloads.
template <class T>
std::string to_compact(const T& v) {
  return to_text(v, Layout::compact);
}
// The value tree of T (what to_compact writes); null in the one case the text does not read
// back, a Value member nested past the depth limit.
template <class T>
Value to_value(const T& v) {
  auto tree = parse(to_compact(v));
  return tree ? std::move(*tree) : Value();
}

// ---- Codecs ----

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  static Result<void> read(detail::TextReader& r, std::string& out) {
    if (r.peek() != '"') return fail(r.wrong_type(expected));
    r.eat();
    return r.string(out);
  }
  static Result<void> read(const Value& v, std::string& out) {
    if (const auto* s = v.if_string()) {
      out = *s;
      return {};
    }
    return fail(detail::invalid_type(detail::describe(v), expected));
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static Result<void> read(detail::TextReader& r, bool& out) {
    auto c = r.peek();
    if (c != 't' && c != 'f') return fail(r.wrong_type(expected));
    r.eat();
    out = c == 't';
    return r.ident(out ? "rue" : "alse");
  }
  static Result<void> read(const Value& v, bool& out) {
    if (const auto* b = v.if_bool()) {
      out = *b;
      return {};
    }
    return fail(detail::invalid_type(detail::describe(v), expected));
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
struct Codec<I> {
  static constexpr std::string_view expected = std::is_signed_v<I>
                                                   ? (sizeof(I) == 1   ? "i8"
                                                      : sizeof(I) == 2 ? "i16"
                                                      : sizeof(I) == 4 ? "i32"
                                                                       : "i64")
                                                   : (sizeof(I) == 1   ? "u8"
                                                      : sizeof(I) == 2 ? "u16"
                                                      : sizeof(I) == 4 ? "u32"
                                                                       : "u64");
  // The message (without position) when the number does not fit I.
  static std::optional<std::string> convert(const Number& n, I& out) {
    using L = std::numeric_limits<I>;
    switch (n.kind()) {
      case Number::Kind::unsigned_integer:
        if (n.as_unsigned() > static_cast<uint64_t>(L::max()))
          return detail::invalid_value(detail::describe(n), expected);
        out = static_cast<I>(n.as_unsigned());
        return std::nullopt;
      case Number::Kind::negative_integer:
        if constexpr (std::is_signed_v<I>) {
          if (n.as_negative() >= static_cast<int64_t>(L::min())) {
            out = static_cast<I>(n.as_negative());
            return std::nullopt;
          }
        }
        return detail::invalid_value(detail::describe(n), expected);
      case Number::Kind::floating: break;
    }
    return detail::invalid_type(detail::describe(n), expected);
  }
  static Result<void> read(detail::TextReader& r, I& out) {
    auto c = r.peek();
    if (!c || !(*c == '-' || (*c >= '0' && *c <= '9'))) return fail(r.wrong_type(expected));
    auto n = r.number();
    if (!n) return fail(n.error());
    if (auto e = convert(*n, out)) return fail(r.error(*e));
    return {};
  }
  static Result<void> read(const Value& v, I& out) {
    const auto* n = v.if_number();
    if (!n) return fail(detail::invalid_type(detail::describe(v), expected));
    if (auto e = convert(*n, out)) return fail(*e);
    return {};
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.integer(v);
    else
      w.unsigned_integer(v);
  }
};

template <>
struct Codec<double> {
  static constexpr std::string_view expected = "f64";
  static Result<void> read(detail::TextReader& r, double& out) {
    auto c = r.peek();
    if (!c || !(*c == '-' || (*c >= '0' && *c <= '9'))) return fail(r.wrong_type(expected));
    auto n = r.number();
    if (!n) return fail(n.error());
    out = n->as_double();
    return {};
  }
  static Result<void> read(const Value& v, double& out) {
    const auto* n = v.if_number();
    if (!n) return fail(detail::invalid_type(detail::describe(v), expected));
    out = n->as_double();
    return {};
  }
  static void write(Writer& w, double v) { w.floating(v); }
};

template <>
struct Codec<Value> {
  static Result<void> read(detail::TextReader& r, Value& out) {
    auto v = r.value();
    if (!v) return fail(v.error());
    out = std::move(*v);
    return {};
  }
  static Result<void> read(const Value& v, Value& out) {
    out = v;
    return {};
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<void> read(detail::TextReader& r, std::optional<T>& out) {
    if (r.peek() == 'n') {
      r.eat();
      out.reset();
      return r.ident("ull");
    }
    return Codec<T>::read(r, out.emplace());
  }
  static Result<void> read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return Codec<T>::read(v, out.emplace());
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  static Result<void> read(detail::TextReader& r, std::vector<T>& out) {
    if (r.peek() != '[') return fail(r.wrong_type(expected));
    if (auto e = r.enter(); !e) return e;
    r.eat();
    out.clear();
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return fail(more.error());
      if (!*more) break;
      T item{};
      if (auto e = Codec<T>::read(r, item); !e) return e;
      out.push_back(std::move(item));
    }
    r.leave();
    return r.end_array();
  }
  static Result<void> read(const Value& v, std::vector<T>& out) {
    const auto* a = v.if_array();
    if (!a) return fail(detail::invalid_type(detail::describe(v), expected));
    out.clear();
    for (const auto& element : *a) {
      T item{};
      if (auto e = Codec<T>::read(element, item); !e) return e;
      out.push_back(std::move(item));
    }
    return {};
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

template <EnumType E>
struct Codec<E> {
  static constexpr auto& values = Enum<E>::values;

  static std::string unknown(std::string_view name) {
    std::array<std::string_view, std::size(Enum<E>::values)> names;
    for (size_t i = 0; i < names.size(); ++i) names[i] = values[i].first;
    return detail::unknown_variant(name, names.data(), names.size());
  }
  static const E* lookup(std::string_view name) {
    for (const auto& [n, e] : values)
      if (n == name) return &e;
    return nullptr;
  }

  static Result<void> read(detail::TextReader& r, E& out) {
    auto c = r.peek();
    std::string name;
    if (c == '"') {
      r.eat();
      if (auto e = r.string(name); !e) return e;
      const E* found = lookup(name);
      if (!found) return fail(r.error(unknown(name)));
      out = *found;
      return {};
    }
    if (c != '{') return fail(r.no_value(c));
    if (auto e = r.enter(); !e) return e;
    r.eat();
    if (r.peek() != '"') return fail(r.wrong_type("variant identifier"));
    r.eat();
    if (auto e = r.string(name); !e) return e;
    const E* found = lookup(name);
    if (!found) return fail(r.error(unknown(name)));
    if (auto e = r.colon(); !e) return e;
    if (r.peek() != 'n') return fail(r.wrong_type("unit"));
    r.eat();
    if (auto e = r.ident("ull"); !e) return e;
    r.leave();
    auto end = r.peek();
    if (end != '}') return fail(r.error(end ? "expected value" : "EOF while parsing an object"));
    r.eat();
    out = *found;
    return {};
  }

  static Result<void> read(const Value& v, E& out) {
    std::string_view name;
    const Value* payload = nullptr;
    if (const auto* s = v.if_string()) {
      name = *s;
    } else if (const auto* o = v.if_object()) {
      if (o->size() != 1) return fail(detail::invalid_value("map", "map with a single key"));
      name = o->front().first;
      payload = &o->front().second;
    } else {
      return fail(detail::invalid_type(detail::describe(v), "string or map"));
    }
    const E* found = lookup(name);
    if (!found) return fail(unknown(name));
    if (payload && !payload->is_null())
      return fail(detail::invalid_type(detail::describe(*payload), "unit"));
    out = *found;
    return {};
  }

  static std::string_view name_of(E e) {
    for (const auto& [n, v] : values)
      if (v == e) return n;
    return {};
  }
  static void write(Writer& w, E e) { w.string(name_of(e)); }
};

template <RecordType T>
struct Codec<T> {
  static constexpr auto& fields = Record<T>::fields;
  static constexpr size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;

  static std::string expected() { return "struct " + std::string(Record<T>::name); }
  static std::string expected_sequence() {
    return expected() + " with " + std::to_string(count) + " elements";
  }

  // Calls fn(index_constant, field) for each field in order until fn gives an error.
  template <class Fn>
  static Result<void> each(Fn&& fn) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      Result<void> r;
      (void)((r = fn(std::integral_constant<size_t, I>{}, std::get<I>(fields)), r.has_value()) && ...);
      return r;
    }(std::make_index_sequence<count>{});
  }

  static int index_of(std::string_view key) {
    int found = -1;
    each([&](auto i, const auto& f) -> Result<void> {
      if (f.name == key) found = static_cast<int>(i.value);
      return {};
    });
    return found;
  }

  template <class Source>
  static Result<void> read_field(Source& src, T& out, int index) {
    return each([&](auto i, const auto& f) -> Result<void> {
      if (static_cast<int>(i.value) != index) return {};
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      return Codec<M>::read(src, out.*(f.member));
    });
  }

  static std::optional<std::string_view> first_missing(const std::array<bool, count>& seen) {
    std::optional<std::string_view> missing;
    each([&](auto i, const auto& f) -> Result<void> {
      if (!seen[i.value] && f.presence == Presence::required) {
        missing = f.name;
        return fail("");
      }
      return {};
    });
    return missing;
  }

  static std::string missing_field(std::string_view k) {
    return "missing field `" + std::string(k) + "`";
  }

  // ---- from text ----

  static Result<void> read(detail::TextReader& r, T& out) {
    auto c = r.peek();
    if (c != '{' && c != '[') return fail(r.wrong_type(expected()));
    if (auto e = r.enter(); !e) return e;
    r.eat();
    auto result = c == '{' ? read_object(r, out) : read_sequence(r, out);
    r.leave();
    return result;
  }

  static Result<void> read_object(detail::TextReader& r, T& out) {
    std::array<bool, count> seen{};
    bool first = true;
    std::string key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more) return fail(more.error());
      if (!*more) break;
      int index = index_of(key);
      if (index >= 0) {
        if (seen[index]) {
          r.peek();
          return fail(r.error("duplicate field `" + key + "`"));
        }
        seen[index] = true;
        if (auto e = r.colon(); !e) return e;
        if (auto e = read_field(r, out, index); !e) return e;
      } else {
        if (auto e = r.colon(); !e) return e;
        if (auto e = r.skip(); !e) return e;
      }
    }
    if (auto e = r.end_object(); !e) return e;
    if (auto k = first_missing(seen)) return fail(r.error(missing_field(*k)));
    return {};
  }

  static Result<void> read_sequence(detail::TextReader& r, T& out) {
    bool first = true;
    bool ended = false;
    auto result = each([&](auto i, const auto& f) -> Result<void> {
      if (!ended) {
        auto more = r.next_element(first);
        if (!more) return fail(more.error());
        ended = !*more;
      }
      if (ended) {
        if (f.presence == Presence::defaulted) return {};
        if (auto e = r.end_array(); !e) return e;
        return fail(r.error(detail::invalid_length(i.value, expected_sequence())));
      }
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      return Codec<M>::read(r, out.*(f.member));
    });
    if (!result) return result;
    return r.end_array();
  }

  // ---- from a value ----

  static Result<void> read(const Value& v, T& out) {
    if (const auto* o = v.if_object()) {
      std::array<bool, count> seen{};
      for (const auto& [key, item] : *o) {
        int index = index_of(key);
        if (index < 0) continue;
        if (seen[index]) return fail("duplicate field `" + key + "`");
        seen[index] = true;
        if (auto e = read_field(item, out, index); !e) return e;
      }
      if (auto k = first_missing(seen)) return fail(missing_field(*k));
      return {};
    }
    if (const auto* a = v.if_array()) {
      auto result = each([&](auto i, const auto& f) -> Result<void> {
        if (i.value >= a->size()) {
          if (f.presence == Presence::defaulted) return {};
          return fail(detail::invalid_length(a->size(), expected_sequence()));
        }
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        return Codec<M>::read((*a)[i.value], out.*(f.member));
      });
      if (!result) return result;
      if (a->size() > count)
        return fail(detail::invalid_length(a->size(), "fewer elements in array"));
      return {};
    }
    return fail(detail::invalid_type(detail::describe(v), expected()));
  }

  // ---- writing: every field, in declaration order ----

  static void write(Writer& w, const T& v) {
    w.begin_object();
    each([&](auto, const auto& f) -> Result<void> {
      using M = std::remove_cvref_t<decltype(v.*(f.member))>;
      w.key(f.name);
      Codec<M>::write(w, v.*(f.member));
      return {};
    });
    w.end_object();
  }
};

}  // namespace tellowisp::json
