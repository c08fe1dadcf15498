#include "shell/bridge_message.h"

#include <cstdint>

#include "json/reader.h"
#include "json/writer.h"

namespace tellowisp::shell {

namespace {

constexpr std::uint64_t kExactIntegers =
    9007199254740992ull;  // 2^53: doubles hold each integer up to here

// The engine orders such keys numerically ahead of the others.
bool array_index(std::string_view key) {
  if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return false;
  std::uint64_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n < 4294967295ull;
}

// True when the engine's JSON.stringify of this value, read by the engine, is our compact
// writer's text of it.
bool written_alike(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::number: {
      const json::Number& n = *value.if_number();
      if (n.kind() == json::Number::Kind::unsigned_integer)
        return n.as_unsigned() <= kExactIntegers;
      if (n.kind() == json::Number::Kind::negative_integer)
        return n.as_negative() >= -static_cast<std::int64_t>(kExactIntegers);
      return false;  // a fraction or an exponent: the two ways write doubles differently
    }
    case json::Value::Kind::array:
      for (const json::Value& element : *value.if_array())
        if (!written_alike(element)) return false;
      return true;
    case json::Value::Kind::object:
      for (const auto& [key, member] : *value.if_object())
        if (array_index(key) || !written_alike(member)) return false;
      return true;
    default:
      return true;
  }
}

}  // namespace

std::optional<BridgeMessage> read_bridge_message(std::string_view text) {
  Result<json::Value> parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* command = parsed->find("cmd");
  if (!command || !command->is_string()) return std::nullopt;
  const json::Value* args = parsed->find("args");
  if (!args || args->is_null()) return BridgeMessage{*command->if_string(), "{}"};
  if (!args->is_object() || !written_alike(*args)) return std::nullopt;
  // Written at once into room of the message's size: the large message is not grown piece by
  // piece, fresh memory being dear to touch.
  json::Writer writer(json::Layout::compact);
  writer.reserve(text.size());
  writer.value(*args);
  return BridgeMessage{*command->if_string(), writer.take()};
}

}  // namespace tellowisp::shell
