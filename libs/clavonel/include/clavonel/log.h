#pragma once

// The library's diagnostics: a tiny logging facade. Every record has a level and a target; the
// level test comes first and the text is built only when the level is enabled, so with the
// maximum level off (its initial value) a record costs one relaxed atomic load.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace clavonel::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string_view target;
  std::string_view text;
};

// Receives every enabled record; none is installed at first, and then records go nowhere.
using Logger = std::function<void(const Record&)>;

void set_max_level(Level level);
Level max_level();
// Replaces the logger (an empty function removes it). Not synchronised with logging threads:
// install it before the library is used.
void set_logger(Logger logger);

namespace detail {
extern std::atomic<int> max_level;
void write(Level level, std::string_view target, const std::string& text);
}  // namespace detail

inline bool enabled(Level level) {
  return static_cast<int>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

// `make_text` is called only when the level is enabled.
template <typename MakeText>
inline void record(Level level, std::string_view target, MakeText&& make_text) {
  if (enabled(level)) [[unlikely]]
    detail::write(level, target, std::forward<MakeText>(make_text)());
}

template <typename MakeText>
inline void error(std::string_view target, MakeText&& make_text) {
  record(Level::Error, target, std::forward<MakeText>(make_text));
}
template <typename MakeText>
inline void warn(std::string_view target, MakeText&& make_text) {
  record(Level::Warn, target, std::forward<MakeText>(make_text));
}
template <typename MakeText>
inline void debug(std::string_view target, MakeText&& make_text) {
  record(Level::Debug, target, std::forward<MakeText>(make_text));
}
template <typename MakeText>
inline void trace(std::string_view target, MakeText&& make_text) {
  record(Level::Trace, target, std::forward<MakeText>(make_text));
}

// Targets of the library's records.
inline constexpr std::string_view kTarget = "clavonel";
inline constexpr std::string_view kKeycodesTarget = "clavonel::keycodes";

// The escape sequences around a few debug records (a bright yellow foreground on terminals).
inline std::string highlighted(std::string_view text) {
  std::string out = "\x1b[93m";
  out += text;
  out += "\x1b[0m";
  return out;
}

}  // namespace clavonel::log
