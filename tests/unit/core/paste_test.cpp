/*
 * Tests paste_text and paste_keystrokes against fake keyboards: a recording backend whose journal
 * lists every submission, a backend that blocks its first key call, and one that stamps the time
 * of each key call. paste_text puts the text on the FakeApp's clipboard and then types the
 * shortcut through a keyboard built by the given factory. paste_keystrokes does only the typing,
 * so it is driven directly for keyboard failures and held modifiers. Journals and counters are
 * held through shared pointers, so the test can still read them once the keyboard that used them
 * is gone.
 */
#include "core/paste.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "clavonel/recording_backend.h"
#include "fake_shell/fake_shell.h"

namespace tellowisp {
namespace {

using namespace std::chrono_literals;
using clavonel::Key;
using clavonel::testing::Journal;
using clavonel::testing::KeyEvent;
using clavonel::testing::RecordingBackend;
using clavonel::testing::Stroke;

// Each call builds a fresh keyboard over a RecordingBackend, and all of them append to the same
// journal, which the test keeps so it can read the submissions after the paste has returned.
KeyboardFactory recording_keyboard(std::shared_ptr<Journal> journal) {
  return [journal]() -> std::expected<clavonel::Clavonel, clavonel::KeyboardCreateError> {
    return clavonel::Clavonel::with_backend(std::make_unique<RecordingBackend>(journal),
                                            clavonel::KeyboardSettings{});
  };
}

// A backend whose first key call blocks until released, as an input queue that never answers.
class StuckBackend final : public clavonel::Backend {
 public:
  // The promise stays with the test, and setting its value releases the first key call, which
  // waits on a shared future taken from it here.
  explicit StuckBackend(std::shared_ptr<std::atomic<int>> calls,
                        std::shared_ptr<std::promise<void>> go)
      : calls_(std::move(calls)), go_(go->get_future().share()) {}
  std::string_view log_target() const override { return "test"; }
  clavonel::InputResult key(const Key&, clavonel::KeyDirection, std::uintptr_t) override {
    // fetch_add returns the count from before this call, so only the very first key call waits.
    // Later calls, such as the release made when the keyboard is dropped, return at once and are
    // still counted.
    if (calls_->fetch_add(1) == 0) go_.wait();
    return {};
  }
  clavonel::InputResult raw(std::uint16_t, clavonel::KeyDirection, std::uintptr_t) override {
    return {};
  }

 private:
  std::shared_ptr<std::atomic<int>> calls_;
  std::shared_future<void> go_;
};

// Short timings, so each test finishes quickly, including the one whose keyboard never answers.
constexpr PasteTimings kQuick{std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                              std::chrono::milliseconds(300)};

TEST(Paste, WritesTheClipboardThenTypesControlV) {
  fake::FakeApp app;
  auto journal = std::make_shared<Journal>();
  // The non-ASCII text must reach the clipboard unchanged, since the next check compares it as it
  // was given.
  ASSERT_TRUE(paste_text(app, "Bonjour à tous", recording_keyboard(journal), kQuick));
  EXPECT_EQ(app.fake_clipboard().text(), "Bonjour à tous");
  // There are exactly three submissions: Control's press alone, the other key's press and release
  // together in one, then Control's release alone.
  ASSERT_EQ(journal->submissions.size(), 3u);
  EXPECT_EQ(journal->submissions[0],
            (clavonel::testing::Submission{{Key::Control, Stroke::Down, 100}}));
  EXPECT_EQ(journal->submissions[1],
            (clavonel::testing::Submission{{Key::Other(0x56), Stroke::Down, 100},
                                           {Key::Other(0x56), Stroke::Up, 100}}));
  EXPECT_EQ(journal->submissions[2],
            (clavonel::testing::Submission{{Key::Control, Stroke::Up, 100}}));
}

// A backend that notes when each key call comes.
class TimedBackend final : public clavonel::Backend {
 public:
  explicit TimedBackend(std::shared_ptr<std::vector<std::chrono::steady_clock::time_point>> at)
      : at_(std::move(at)) {}
  std::string_view log_target() const override { return "test"; }
  clavonel::InputResult key(const Key&, clavonel::KeyDirection, std::uintptr_t) override {
    at_->push_back(std::chrono::steady_clock::now());
    return {};
  }
  clavonel::InputResult raw(std::uint16_t, clavonel::KeyDirection, std::uintptr_t) override {
    return {};
  }

 private:
  std::shared_ptr<std::vector<std::chrono::steady_clock::time_point>> at_;
};

TEST(Paste, TheKeystrokesWaitForTheClipboardToSettle) {
  fake::FakeApp app;
  auto keys = std::make_shared<std::vector<std::chrono::steady_clock::time_point>>();
  // Captured by reference, so the factory can record when paste_text asked for the keyboard.
  std::chrono::steady_clock::time_point made{};
  KeyboardFactory timed =
      [&]() -> std::expected<clavonel::Clavonel, clavonel::KeyboardCreateError> {
    made = std::chrono::steady_clock::now();
    return clavonel::Clavonel::with_backend(std::make_unique<TimedBackend>(keys),
                                            clavonel::KeyboardSettings{});
  };
  const auto started = std::chrono::steady_clock::now();
  // A 150 ms settle wait against a 5 s limit gives the timing check below room, and the paste
  // still succeeds.
  ASSERT_TRUE(paste_text(app, "texte", timed, {150ms, 1ms, 5s}));
  ASSERT_EQ(keys->size(), 3u);
  EXPECT_GE(keys->front() - started, 150ms);  // however early the keyboard was ready
  // The keyboard only has to exist before the first key. Nothing requires it to be built after the
  // settle wait.
  EXPECT_LE(made, keys->front());
}

TEST(Paste, EmptyTextTouchesNothing) {
  fake::FakeApp app;
  ASSERT_TRUE(app.fake_clipboard().write_text("avant"));
  auto journal = std::make_shared<Journal>();
  // Empty text still counts as success, and both the earlier clipboard content and the journal
  // stay untouched.
  ASSERT_TRUE(paste_text(app, "", recording_keyboard(journal), kQuick));
  EXPECT_EQ(app.fake_clipboard().text(), "avant");
  EXPECT_TRUE(journal->submissions.empty());
}

TEST(Paste, ClipboardFailureIsReturnedWithoutKeystrokes) {
  fake::FakeApp app;
  app.fake_clipboard().fail_writes("no clipboard owner");
  auto journal = std::make_shared<Journal>();
  auto r = paste_text(app, "texte", recording_keyboard(journal), kQuick);
  ASSERT_FALSE(r);
  // The clipboard's own failure text is the whole error, with no step name in front of it.
  EXPECT_EQ(r.error(), "no clipboard owner");
  EXPECT_TRUE(journal->submissions.empty());
}

TEST(Paste, FailedClickNamesTheStepAndControlIsReleasedByTheDrop) {
  fake::FakeApp app;
  auto journal = std::make_shared<Journal>();
  KeyboardFactory failing_click =
      [journal]() -> std::expected<clavonel::Clavonel, clavonel::KeyboardCreateError> {
    return clavonel::Clavonel::with_backend(std::make_unique<RecordingBackend>(journal),
                                            clavonel::KeyboardSettings{});
  };
  // Fail the second submission (the V click): arm the failure once Control went down.
  auto r = paste_keystrokes(
      [&]() {
        auto k = failing_click();
        return k;
      },
      std::chrono::milliseconds(0),
      [&] {
        // This hook is called during the paste. Once the journal holds only Control's press,
        // arming fail_next makes the backend refuse the next submission, which is the click.
        if (journal->submissions.size() == 1)
          journal->fail_next =
              clavonel::KeyInputError{clavonel::KeyInputError::Kind::Simulation, "refused"};
        return false;
      });
  ASSERT_FALSE(r);
  // rfind from position 0 can only match at the start, so this checks that the error begins with
  // the failing step's name.
  EXPECT_EQ(r.error().rfind("click V: ", 0), 0u) << r.error();
  // The refused click is not journalled. The second entry is Control's release, made when the
  // keyboard is dropped after the failure.
  ASSERT_EQ(journal->submissions.size(), 2u);
  EXPECT_EQ(journal->submissions.back(),
            (clavonel::testing::Submission{{Key::Control, Stroke::Up, 100}}));
}

// The user's hand may still be on the shortcut when the text is ready. The modifiers are waited
// for; those still down at the end of the wait are let go in the queue before Control goes down,
// and none is pressed again; where one stays down, nothing is typed and the paste fails.
TEST(Paste, HeldModifiersAreWaitedForThenLetGoBeforeTheStroke) {
  using clavonel::testing::Modifier;
  using clavonel::testing::Submission;
  const Submission control_down{{Key::Control, Stroke::Down, 100}};
  const Submission v_click{{Key::Other(0x56), Stroke::Down, 100},
                           {Key::Other(0x56), Stroke::Up, 100}};
  const Submission control_up{{Key::Control, Stroke::Up, 100}};
  const Submission lift_alt{{Modifier{64}, Stroke::Up, 100}};
  const Submission lift_shift{{Modifier{50}, Stroke::Up, 100}};
  struct Case {
    const char* name;
    int let_go_after;  // looks at the modifiers; negative: held on
    bool stick;
    std::chrono::milliseconds wait;
    std::vector<Submission> sent;
    const char* failure;  // nullptr: pasted
  };
  // In the first case the journal lets both modifiers go on its third look, well inside the 10 s
  // wait, so no lift is sent. In the other two cases they are still down when 30 ms run out, so
  // one lift per modifier goes out in modifiers_down's order. With stick set they stay down, and
  // the paste stops before Control is pressed.
  const Case cases[] = {
      {"let go during the wait", 3, false, 10s, {control_down, v_click, control_up}, nullptr},
      {"held past the wait",
       -1,
       false,
       30ms,
       {lift_alt, lift_shift, control_down, v_click, control_up},
       nullptr},
      {"kept down by the queue",
       -1,
       true,
       30ms,
       {lift_alt, lift_shift},
       "release modifiers: simulating input failed: (a modifier held elsewhere stays down: 64, "
       "50)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto journal = std::make_shared<Journal>();
    journal->modifiers_down = {64, 50};  // Alt and Shift
    journal->modifiers_let_go_after = c.let_go_after;
    journal->modifiers_stick = c.stick;
    // There is no settle wait, and the two middle arguments are left empty; c.wait is how long the
    // modifiers are waited for.
    auto r = paste_keystrokes(recording_keyboard(journal), 0ms, {}, {}, c.wait);
    if (c.failure) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.failure);
    } else {
      EXPECT_TRUE(r) << r.error();
      // A successful paste leaves no modifier recorded as down, whether the user let go or the
      // lifts did it.
      EXPECT_TRUE(journal->modifiers_down.empty());
    }
    EXPECT_EQ(journal->submissions, c.sent);
  }
}

TEST(Paste, KeyboardCreationFailureIsNamed) {
  auto r = paste_keystrokes(
      []() -> std::expected<clavonel::Clavonel, clavonel::KeyboardCreateError> {
        return std::unexpected(clavonel::KeyboardCreateError{
            clavonel::KeyboardCreateError::Kind::NoEmptyKeycodes, {}});
      },
      std::chrono::milliseconds(0));
  ASSERT_FALSE(r);
  // A failure to create the keyboard is reported with the keyboard constructor's name as its
  // prefix.
  EXPECT_EQ(r.error().rfind("Clavonel::new: ", 0), 0u) << r.error();
}

TEST(Paste, GivesUpAfterTheLimitAndTheLateWorkerTypesNothingMore) {
  fake::FakeApp app;
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto go = std::make_shared<std::promise<void>>();
  KeyboardFactory stuck =
      [calls, go]() -> std::expected<clavonel::Clavonel, clavonel::KeyboardCreateError> {
    return clavonel::Clavonel::with_backend(std::make_unique<StuckBackend>(calls, go),
                                            clavonel::KeyboardSettings{});
  };
  // The paste gives up while the first key call is still blocked. The text stays on the clipboard,
  // and the error asks the user to paste by hand.
  auto r = paste_text(app, "gardé", stuck, kQuick);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "délai d'injection dépassé (collez avec Ctrl+V)");
  EXPECT_EQ(app.fake_clipboard().text(), "gardé");
  go->set_value();  // the input queue answers at last
  // This gives the unblocked worker time to finish, so any key it still sent would show up in the
  // count below.
  std::this_thread::sleep_for(100ms);
  // Only the drop's release of Control followed the stuck press: no V reached the queue.
  EXPECT_EQ(calls->load(), 2);
}

TEST(Paste, PastesTakeTurns) {
  fake::FakeApp app;
  auto journal = std::make_shared<Journal>();
  std::atomic<int> inside{0}, overlap{0};
  KeyboardFactory watched =
      [&]() -> std::expected<clavonel::Clavonel, clavonel::KeyboardCreateError> {
    // inside counts the factories running at once. A second entrant sets overlap, and the 30 ms
    // sleep widens the window in which two pastes could meet.
    if (inside.fetch_add(1) > 0) overlap = 1;
    std::this_thread::sleep_for(30ms);
    inside.fetch_sub(1);
    return clavonel::Clavonel::with_backend(std::make_unique<RecordingBackend>(journal),
                                            clavonel::KeyboardSettings{});
  };
  auto a = std::async(std::launch::async, [&] { return paste_text(app, "un", watched, kQuick); });
  auto b = std::async(std::launch::async, [&] { return paste_text(app, "deux", watched, kQuick); });
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(overlap.load(), 0);
  // Three submissions for each of the two pastes, so neither paste was cut short.
  EXPECT_EQ(journal->submissions.size(), 6u);
}

TEST(Paste, DefaultLimitsAreTheDocumentedOnes) {
  PasteTimings t;
  EXPECT_EQ(t.clipboard_settle, 180ms);
  EXPECT_EQ(t.keystroke_gap, 20ms);
  EXPECT_EQ(t.keystroke_limit, 25s);
}

}  // namespace
}  // namespace tellowisp
