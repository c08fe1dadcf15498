// The desktop-shortcut commands on Windows: no GNOME there, so fixed answers.
#include <gtest/gtest.h>

#include "../../unit/shell/stub_app.h"
#include "core/gnome_shortcut.h"

namespace tellowisp {
namespace {

// The one refusal text that both install and remove answer with on this platform.
constexpr const char* kUnavailable = "Le raccourci système GNOME n'est disponible que sous Linux.";

TEST(GnomeShortcutWin32, FixedAnswers) {
  shell::testing::StubApp app;
  auto status = gnome_shortcut_status(app);
  ASSERT_TRUE(status);
  // The status call succeeds but holds no shortcut.
  EXPECT_FALSE(status->has_value());
  for (std::string_view accelerator : {"Ctrl+Alt+Space", "", "nonsense"}) {
    auto installed = install_gnome_shortcut(app, accelerator);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), kUnavailable);
  }
  auto removed = remove_gnome_shortcut(app);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), kUnavailable);
  // Opening the keyboard settings still succeeds.
  EXPECT_TRUE(open_keyboard_settings(app));
}

}  // namespace
}  // namespace tellowisp
