/*
 * Drives X11GlobalShortcut against a live X server. Each test registers a combination whose
 * handler feeds a Recorder, types keys with xdotool, then pumps the grab's descriptor so queued
 * events reach the handler before the recorded list is compared. SetUp opens one grab per test,
 * and the auto-repeat and competing-client tests open extra grabs of their own. Events are handled
 * only while pump runs, so every check follows a pump of fixed length.
 */
#include "shell/gtk/global_shortcut_x11.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

// Runs on a private X server (the test is registered under xvfb-run); keys come from xdotool.

namespace tellowisp::shell::gtk {
namespace {

using namespace std::chrono_literals;

// Keeps every state passed to its handler, in arrival order. The handler captures this, so the
// Recorder must outlive any grab that can still call it.
struct Recorder {
  std::vector<KeyState> events;
  X11GlobalShortcut::Handler handler() {
    return [this](KeyState s) { events.push_back(s); };
  }
};

// Waits on the descriptor for up to 10 ms at a time and calls dispatch after every wait, timed out
// or not, until how_long has passed. A 300 ms pump therefore dispatches roughly 30 times or more.
void pump(X11GlobalShortcut& g, std::chrono::milliseconds how_long) {
  auto end = std::chrono::steady_clock::now() + how_long;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{g.fd(), POLLIN, 0};
    poll(&p, 1, 10);
    g.dispatch();
  }
}

void xdotool(const std::string& args) {
  // A non-zero exit status from the shell fails the test and prints the arguments used.
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

// One tap of a registered combination must give exactly one press followed by one release.
const std::vector<KeyState> kOnePress{KeyState::Pressed, KeyState::Released};

class X11Shortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    // The grab connects to the display named by DISPLAY, so the test cannot open one without it.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    auto g = X11GlobalShortcut::open();
    ASSERT_TRUE(g.has_value()) << g.error();
    grab_ = std::move(*g);
  }
  std::unique_ptr<X11GlobalShortcut> grab_;
  Recorder rec_;
};

TEST_F(X11Shortcut, ReportsPressAndReleaseOfTheCombinationOnly) {
  ASSERT_TRUE(grab_->register_shortcut("Ctrl+Alt+Space", rec_.handler()).has_value());
  xdotool("key ctrl+alt+space");
  pump(*grab_, 300ms);
  EXPECT_EQ(rec_.events, kOnePress);

  rec_.events.clear();
  // Subsets of the modifiers, an extra Shift, and the bare key must not trigger anything, because
  // only the exact modifier set matches.
  xdotool("key ctrl+space alt+space ctrl+shift+alt+space space");
  pump(*grab_, 300ms);
  EXPECT_TRUE(rec_.events.empty());
}

TEST_F(X11Shortcut, LockModifiersDoNotHideTheCombination) {
  ASSERT_TRUE(grab_->register_shortcut("Ctrl+Alt+Space", rec_.handler()).has_value());
  // Each lock is toggled on and left on, so Caps_Lock's round runs with Num_Lock already active.
  for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
    SCOPED_TRACE(lock);
    rec_.events.clear();
    xdotool(std::string("key ") + lock);
    xdotool("key ctrl+alt+space");
    pump(*grab_, 300ms);
    EXPECT_EQ(rec_.events, kOnePress);
  }
  // Both on at once, then both off again.
  rec_.events.clear();
  // With both locks on, one tap must still give a press and a release. Toggling both locks off
  // afterwards must add nothing, so the total stays at two.
  xdotool("key ctrl+alt+space");
  xdotool("key Num_Lock Caps_Lock");
  pump(*grab_, 300ms);
  EXPECT_EQ(rec_.events.size(), 2u);
}

TEST_F(X11Shortcut, HoldingTheKeysGivesOnePress) {
  // The server repeats a held key (about 25 times a second after 660 ms) both ways.
  for (auto repeat : {X11GlobalShortcut::AutoRepeat::detect,
                      X11GlobalShortcut::AutoRepeat::pair_releases}) {
    SCOPED_TRACE(repeat == X11GlobalShortcut::AutoRepeat::detect ? "detect" : "pair releases");
    auto grab = X11GlobalShortcut::open({}, repeat);
    ASSERT_TRUE(grab.has_value());
    Recorder rec;
    ASSERT_TRUE((*grab)->register_shortcut("Ctrl+Alt+Space", rec.handler()).has_value());
    // The keys stay down for 1500 ms, about 840 ms past the 660 ms delay, so roughly 21 repeats
    // arrive. In both modes they must collapse into the single Pressed.
    xdotool("keydown ctrl+alt+space");
    pump(**grab, 1500ms);
    EXPECT_EQ(rec.events, std::vector<KeyState>{KeyState::Pressed});
    xdotool("keyup space");
    xdotool("keyup ctrl+alt");
    pump(**grab, 300ms);
    EXPECT_EQ(rec.events, kOnePress);
  }
}

TEST_F(X11Shortcut, AnotherClientsGrabMakesRegistrationFail) {
  // The second client grabs the combination first, so the fixture's registration must fail with
  // this exact text and leave nothing registered.
  auto other = X11GlobalShortcut::open();
  ASSERT_TRUE(other.has_value());
  Recorder other_rec;
  ASSERT_TRUE((*other)->register_shortcut("Ctrl+Alt+Space", other_rec.handler()).has_value());

  auto r = grab_->register_shortcut("Ctrl+Alt+Space", rec_.handler());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "shortcut \"Ctrl+Alt+Space\" is already taken by another application");
  EXPECT_FALSE(grab_->is_registered());

  // Once the other lets go, the same registration succeeds and gets the keys.
  (*other)->unregister_all();
  ASSERT_TRUE(grab_->register_shortcut("Ctrl+Alt+Space", rec_.handler()).has_value());
  xdotool("key ctrl+alt+space");
  pump(*grab_, 300ms);
  // The other client is pumped as well, so any event delivered to it would show up in other_rec.
  pump(**other, 50ms);
  EXPECT_EQ(rec_.events, kOnePress);
  EXPECT_TRUE(other_rec.events.empty());
}

TEST_F(X11Shortcut, ReRegisteringReplacesAndUnregisterAllStops) {
  ASSERT_TRUE(grab_->register_shortcut("Ctrl+Alt+Space", rec_.handler()).has_value());
  // Repeating the same registration succeeds. A different combination then takes its place, so of
  // the two typed only one reports, giving one press/release pair.
  ASSERT_TRUE(grab_->register_shortcut("Ctrl+Alt+Space", rec_.handler()).has_value());
  ASSERT_TRUE(grab_->register_shortcut("Super+F9", rec_.handler()).has_value());
  xdotool("key ctrl+alt+space");
  xdotool("key super+F9");
  pump(*grab_, 300ms);
  EXPECT_EQ(rec_.events, kOnePress);

  rec_.events.clear();
  grab_->unregister_all();
  xdotool("key super+F9");
  pump(*grab_, 300ms);
  EXPECT_TRUE(rec_.events.empty());
}

// Hold mode: a settings change while the keys are down registers the shortcut anew; the
// release that ends the recording must still come, to the handler registered by then.
TEST_F(X11Shortcut, AReleaseSurvivesARegistrationWhileTheKeysAreHeld) {
  // Runs once with the same combination and once with a different one. The held release must reach
  // the new handler even when that handler's combination is not the one being released.
  for (const char* again : {"Ctrl+Alt+Space", "Super+F9"}) {
    SCOPED_TRACE(again);
    Recorder before;
    Recorder after;
    ASSERT_TRUE(grab_->register_shortcut("Ctrl+Alt+Space", before.handler()).has_value());
    xdotool("keydown ctrl+alt+space");
    pump(*grab_, 300ms);
    ASSERT_EQ(before.events, std::vector<KeyState>{KeyState::Pressed});

    // Between press and release, everything is dropped and registered anew. The press has already
    // gone to before, and only after may receive the release.
    grab_->unregister_all();
    ASSERT_TRUE(grab_->register_shortcut(again, after.handler()).has_value());
    xdotool("keyup space");
    xdotool("keyup ctrl+alt");
    pump(*grab_, 300ms);
    EXPECT_EQ(before.events, std::vector<KeyState>{KeyState::Pressed});
    EXPECT_EQ(after.events, std::vector<KeyState>{KeyState::Released});

    // And the next press is a press again.
    after.events.clear();
    // Types the keys of whichever combination is registered in this round.
    xdotool(std::string("key ") + (again[0] == 'C' ? "ctrl+alt+space" : "super+F9"));
    pump(*grab_, 300ms);
    EXPECT_EQ(after.events, kOnePress);
  }
}

TEST_F(X11Shortcut, TextsItCannotReadFailWithTheParsersText) {
  // The parser's own error text is returned unchanged as the registration error.
  auto r = grab_->register_shortcut("Ctrl+Nope", rec_.handler());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "unknown key \"Nope\" in shortcut \"Ctrl+Nope\"");
}

}  // namespace
}  // namespace tellowisp::shell::gtk
