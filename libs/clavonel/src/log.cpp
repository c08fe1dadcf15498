#include "clavonel/log.h"

namespace clavonel::log {

namespace detail {
std::atomic<int> max_level{static_cast<int>(Level::Off)};
}  // namespace detail

namespace {
Logger& current_logger() {
  static Logger logger;
  return logger;
}
}  // namespace

void set_max_level(Level level) {
  detail::max_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level max_level() {
  return static_cast<Level>(detail::max_level.load(std::memory_order_relaxed));
}

void set_logger(Logger logger) {
  current_logger() = std::move(logger);
}

void detail::write(Level level, std::string_view target, const std::string& text) {
  if (const Logger& logger = current_logger()) logger(Record{level, target, text});
}

}  // namespace clavonel::log
