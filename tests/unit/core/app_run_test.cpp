/*
 * Tests `make_builder` and `run_on` against the fake shell. The first test checks the build plan:
 * the order in which facilities are registered, the managed recording state, and the hooks. The
 * second builds and runs an app, then invokes its commands. Two death tests check that a failing
 * context or a failing build ends the process with code 101 and a single line on the output
 * matched.
 */
#include "core/app_run.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/recording.h"
#include "fake_shell/fake_shell.h"

namespace tellowisp {
namespace {

using shell::FacilityKind;

TEST(Run, RegistersTheFacilitiesInOrderThenStateThenHooks) {
  shell::Builder builder = make_builder();
  const shell::BuildPlan& plan = builder.plan();
  std::vector<FacilityKind> kinds;
  for (const shell::FacilitySpec& spec : plan.facilities) kinds.push_back(spec.kind);
  EXPECT_EQ(kinds, (std::vector<FacilityKind>{
                       FacilityKind::single_instance, FacilityKind::opener, FacilityKind::clipboard,
                       FacilityKind::global_shortcut, FacilityKind::autostart,
                       FacilityKind::updater, FacilityKind::process}));
  // The first facility, single_instance, must carry a handler for a second launch.
  EXPECT_TRUE(plan.facilities.front().on_second_instance);
  RecordingState* state = plan.state->try_get<RecordingState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->phase(), RecordingPhase::Idle);
  EXPECT_TRUE(plan.setup);
  EXPECT_TRUE(plan.window_event);
  EXPECT_TRUE(plan.command);
}

TEST(Run, TheBuiltApplicationAnswersCommandsFromTheFirstOne) {
  // The overlay is marked ready before the build, so toggling shows it instead of waiting on the
  // page.
  OVERLAY_READY = true;
  fake::FakeAppOptions options;
  options.windows = {fake::overlay_window_options()};
  fake::FakePlatform platform(options);
  Result<std::unique_ptr<shell::App>> built = make_builder().build(platform, shell::Context{});
  ASSERT_TRUE(built.has_value()) << built.error();
  auto& app = static_cast<fake::FakeApp&>(**built);
  EXPECT_EQ(app.run(), 0);
  ASSERT_NE(app.window("overlay"), nullptr);
  // The overlay starts hidden and is shown only once a recording starts.
  EXPECT_FALSE(app.window("overlay")->visible());
  EXPECT_EQ(app.state<RecordingState>().phase(), RecordingPhase::Idle);

  EXPECT_EQ(app.invoke("overlay_layout").value, "\"native\"");
  // Command names match exactly; a different capital makes the command unknown.
  EXPECT_FALSE(app.invoke("Overlay_layout").accepted);
  EXPECT_EQ(app.invoke("toggle_dictation").value, "null");
  // The toggle switches the phase synchronously, before the emission is awaited.
  EXPECT_EQ(app.state<RecordingState>().phase(), RecordingPhase::Recording);
  EXPECT_TRUE(app.wait_for_emission("start-recording"));
  EXPECT_TRUE(app.window("overlay")->visible());
}

TEST(Run, RunsTheApplicationBuiltFromTheContext) {
  fake::FakePlatform platform;
  bool made = false;
  EXPECT_EQ(run_on(platform,
                   [&]() -> Result<shell::Context> {
                     made = true;
                     return shell::Context{};
                   }),
            0);
  // `run_on` must call the context factory itself.
  EXPECT_TRUE(made);
}

using RunDeathTest = ::testing::Test;

TEST(RunDeathTest, ContextFailureEndsWithCode101AndOneLine) {
  fake::FakePlatform platform;
  // The pattern allows exactly one line, which must end with the failure text.
  EXPECT_EXIT(run_on(platform, []() -> Result<shell::Context> { return fail("no assets"); }),
              ::testing::ExitedWithCode(101), "^[^\n]*no assets\n$");
}

TEST(RunDeathTest, BuildFailureStopsWithItsText) {
  fake::FakePlatform platform;
  // Window creation fails on the platform, so `build` fails and the process exits with its text.
  platform.fail_create("the display is gone");
  EXPECT_EXIT(run_on(platform, []() -> Result<shell::Context> { return shell::Context{}; }),
              ::testing::ExitedWithCode(101),
              "^error while running tellowisp: the display is gone\n$");
}

}  // namespace
}  // namespace tellowisp
