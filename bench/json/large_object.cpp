// Reading one large object: the time the strict reader takes for objects of 200,000 distinct
// keys (the size of a large speech reply or manifest gone wrong), as a value tree and as a record
// whose reader skips every unknown key.
#include <chrono>
#include <cstdio>
#include <string>

#include "json/reader.h"
#include "records/dictionary.h"

namespace {

std::string object_text(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + ",\"words\":[],\"corrections\":[]}";
}

template <class Fn>
double seconds(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  for (int keys : {1'000, 20'000, 200'000}) {
    const std::string text = object_text(keys);
    bool ok = true;
    const double tree = seconds([&] { ok = tellowisp::json::parse(text).has_value() && ok; });
    const double record = seconds(
        [&] { ok = tellowisp::json::from_text<tellowisp::Dictionary>(text).has_value() && ok; });
    std::printf("%7d keys (%.1f MB): value tree %.3f s, record %.3f s%s\n", keys,
                static_cast<double>(text.size()) / 1e6, tree, record, ok ? "" : " (refused!)");
  }
}
