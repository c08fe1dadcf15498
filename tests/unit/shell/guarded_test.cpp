/*
 * Checks run_guarded against a table. An empty or null body returns true and prints nothing. A
 * throwing body returns false and prints one line with the task name and the exception's what(),
 * or "unknown exception" for a thrown int.
 */
#include "shell/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tellowisp::shell {
namespace {

TEST(Guarded, ABodyThatThrowsIsLoggedAndReportedNotPropagated) {
  struct Case {
    std::function<void()> body;
    bool ok;
    std::string line;
  };
  const Case cases[] = {
      {[] {}, true, ""},
      {nullptr, true, ""},
      {[] { throw std::out_of_range("stol"); }, false, "[task] failed: stol\n"},
      {[] { throw 42; }, false, "[task] failed: unknown exception\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const bool ok = run_guarded("task", c.body);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(ok, c.ok);
  }
}

}  // namespace
}  // namespace tellowisp::shell
