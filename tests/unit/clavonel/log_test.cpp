// The log facade: off at first and free while off; raised, it hands the records on.
#include <gtest/gtest.h>

#include "clavonel/clavonel.h"
#include "clavonel/log.h"
#include "clavonel/recording_backend.h"

namespace clavonel {
namespace {

// One captured record, holding owned copies of target and text so it stays valid after the logger
// returns.
struct Captured {
  log::Level level;
  std::string target;
  std::string text;
  friend bool operator==(const Captured&, const Captured&) = default;
};

// While alive, routes every record into records and raises the maximum level. The destructor sets
// the level back to Off and clears the logger, so later tests find logging off as
// OffAtFirstAndTextNeverBuilt expects.
class LogCapture {
 public:
  explicit LogCapture(log::Level level) {
    log::set_logger([this](const log::Record& r) {
      records.push_back({r.level, std::string(r.target), std::string(r.text)});
    });
    log::set_max_level(level);
  }
  ~LogCapture() {
    log::set_max_level(log::Level::Off);
    log::set_logger({});
  }
  std::vector<Captured> records;
};

TEST(Log, OffAtFirstAndTextNeverBuilt) {
  EXPECT_EQ(log::max_level(), log::Level::Off);
  bool built = false;
  // The text comes from a callable, so at Off it is never invoked and a disabled log builds no
  // string.
  log::error("clavonel", [&] {
    built = true;
    return std::string("x");
  });
  EXPECT_FALSE(built);
}

TEST(Log, LevelsBelowTheMaximumOnly) {
  // With the maximum at Warn, error and warn pass while debug and trace are filtered out.
  LogCapture capture(log::Level::Warn);
  log::error("t", [] { return std::string("e"); });
  log::warn("t", [] { return std::string("w"); });
  log::debug("t", [] { return std::string("d"); });
  log::trace("t", [] { return std::string("r"); });
  EXPECT_EQ(capture.records,
            (std::vector<Captured>{{log::Level::Error, "t", "e"}, {log::Level::Warn, "t", "w"}}));
}

// Each call logs its arguments wrapped in ANSI colour escapes, followed by the held-list change it
// made. A Click changes nothing, so none is logged after the Unicode line.
TEST(Log, KeyboardRecords) {
  LogCapture capture(log::Level::Debug);
  auto journal = std::make_shared<testing::Journal>();
  {
    auto keyboard = Clavonel::with_backend(std::make_unique<testing::RecordingBackend>(journal),
                                           KeyboardSettings::defaults());
    ASSERT_TRUE(keyboard.key(Key::Control, KeyDirection::Press));
    ASSERT_TRUE(keyboard.raw(29, KeyDirection::Release));
    ASSERT_TRUE(keyboard.key(Key::Unicode(U'a'), KeyDirection::Click));
    // Set inside the scope so the failure hits the destructor's release of Control. That logs an
    // error, yet the final line still reports that all held keys were released.
    journal->fail_next = KeyInputError{KeyInputError::Kind::Simulation, "x"};
  }
  const std::string target = "clavonel::platform::test_impl";
  const std::vector<Captured> expected = {
      {log::Level::Debug, "clavonel", "using default settings"},
      {log::Level::Debug, target, "\x1b[93mkey(key: Control, direction: Press)\x1b[0m"},
      {log::Level::Debug, target, "added the key Control to the held keys"},
      {log::Level::Debug, target, "\x1b[93mraw(scan: 29, direction: Release)\x1b[0m"},
      {log::Level::Debug, target, "removed the key 29 from the held keys"},
      {log::Level::Debug, target, "\x1b[93mkey(key: Unicode('a'), direction: Click)\x1b[0m"},
      {log::Level::Debug, target, "\x1b[93mkey(key: Control, direction: Release)\x1b[0m"},
      {log::Level::Error, target, "unable to release Control"},
      {log::Level::Debug, target, "released all held keys"},
  };
  EXPECT_EQ(capture.records, expected);
}

}  // namespace
}  // namespace clavonel
