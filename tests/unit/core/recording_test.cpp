/*
 * Tests the recording machine kept in RecordingState, whose phase moves between Idle, Recording
 * and Busy, along with the events it sends to the overlay page and the requests it makes to the
 * overlay window. Rig builds an application with that state and an overlay window on a 1920 × 1080
 * monitor, and reach brings it to a phase through the same calls the tests use. The global
 * OVERLAY_READY flag decides whether a start goes to the page at once or waits for overlay_ready
 * or for the ready-wait timer, which FakeApp's advance_time fires; NotReadyRig clears the flag for
 * the page-order tests. Placement tests check the size and position show_overlay gives the window,
 * and one test checks the overlay log line.
 */
#include "core/recording.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_shell/fake_shell.h"

namespace tellowisp {
namespace {

using namespace std::chrono_literals;
using fake::FakeApp;
using fake::FakeWindow;
using shell::LogicalPosition;
using shell::LogicalSize;
using shell::Monitor;

// An application with its RecordingState and the configured overlay window on a plain
// 1920 × 1080 monitor.
struct Rig {
  Rig() {
    // The page reports ready once per run and the flag is never cleared; these tests are all
    // past that point. The wait before it is checked with NotReadyRig below.
    OVERLAY_READY = true;
    // recording_state(app) finds the machine through this registration.
    app.manage<RecordingState>();
    overlay = app.add_overlay();
    overlay->set_monitor(Monitor{{0, 0}, {1920, 1080}, 1.0});
  }

  RecordingPhase phase() { return recording_state(app).phase(); }

  // Brings the machine to `target` through the public operations, then forgets the events.
  void reach(RecordingPhase target) {
    if (target != RecordingPhase::Idle) {
      toggle_recording(app);
      // Waits until the start has gone out, so no late emission lands after the clear below.
      ASSERT_TRUE(app.wait_for_emission("start-recording"));
      // Busy needs a second toggle: the first one starts, the second one stops.
      if (target == RecordingPhase::Busy) toggle_recording(app);
    }
    ASSERT_EQ(phase(), target);
    // Forgetting the events leaves each case with only what its own request sent.
    app.clear_emissions();
  }

  FakeApp app;
  std::shared_ptr<FakeWindow> overlay;
};

enum class Request { toggle, start, stop, cancel, finish };

const char* name_of(RecordingPhase phase) {
  switch (phase) {
    case RecordingPhase::Idle:
      return "Idle";
    case RecordingPhase::Recording:
      return "Recording";
    case RecordingPhase::Busy:
      return "Busy";
  }
  return "?";
}

const char* name_of(Request request) {
  switch (request) {
    case Request::toggle:
      return "toggle";
    case Request::start:
      return "start";
    case Request::stop:
      return "stop";
    case Request::cancel:
      return "cancel";
    case Request::finish:
      return "finish";
  }
  return "?";
}

// One row of the table: a starting phase, a request, the phase expected after it, the events the
// overlay must receive, and whether its window is then shown.
struct TransitionCase {
  RecordingPhase from;
  Request request;
  RecordingPhase to;
  std::vector<std::string> overlay_events;
  bool overlay_visible;
};

TEST(RecordingStateMachine, TransitionTable) {
  using P = RecordingPhase;
  using R = Request;
  // Cancel always ends in Idle with cancel-recording and a hidden window, even from Idle. Finish
  // ends in Idle with no event. Start and stop act only where they change something, so a start
  // while Recording or a stop while Idle sends nothing.
  const std::vector<TransitionCase> cases = {
      {P::Idle, R::toggle, P::Recording, {"start-recording"}, true},
      {P::Idle, R::start, P::Recording, {"start-recording"}, true},
      {P::Idle, R::stop, P::Idle, {}, false},
      {P::Idle, R::cancel, P::Idle, {"cancel-recording"}, false},
      {P::Idle, R::finish, P::Idle, {}, false},
      {P::Recording, R::toggle, P::Busy, {"stop-recording"}, true},
      {P::Recording, R::start, P::Recording, {}, true},
      {P::Recording, R::stop, P::Busy, {"stop-recording"}, true},
      {P::Recording, R::cancel, P::Idle, {"cancel-recording"}, false},
      {P::Recording, R::finish, P::Idle, {}, false},
      {P::Busy, R::toggle, P::Busy, {}, true},
      {P::Busy, R::start, P::Busy, {}, true},
      {P::Busy, R::stop, P::Busy, {}, true},
      {P::Busy, R::cancel, P::Idle, {"cancel-recording"}, false},
      {P::Busy, R::finish, P::Idle, {}, false},
  };
  for (const TransitionCase& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.from)) + " + " + name_of(c.request));
    Rig rig;
    rig.reach(c.from);
    // finish is given the current number, so it ends this dictation. From Idle that number is
    // still 0, and finish still reports true.
    const std::uint64_t current = recording_state(rig.app).dictation();

    switch (c.request) {
      case R::toggle:
        toggle_recording(rig.app);
        break;
      case R::start:
        request_start_stop(rig.app, false);
        break;
      case R::stop:
        request_start_stop(rig.app, true);
        break;
      case R::cancel:
        abort_dictation(rig.app);
        break;
      case R::finish:
        EXPECT_TRUE(finish_dictation(rig.app, current));
        break;
    }
    // Only a start is waited for. The other rows are checked as soon as the request returns.
    if (!c.overlay_events.empty() && c.overlay_events.front() == "start-recording") {
      ASSERT_TRUE(rig.app.wait_for_emission("start-recording"));
    }

    // Comparing the names instead of the phases gives a readable failure message.
    EXPECT_STREQ(name_of(rig.phase()), name_of(c.to));
    EXPECT_EQ(rig.app.events_to("overlay"), c.overlay_events);
    // No event in these rows goes out without the overlay as its target.
    EXPECT_TRUE(rig.app.events_to("").empty());
    EXPECT_EQ(rig.overlay->visible(), c.overlay_visible);
  }
}

TEST(RecordingStateMachine, StartsIdleAndNumbersEachAcceptedStart) {
  Rig rig;
  EXPECT_EQ(rig.phase(), RecordingPhase::Idle);
  EXPECT_EQ(recording_state(rig.app).dictation(), 0u);
  // Each start the machine accepts raises the number by one. Reaching Busy takes it to 1, the
  // toggle while Busy adds nothing, and the start after the abort makes it 2.
  rig.reach(RecordingPhase::Busy);
  EXPECT_EQ(recording_state(rig.app).dictation(), 1u);
  toggle_recording(rig.app);  // Busy: not a start
  abort_dictation(rig.app);
  toggle_recording(rig.app);
  EXPECT_EQ(recording_state(rig.app).dictation(), 2u);
  // Lets the last start go out before the test ends.
  ASSERT_TRUE(rig.app.wait_for_emission("start-recording"));
}

TEST(RecordingStateMachine, EndOfACancelledDictationLeavesANewerRecordingAlone) {
  Rig rig;
  rig.reach(RecordingPhase::Busy);
  const std::uint64_t older = recording_state(rig.app).dictation();
  abort_dictation(rig.app);  // the transcription of `older` goes on
  toggle_recording(rig.app);
  ASSERT_TRUE(rig.app.wait_for_emission("start-recording"));
  const std::uint64_t newer = recording_state(rig.app).dictation();
  ASSERT_NE(older, newer);
  // Clearing the window's operations lets the next checks show that the stale finish touched
  // nothing.
  rig.overlay->clear_operations();

  // The older number no longer matches the recording under way, so neither finish nor end changes
  // the phase.
  EXPECT_FALSE(finish_dictation(rig.app, older));
  EXPECT_EQ(rig.phase(), RecordingPhase::Recording);
  EXPECT_TRUE(rig.overlay->visible());
  EXPECT_TRUE(rig.overlay->operations().empty());
  EXPECT_FALSE(recording_state(rig.app).end(older));
  EXPECT_EQ(rig.phase(), RecordingPhase::Recording);

  EXPECT_TRUE(finish_dictation(rig.app, newer));
  EXPECT_EQ(rig.phase(), RecordingPhase::Idle);
  EXPECT_FALSE(rig.overlay->visible());
}

TEST(RecordingStateMachine, EndOfACancelledDictationWithoutANewOneStillEnds) {
  Rig rig;
  rig.reach(RecordingPhase::Busy);
  const std::uint64_t dictation = recording_state(rig.app).dictation();
  abort_dictation(rig.app);
  // No newer start has been numbered, so the cancelled dictation's number is still current, and
  // finishing it hides the overlay.
  EXPECT_TRUE(finish_dictation(rig.app, dictation));
  EXPECT_EQ(rig.phase(), RecordingPhase::Idle);
  EXPECT_FALSE(rig.overlay->visible());
}

TEST(RecordingStateMachine, WithoutAnOverlayWindowThePhaseStillChanges) {
  // Set here because no Rig runs in this test.
  OVERLAY_READY = true;
  FakeApp app;
  app.manage<RecordingState>();
  toggle_recording(app);
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Recording);
  ASSERT_TRUE(app.wait_for_emission("start-recording"));  // reaches nobody, no failure
  toggle_recording(app);
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Busy);
  abort_dictation(app);
  EXPECT_EQ(recording_state(app).phase(), RecordingPhase::Idle);
}

TEST(RecordingStateMachine, FailedEmissionsAndWindowRequestsAreDropped) {
  Rig rig;
  // Both kinds of failure are swallowed, and the phase changes exactly as if they had worked.
  rig.app.fail_emissions("no page");
  rig.overlay->fail_operations("window gone");
  toggle_recording(rig.app);
  ASSERT_TRUE(rig.app.wait_for_emission("start-recording"));
  toggle_recording(rig.app);
  EXPECT_EQ(rig.phase(), RecordingPhase::Busy);
  abort_dictation(rig.app);
  EXPECT_EQ(rig.phase(), RecordingPhase::Idle);
}

// Many callers at once from Idle: the second reading of the phase lets exactly one of them
// start, and nobody stops what was just started by someone else's stale decision.
TEST(RecordingStateMachine, ConcurrentStartsTakeOnlyOne) {
  Rig rig;
  std::atomic<bool> go{false};
  std::vector<std::thread> callers;
  // Eight threads send 50 start requests each, 400 in all, and go releases them together. Only one
  // start is accepted, numbered and sent.
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < 50; ++k) request_start_stop(rig.app, false);
    });
  }
  go = true;
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(rig.app.wait_for_emission("start-recording"));
  // Gives any second start that slipped through time to be emitted before the checks run.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(rig.phase(), RecordingPhase::Recording);
  EXPECT_EQ(rig.app.events_to("overlay"), std::vector<std::string>{"start-recording"});
  EXPECT_EQ(recording_state(rig.app).dictation(), 1u);
}

// ---- the page's start and stop, in order ----

using Events = std::vector<std::string>;

// A run whose overlay page has not reported ready yet.
struct NotReadyRig : Rig {
  // This runs after Rig's constructor has set the flag, so the rig starts with the page not ready.
  // The destructor sets the flag back for the tests that follow.
  NotReadyRig() { OVERLAY_READY = false; }
  ~NotReadyRig() { OVERLAY_READY = true; }
};

TEST(PageOrder, StopDuringTheReadyWaitFollowsTheStart) {
  NotReadyRig rig;
  toggle_recording(rig.app);
  EXPECT_TRUE(rig.overlay->visible());
  EXPECT_TRUE(rig.app.events_to("overlay").empty()) << "the page cannot record yet";
  toggle_recording(rig.app);
  EXPECT_EQ(rig.phase(), RecordingPhase::Busy);
  EXPECT_TRUE(rig.app.events_to("overlay").empty()) << "a stop never goes before its start";

  // The ready report sends the start that was held back, then the stop that came during the wait,
  // in that order.
  overlay_ready(rig.app);
  EXPECT_TRUE(OVERLAY_READY);
  EXPECT_EQ(rig.app.events_to("overlay"), (Events{"start-recording", "stop-recording"}));
  // The wait's timer finds the start sent; a second ready report sends nothing either.
  rig.app.advance_time(overlay_ready_limit);
  overlay_ready(rig.app);
  EXPECT_EQ(rig.app.events_to("overlay"), (Events{"start-recording", "stop-recording"}));

  // The page's too-short cancel ends the dictation; the next press starts at once.
  abort_dictation(rig.app);
  rig.app.clear_emissions();
  toggle_recording(rig.app);
  EXPECT_EQ(rig.app.events_to("overlay"), Events{"start-recording"});
  // With the page ready, the start goes out at once, so no ready-wait timer is left armed.
  EXPECT_EQ(rig.app.pending_timers(), 0u);
}

TEST(PageOrder, PageNeverReadyGetsTheStartAfterTwoSecondsThenTheStop) {
  struct Case {
    const char* name;
    bool stop_first;
    Events at_limit;
  };
  const Case cases[] = {
      {"stopped during the wait", true, {"start-recording", "stop-recording"}},
      {"still recording", false, {"start-recording"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotReadyRig rig;
    toggle_recording(rig.app);
    if (c.stop_first) toggle_recording(rig.app);
    // One ms short of the limit, no timer fires. The last ms fires the single ready-wait timer,
    // and the page gets the start, followed by the stop if it came during the wait.
    EXPECT_EQ(rig.app.advance_time(overlay_ready_limit - 1ms), 0u);
    EXPECT_TRUE(rig.app.events_to("overlay").empty());
    EXPECT_EQ(rig.app.advance_time(1ms), 1u);
    EXPECT_EQ(rig.app.events_to("overlay"), c.at_limit);
    // The timer's sending carries a null payload, unlike the resending that follows.
    EXPECT_EQ(rig.app.emissions().front().payload, "null");
    if (!c.stop_first) {
      // Once the page has its start, a stop goes out at once.
      toggle_recording(rig.app);
      EXPECT_EQ(rig.app.events_to("overlay"), (Events{"start-recording", "stop-recording"}));
    }
    // The first ready report after the limit sends the start again, once: a page still
    // loading at the limit had no listener for it, and would never record.
    rig.app.clear_emissions();
    // Only the first of the two ready reports resends. In the still-recording case the stop was
    // already sent after the timer, and it is resent along with the start.
    overlay_ready(rig.app);
    overlay_ready(rig.app);
    EXPECT_EQ(rig.app.events_to("overlay"), (Events{"start-recording", "stop-recording"}));
    // Marked as the second sending, so that a page that heard the first keeps its recorder.
    for (const auto& e : rig.app.emissions()) EXPECT_EQ(e.payload, R"({"again":true})");
    // The next start goes out at once, once.
    abort_dictation(rig.app);
    rig.app.clear_emissions();
    toggle_recording(rig.app);
    // The page is now reported ready, so the next start goes out once, and the ready report after
    // it adds nothing.
    overlay_ready(rig.app);
    EXPECT_EQ(rig.app.events_to("overlay"), Events{"start-recording"});
  }
}

TEST(PageOrder, StopOvertakingTheStartIsSentAfterIt) {
  Rig rig;  // the page is ready: the start goes out as soon as the overlay is shown
  // The stop comes while the start is still under way (here from inside its window request).
  rig.overlay->on_operation([&](std::string_view operation) {
    // Requesting the stop from inside the start's show call puts the stop in the middle of the
    // start.
    if (operation == "show") request_start_stop(rig.app, true);
  });
  request_start_stop(rig.app, false);
  EXPECT_EQ(rig.phase(), RecordingPhase::Busy);
  EXPECT_EQ(rig.app.events_to("overlay"), (Events{"start-recording", "stop-recording"}));
}

// Starts and stops from two threads at once, many times: whatever the interleaving, the page
// gets each dictation's start before its stop.
TEST(PageOrder, StartAndStopFromTwoThreadsArriveInOrder) {
  Rig rig;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> started{false};
    // Keeps asking to stop until the phase is Busy. Stops that land while Idle change nothing, as
    // the transition table shows.
    std::thread stopper([&] {
      while (!started) std::this_thread::yield();
      while (rig.phase() != RecordingPhase::Busy) request_start_stop(rig.app, true);
    });
    std::thread starter([&] {
      started = true;
      request_start_stop(rig.app, false);
    });
    starter.join();
    stopper.join();
    // Whatever the interleaving, exactly one start and then one stop reached the page.
    ASSERT_EQ(rig.app.events_to("overlay"), (Events{"start-recording", "stop-recording"}));
    // Returns to Idle and clears the events, so the next round begins like the first.
    abort_dictation(rig.app);
    rig.app.clear_emissions();
  }
}

TEST(PageOrder, ACancelWithdrawsAStartThatWaitsForThePage) {
  NotReadyRig rig;
  toggle_recording(rig.app);
  abort_dictation(rig.app);
  overlay_ready(rig.app);
  rig.app.advance_time(overlay_ready_limit);
  // The withdrawn start never reaches the page, neither on the ready report nor when the timer
  // fires.
  EXPECT_EQ(rig.app.events_to("overlay"), Events{"cancel-recording"});
  EXPECT_FALSE(rig.overlay->visible());
}

TEST(PageOrder, ANewStartAfterACancelGetsOneStartOfItsOwn) {
  NotReadyRig rig;
  toggle_recording(rig.app);
  // The first start at 0 ms arms its timer for 2000 ms. The cancel and the new start come at 1500
  // ms, so the new timer is due at 3500 ms. Advancing 500 ms reaches the old timer at 2000, which
  // sends nothing, and 1500 ms more reaches 3500, where the new start goes out.
  rig.app.advance_time(1500ms);
  abort_dictation(rig.app);
  toggle_recording(rig.app);
  rig.app.clear_emissions();
  // The cancelled start's timer is due first and sends nothing; the new one waits its own 2 s.
  rig.app.advance_time(500ms);
  EXPECT_TRUE(rig.app.events_to("overlay").empty());
  rig.app.advance_time(1500ms);
  EXPECT_EQ(rig.app.events_to("overlay"), Events{"start-recording"});
}

TEST(PageOrder, AStartThatThrowsIsUndone) {
  Rig rig;
  rig.overlay->on_operation([](std::string_view operation) {
    if (operation == "show") throw std::runtime_error("no display");
  });
  // The exception from the window's show reaches the caller, and the machine goes back to Idle
  // with no event sent.
  EXPECT_THROW(toggle_recording(rig.app), std::runtime_error);
  EXPECT_EQ(rig.phase(), RecordingPhase::Idle);
  EXPECT_TRUE(rig.app.events_to("overlay").empty());
  // With the handler removed, the next toggle starts normally, so the failed start left nothing
  // behind.
  rig.overlay->on_operation(nullptr);
  toggle_recording(rig.app);
  EXPECT_EQ(rig.phase(), RecordingPhase::Recording);
  EXPECT_EQ(rig.app.events_to("overlay"), Events{"start-recording"});
}

// The number a submission gets is the stopped recording's, not a newer one's.
TEST(RecordingStateMachine, TheDictationNumberIsFixedAtTheStop) {
  Rig rig;
  // There has been no stop yet, so this is 0. After the first stop it is 1, and it stays 1 while
  // dictation 2 records, until that one is stopped too.
  EXPECT_EQ(recording_state(rig.app).stopped_dictation(), 0u);
  rig.reach(RecordingPhase::Busy);
  abort_dictation(rig.app);
  toggle_recording(rig.app);  // dictation 2 records
  EXPECT_EQ(recording_state(rig.app).dictation(), 2u);
  EXPECT_EQ(recording_state(rig.app).stopped_dictation(), 1u);
  toggle_recording(rig.app);
  EXPECT_EQ(recording_state(rig.app).stopped_dictation(), 2u);
}

// ---- overlay placement ----

struct PlacementCase {
  const char* name;
  std::optional<Monitor> monitor;
  bool query_fails;
  LogicalSize size;
  std::optional<LogicalPosition> position;
};

TEST(OverlayPlacement, FromTheLogicalSizeOfTheWindowsMonitor) {
  const LogicalSize configured{320, 100};
  // The expected values follow the monitor's logical size, its pixel size divided by its scale.
  // For 1920 × 1080 at 1.5 that is 1280 × 720, so a 260 × 80 window goes at x = (1280 − 260) / 2 =
  // 510 and y = 720 − 80 − 100 = 540. Without a usable monitor, the window keeps its configured
  // 320 × 100 and is only shown.
  const std::vector<PlacementCase> cases = {
      {"plain full HD",
       Monitor{{0, 0}, {1920, 1080}, 1.0},
       false,
       {260, 80},
       LogicalPosition{830, 900}},
      {"scale 1.5",
       Monitor{{0, 0}, {1920, 1080}, 1.5},
       false,
       {260, 80},
       LogicalPosition{510, 540}},
      {"odd width keeps the fraction",
       Monitor{{0, 0}, {1365, 768}, 1.0},
       false,
       {260, 80},
       LogicalPosition{552.5, 588}},
      {"second monitor: its origin is not added",
       Monitor{{1920, 0}, {2560, 1440}, 2.0},
       false,
       {260, 80},
       LogicalPosition{510, 540}},
      {"no monitor known", std::nullopt, false, configured, std::nullopt},
      {"monitor query fails", Monitor{{0, 0}, {1920, 1080}, 1.0}, true, configured, std::nullopt},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    auto overlay = app.add_overlay();
    overlay->set_monitor(c.monitor);
    if (c.query_fails) overlay->fail_monitor_query("no display");

    show_overlay(app);

    EXPECT_TRUE(overlay->visible());
    // Showing the overlay must not give it the focus.
    EXPECT_FALSE(overlay->focused());
    EXPECT_EQ(overlay->size().width, c.size.width);
    EXPECT_EQ(overlay->size().height, c.size.height);
    ASSERT_EQ(overlay->position().has_value(), c.position.has_value());
    if (c.position) {
      EXPECT_EQ(overlay->position()->x, c.position->x);
      EXPECT_EQ(overlay->position()->y, c.position->y);
      // Size and position are set before show, in that order.
      EXPECT_EQ(overlay->operations(),
                (std::vector<std::string>{"set_size", "set_position", "show"}));
    } else {
      EXPECT_EQ(overlay->operations(), std::vector<std::string>{"show"});
    }
  }
}

TEST(OverlayPlacement, EveryRequestIsMadeEvenWhenTheOneBeforeFailed) {
  FakeApp app;
  auto overlay = app.add_overlay();
  overlay->set_monitor(Monitor{{0, 0}, {1920, 1080}, 1.0});
  overlay->fail_operations("refused");
  show_overlay(app);
  // Each request fails, yet all three are still made, and hiding afterwards is still requested.
  EXPECT_EQ(overlay->operations(), (std::vector<std::string>{"set_size", "set_position", "show"}));
  hide_overlay(app);
  EXPECT_EQ(overlay->operations().back(), "hide");
}

TEST(OverlayPlacement, HideKeepsTheWindow) {
  FakeApp app;
  auto overlay = app.add_overlay();
  show_overlay(app);
  hide_overlay(app);
  EXPECT_FALSE(overlay->visible());
  EXPECT_FALSE(overlay->destroyed());
  // Hiding leaves the same window registered under "overlay", and it is not destroyed.
  EXPECT_EQ(app.window("overlay"), overlay);
}

TEST(OverlayPlacement, MissingWindowIsNoFailure) {
  FakeApp app;
  // Without an overlay window, both calls return quietly and create no window.
  show_overlay(app);
  hide_overlay(app);
  EXPECT_TRUE(app.windows().empty());
}

TEST(OverlayLog, WritesOneLine) {
  ::testing::internal::CaptureStderr();
  log_overlay_message("recorder: webm/opus, 250 ms slices");
  log_overlay_message("");
  // Each message becomes one stderr line with the overlay prefix, and an empty message still gives
  // a prefixed line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[overlay] recorder: webm/opus, 250 ms slices\n[overlay] \n");
}

}  // namespace
}  // namespace tellowisp
