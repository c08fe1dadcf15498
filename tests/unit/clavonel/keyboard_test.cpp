// The keyboard object's bookkeeping, driven against the recording backend.
#include <gtest/gtest.h>

#include "clavonel/clavonel.h"
#include "clavonel/recording_backend.h"

namespace clavonel {
namespace {

using testing::Journal;
using testing::KeyEvent;
using testing::RecordingBackend;
using testing::Stroke;
using testing::Submission;

// Fixture that owns a Clavonel wired to a RecordingBackend. The journal is shared with the
// backend, so it outlives the Clavonel and still shows what the destructor sent.
struct Keyboard {
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  // Held in an optional so drop() can destroy the Clavonel mid-test and trigger its
  // release-on-drop behaviour at a chosen moment.
  std::optional<Clavonel> object;

  explicit Keyboard(KeyboardSettings settings = KeyboardSettings{}) {
    object.emplace(Clavonel::with_backend(std::make_unique<RecordingBackend>(journal), settings));
  }
  Clavonel& operator*() { return *object; }
  Clavonel* operator->() { return &*object; }
  void drop() { object.reset(); }
  // Each Submission is one batch handed to the backend. A Click appears as a single batch holding
  // a Down and an Up.
  const std::vector<Submission>& sent() const { return journal->submissions; }
};

// 100 is the extra_info reported by a keyboard built without its own value (DefaultSettings checks
// this), so these helpers match events from such keyboards.
KeyEvent down(Key key) {
  return {key, Stroke::Down, 100};
}
KeyEvent up(Key key) {
  return {key, Stroke::Up, 100};
}

// defaults() leaves extra_info unset, and the object then reports 100. An explicit value is both
// reported and stamped on every event sent.
TEST(Keyboard, DefaultSettings) {
  const KeyboardSettings settings = KeyboardSettings::defaults();
  EXPECT_FALSE(settings.extra_info.has_value());
  EXPECT_TRUE(settings.release_held_on_drop);

  Keyboard keyboard(settings);
  EXPECT_EQ(keyboard->extra_info(), 100u);
  EXPECT_TRUE(keyboard->release_held_on_drop());
  EXPECT_TRUE(keyboard->held_keys().empty());
  EXPECT_TRUE(keyboard->held_raw_codes().empty());

  Keyboard own({.extra_info = 7, .release_held_on_drop = false});
  EXPECT_EQ(own->extra_info(), 7u);
  ASSERT_TRUE(own->key(Key::A, KeyDirection::Click));
  // sent()[0][0] is the first event of the first submission, here the Down of the click.
  EXPECT_EQ(own.sent()[0][0].extra_info, 7u);
}

// Press and Release each produce a one-event submission and Click a two-event one. A balanced
// press and release leaves the held list empty, so the destructor adds no submissions.
TEST(Keyboard, ControlVPasteLeavesNothingHeld) {
  Keyboard keyboard;
  ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Press));
  ASSERT_TRUE(keyboard->key(Key::Other(0x56), KeyDirection::Click));
  ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Release));
  EXPECT_TRUE(keyboard->held_keys().empty());

  const std::vector<Submission> expected = {
      {down(Key::Control)},
      {down(Key::Other(0x56)), up(Key::Other(0x56))},
      {up(Key::Control)},
  };
  EXPECT_EQ(keyboard.sent(), expected);
  keyboard.drop();
  EXPECT_EQ(keyboard.sent(), expected) << "the drop had nothing to release";
}

// Three submissions come from the presses and three from the drop. Releases follow press order
// (Control before Shift), and raw scan codes, kept in their own list, come after the named keys.
TEST(Keyboard, DropReleasesHeldKeysInPressOrder) {
  Keyboard keyboard;
  ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Press));
  ASSERT_TRUE(keyboard->key(Key::Shift, KeyDirection::Press));
  ASSERT_TRUE(keyboard->raw(0x1D, KeyDirection::Press));
  EXPECT_EQ(keyboard->held_keys(), (std::vector<Key>{Key::Control, Key::Shift}));
  EXPECT_EQ(keyboard->held_raw_codes(), (std::vector<std::uint16_t>{0x1D}));
  keyboard.drop();

  ASSERT_EQ(keyboard.sent().size(), 6u);
  EXPECT_EQ(keyboard.sent()[3], (Submission{up(Key::Control)}));
  EXPECT_EQ(keyboard.sent()[4], (Submission{up(Key::Shift)}));
  // A raw release carries the scan code in place of a Key in the event.
  EXPECT_EQ(keyboard.sent()[5], (Submission{{std::uint16_t{0x1D}, Stroke::Up, 100}}));
}

// With release_held_on_drop false the destructor sends nothing, so the backend is left with
// Control down.
TEST(Keyboard, DropKeepsKeysHeldWhenAskedTo) {
  Keyboard keyboard({.extra_info = std::nullopt, .release_held_on_drop = false});
  ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Press));
  keyboard.drop();
  EXPECT_EQ(keyboard.sent(), (std::vector<Submission>{{down(Key::Control)}}));
}

// Each press appends an entry, even for a key already held, but one release removes every entry of
// that key. A later drop therefore sends nothing, for three submissions in all.
TEST(Keyboard, DoublePressThenOneReleaseDropsBothEntries) {
  Keyboard keyboard;
  ASSERT_TRUE(keyboard->key(Key::Shift, KeyDirection::Press));
  ASSERT_TRUE(keyboard->key(Key::Shift, KeyDirection::Press));
  EXPECT_EQ(keyboard->held_keys(), (std::vector<Key>{Key::Shift, Key::Shift}));
  ASSERT_TRUE(keyboard->key(Key::Shift, KeyDirection::Release));
  EXPECT_TRUE(keyboard->held_keys().empty());
  EXPECT_EQ(keyboard.sent().back(), (Submission{up(Key::Shift)}));
  keyboard.drop();
  EXPECT_EQ(keyboard.sent().size(), 3u);
}

// With no explicit release, the drop sends one key-up per held entry: two Shift presses give two
// key-ups, four submissions in all.
TEST(Keyboard, DoublePressReleasedByDropSendsTwoKeyUps) {
  Keyboard keyboard;
  ASSERT_TRUE(keyboard->key(Key::Shift, KeyDirection::Press));
  ASSERT_TRUE(keyboard->key(Key::Shift, KeyDirection::Press));
  keyboard.drop();
  ASSERT_EQ(keyboard.sent().size(), 4u);
  EXPECT_EQ(keyboard.sent()[2], (Submission{up(Key::Shift)}));
  EXPECT_EQ(keyboard.sent()[3], (Submission{up(Key::Shift)}));
}

// A release reaches the backend even when the key was not held, and the held list simply stays
// empty.
TEST(Keyboard, ReleasingAKeyNeverPressedSendsAKeyUp) {
  Keyboard keyboard;
  ASSERT_TRUE(keyboard->key(Key::Alt, KeyDirection::Release));
  EXPECT_EQ(keyboard.sent(), (std::vector<Submission>{{up(Key::Alt)}}));
  EXPECT_TRUE(keyboard->held_keys().empty());
}

// The held list matches by full Key equality. Releasing V or Other(0x57) leaves Other(0x56) held;
// only releasing Other(0x56) itself removes it.
TEST(Keyboard, OtherCodeAndNamedKeyAreDifferentKeys) {
  Keyboard keyboard;
  ASSERT_TRUE(keyboard->key(Key::Other(0x56), KeyDirection::Press));
  ASSERT_TRUE(keyboard->key(Key::V, KeyDirection::Release));
  EXPECT_EQ(keyboard->held_keys(), (std::vector<Key>{Key::Other(0x56)}));
  ASSERT_TRUE(keyboard->key(Key::Other(0x57), KeyDirection::Release));
  EXPECT_EQ(keyboard->held_keys(), (std::vector<Key>{Key::Other(0x56)}));
  ASSERT_TRUE(keyboard->key(Key::Other(0x56), KeyDirection::Release));
  EXPECT_TRUE(keyboard->held_keys().empty());
}

// Click sends a down and an up but neither adds to nor removes from the held list, so a key
// pressed earlier stays held.
TEST(Keyboard, ClickLeavesTheHeldListAlone) {
  Keyboard keyboard;
  ASSERT_TRUE(keyboard->key(Key::Unicode(U'é'), KeyDirection::Press));
  ASSERT_TRUE(keyboard->key(Key::Unicode(U'é'), KeyDirection::Click));
  EXPECT_EQ(keyboard->held_keys(), (std::vector<Key>{Key::Unicode(U'é')}));
}

// fail_next makes the backend's next submission fail with the given error. Every case below must
// leave both held lists exactly as the two setup presses made them.
TEST(Keyboard, FailedOperationsLeaveTheListsUnchanged) {
  Keyboard keyboard;
  ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Press));
  ASSERT_TRUE(keyboard->raw(42, KeyDirection::Press));

  const KeyInputError blocked{KeyInputError::Kind::Simulation,
                              "not all input events were sent. they may have been blocked by UIPI"};
  struct Case {
    const char* name;
    std::function<InputResult(Clavonel&)> call;
  };
  const Case cases[] = {
      {"press", [](Clavonel& k) { return k.key(Key::Shift, KeyDirection::Press); }},
      {"release", [](Clavonel& k) { return k.key(Key::Control, KeyDirection::Release); }},
      {"raw press", [](Clavonel& k) { return k.raw(43, KeyDirection::Press); }},
      {"raw release", [](Clavonel& k) { return k.raw(42, KeyDirection::Release); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before each case so that every call in the table meets a failure.
    keyboard.journal->fail_next = blocked;
    const InputResult result = c.call(*keyboard);
    ASSERT_FALSE(result);
    // message() wraps the Simulation error's detail as "simulating input failed: (...)".
    EXPECT_EQ(result.error().message(),
              "simulating input failed: (not all input events were sent. they may have been "
              "blocked by UIPI)");
    EXPECT_EQ(keyboard->held_keys(), (std::vector<Key>{Key::Control}));
    EXPECT_EQ(keyboard->held_raw_codes(), (std::vector<std::uint16_t>{42}));
  }
  // Only the two setup presses are in the journal; the four failed submissions were not recorded.
  EXPECT_EQ(keyboard.sent().size(), 2u);
}

// A failed release does not stop the drop. Control's key-up fails and is not recorded, while Alt's
// key-up still goes out as the third submission.
TEST(Keyboard, DropGoesOnAfterAFailedRelease) {
  Keyboard keyboard;
  ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Press));
  ASSERT_TRUE(keyboard->key(Key::Alt, KeyDirection::Press));
  keyboard.journal->fail_next = KeyInputError{KeyInputError::Kind::Simulation, "no"};
  keyboard.drop();
  // Control's release failed; Alt's still went out.
  ASSERT_EQ(keyboard.sent().size(), 3u);
  EXPECT_EQ(keyboard.sent()[2], (Submission{up(Key::Alt)}));
}

// A move hands the held list to the new object. Destroying the moved-from object sends nothing;
// Control's key-up comes only when the moved-to object is destroyed.
TEST(Keyboard, MovedFromObjectReleasesNothing) {
  Keyboard keyboard;
  ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Press));
  std::optional<Clavonel> moved(std::move(*keyboard));
  keyboard.drop();
  EXPECT_EQ(keyboard.sent().size(), 1u);
  EXPECT_EQ(moved->held_keys(), (std::vector<Key>{Key::Control}));
  moved.reset();
  EXPECT_EQ(keyboard.sent().back(), (Submission{up(Key::Control)}));
}

// Modifiers that someone else holds (the user's hand on a shortcut) go up in the queue, once
// each; they are not taken as the object's own keys, so nothing presses them again, not even the
// drop. A queue that keeps one down is a failure.
TEST(Keyboard, ReleaseModifiersLetsOtherHandsKeysGo) {
  // Modifier{n} events are releases of codes placed in the backend's modifiers_down, not keys of
  // the object's own.
  const KeyEvent lift37{testing::Modifier{37}, Stroke::Up, 100};
  const KeyEvent lift64{testing::Modifier{64}, Stroke::Up, 100};
  struct Case {
    const char* name;
    std::vector<std::uint16_t> down;
    bool stick;
    std::vector<Submission> sent;
    const char* failure;  // nullptr: success
  };
  // Each case gives the codes reported down, whether they stick after release, and the expected
  // submissions through to the drop. That is one key-up per code and nothing from the drop itself.
  const Case cases[] = {
      {"nothing held", {}, false, {}, nullptr},
      {"Control and Alt held", {37, 64}, false, {{lift37}, {lift64}}, nullptr},
      {"a key the queue keeps down",
       {37, 64},
       true,
       {{lift37}, {lift64}},
       "simulating input failed: (a modifier held elsewhere stays down: 37, 64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keyboard keyboard;
    // modifiers_down seeds what the backend reports as held elsewhere. modifiers_stick keeps those
    // codes reported down after their key-ups, which turns success into an error naming the stuck
    // codes.
    keyboard.journal->modifiers_down = c.down;
    keyboard.journal->modifiers_stick = c.stick;
    const InputResult result = keyboard->release_modifiers();
    if (c.failure) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.failure);
    } else {
      EXPECT_TRUE(result) << result.error().message();
      // After success the backend reports no modifier down.
      EXPECT_TRUE(keyboard->modifiers_down()->empty());
    }
    // In every case the object's own held lists stay empty, which is why the drop adds no
    // submission.
    EXPECT_TRUE(keyboard->held_keys().empty());
    EXPECT_TRUE(keyboard->held_raw_codes().empty());
    keyboard.drop();
    EXPECT_EQ(keyboard.sent(), c.sent);
  }
}

// When the first key-up fails, release_modifiers returns that error and nothing reaches the
// journal.
TEST(Keyboard, ReleaseModifiersStopsAtAFailedKeyUp) {
  Keyboard keyboard;
  keyboard.journal->modifiers_down = {50, 64};
  keyboard.journal->fail_next = KeyInputError{KeyInputError::Kind::Simulation, "no"};
  const InputResult result = keyboard->release_modifiers();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "simulating input failed: (no)");
  EXPECT_TRUE(keyboard.sent().empty());
}

// message() joins a fixed text per kind with the detail in parentheses. Kinds built with an empty
// detail (Permission, Reply, NoEmptyKeycodes) print the fixed text alone.
TEST(Errors, DisplayTexts) {
  using C = KeyboardCreateError::Kind;
  using I = KeyInputError::Kind;
  const std::pair<KeyboardCreateError, const char*> create[] = {
      {{C::Connection, "DISPLAY is not set"},
       "no connection could be established: (DISPLAY is not set)"},
      {{C::Permission, {}}, "the application does not have the permission to simulate input"},
      {{C::Reply, {}},
       "there was an error with the reply from the display server. this should not happen"},
      {{C::NoEmptyKeycodes, {}}, "there were no empty keycodes that could be used"},
  };
  for (const auto& [error, text] : create) EXPECT_EQ(error.message(), text);

  const std::pair<KeyInputError, const char*> input[] = {
      {{I::Mapping, "This should never happen. There is a bug in the implementation"},
       "error when mapping keycode to keysym: (This should never happen. There is a bug in the "
       "implementation)"},
      {{I::Unmapping, "x"}, "error when unmapping keysym: (x)"},
      {{I::NoEmptyKeycodes, {}}, "there were no empty keycodes that could be used"},
      {{I::Simulation, "y"}, "simulating input failed: (y)"},
      {{I::InvalidInput, "result did not fit into u16"},
       "you tried to simulate invalid input: (result did not fit into u16)"},
  };
  for (const auto& [error, text] : input) EXPECT_EQ(error.message(), text);
}

}  // namespace
}  // namespace clavonel
