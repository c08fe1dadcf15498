/*
 * Runs a body and catches anything it throws, printing one line on standard error instead.
 * current_exception_text rethrows the exception in flight, so one set of catch clauses can read
 * its text.
 */
#include "shell/guarded.h"

#include <cstdio>
#include <exception>
#include <string>

namespace tellowisp::shell {

std::string_view current_exception_text() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool run_guarded(std::string_view what, const std::function<void()>& body) noexcept {
  try {
    if (body) body();
    return true;
  } catch (...) {
    const std::string_view text = current_exception_text();
    // The "%.*s" format takes a length because a string_view need not end in a null byte.
    std::fprintf(stderr, "[%.*s] failed: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    return false;
  }
}

}  // namespace tellowisp::shell
