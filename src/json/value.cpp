/*
 * Implements the out-of-line parts of Number and Value: conversion to double, equality, and the
 * object and array builders that turn a null value into a container on first use.
 */
#include "json/value.h"

namespace tellowisp::json {

double Number::as_double() const {
  switch (kind_) {
    case Kind::unsigned_integer: return static_cast<double>(u_);
    case Kind::negative_integer: return static_cast<double>(i_);
    case Kind::floating: return d_;
  }
  return 0;
}

// Numbers of different kinds never compare equal, so 1 and 1.0 differ; only the field of the
// shared kind is compared.
bool operator==(const Number& a, const Number& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Number::Kind::unsigned_integer: return a.u_ == b.u_;
    case Number::Kind::negative_integer: return a.i_ == b.i_;
    case Number::Kind::floating: return a.d_ == b.d_;
  }
  return false;
}

Value Value::object(std::initializer_list<Member> members) {
  Value v = object();
  for (const auto& [k, e] : members) v.set(k, e);
  return v;
}

const Value* Value::find(std::string_view key) const {
  if (const auto* o = if_object())
    for (const auto& [k, v] : *o)
      if (k == key) return &v;
  return nullptr;
}

Value& Value::set(std::string key, Value value) {
  // A value of any other non-object kind makes the std::get below throw std::bad_variant_access.
  if (is_null()) data_ = Object{};
  auto& o = std::get<Object>(data_);
  // The linear scan keeps a repeated key at the place where it first appeared.
  for (auto& [k, v] : o)
    if (k == key) {
      v = std::move(value);
      return *this;
    }
  o.emplace_back(std::move(key), std::move(value));
  return *this;
}

Value& Value::push_back(Value value) {
  if (is_null()) data_ = Array{};
  std::get<Array>(data_).push_back(std::move(value));
  return *this;
}

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

}  // namespace tellowisp::json
