/*
 * Tests GnomeKeybinding, which keeps one custom keybinding in the media-keys settings. The entry
 * lives at its own path, and that path is listed in the custom-keybindings array. Helpers read and
 * write the array and single entries directly through GSettings. This lets the tests seed foreign
 * entries and check what install, remove and binding leave behind. A separately registered test
 * runs without the schema to check the error text.
 */
#include "core/linux/gnome_keybinding.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// These run with GSETTINGS_BACKEND=memory (set by the test's registration), so nothing reaches
// the user's own settings.

namespace tellowisp {
namespace {

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustom = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";

// Copies out the null-terminated string array that GSettings returns, then frees both the array
// and the settings object.
std::vector<std::string> listed() {
  GSettings* s = g_settings_new(kMediaKeys);
  gchar** v = g_settings_get_strv(s, "custom-keybindings");
  std::vector<std::string> out;
  for (gchar** p = v; *p; ++p) out.emplace_back(*p);
  g_strfreev(v);
  g_object_unref(s);
  return out;
}

// Builds the null-terminated array that g_settings_set_strv expects. Its pointers point into
// paths, which lives until the call returns.
void set_listed(const std::vector<std::string>& paths) {
  GSettings* s = g_settings_new(kMediaKeys);
  std::vector<const gchar*> raw;
  for (auto& p : paths) raw.push_back(p.c_str());
  raw.push_back(nullptr);
  g_settings_set_strv(s, "custom-keybindings", raw.data());
  g_object_unref(s);
}

// Reads one string key from the relocatable custom-keybinding schema at the given path.
std::string entry_key(const std::string& path, const char* key) {
  GSettings* s = g_settings_new_with_path(kCustom, path.c_str());
  gchar* v = g_settings_get_string(s, key);
  std::string out = v;
  g_free(v);
  g_object_unref(s);
  return out;
}

void set_entry(const std::string& path, const char* name, const char* command,
               const char* binding) {
  GSettings* s = g_settings_new_with_path(kCustom, path.c_str());
  g_settings_set_string(s, "name", name);
  g_settings_set_string(s, "command", command);
  g_settings_set_string(s, "binding", binding);
  g_object_unref(s);
}

class GnomeKeybindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Refuses to run on any backend except the in-memory one.
    ASSERT_STREQ(g_getenv("GSETTINGS_BACKEND"), "memory");
    // Every test starts from an empty list of custom keybindings.
    set_listed({});
  }
};

TEST_F(GnomeKeybindingTest, InstallUpdateAndRemoveKeepOtherKeybindings) {
  const std::string other = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
  set_entry(other, "Terminal", "xterm", "<Super>t");
  set_listed({other});

  GnomeKeybinding kb("Tellowisp");
  // binding() succeeds with an empty optional when no entry is installed yet.
  EXPECT_EQ(kb.binding().value(), std::optional<std::string>{});

  ASSERT_TRUE(kb.install("'/usr/bin/tellowisp' --toggle", "<Control><Alt>space").has_value());
  // The new path is appended after the foreign one, whose position and contents stay untouched.
  auto paths = listed();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], other);
  EXPECT_EQ(entry_key(paths[1], "name"), "Tellowisp");
  EXPECT_EQ(entry_key(paths[1], "command"), "'/usr/bin/tellowisp' --toggle");
  EXPECT_EQ(kb.binding().value(), std::optional<std::string>{"<Control><Alt>space"});

  // A second install updates the same entry.
  ASSERT_TRUE(kb.install("'/usr/bin/tellowisp' --toggle", "<Super>F9").has_value());
  // Still two paths, because the second install rewrites its own entry instead of adding one.
  EXPECT_EQ(listed().size(), 2u);
  EXPECT_EQ(kb.binding().value(), std::optional<std::string>{"<Super>F9"});

  // Removal drops only its own path from the list, and the foreign entry keeps its values.
  ASSERT_TRUE(kb.remove().has_value());
  EXPECT_EQ(listed(), std::vector<std::string>{other});
  EXPECT_EQ(entry_key(other, "name"), "Terminal");
  EXPECT_EQ(kb.binding().value(), std::optional<std::string>{});
  // Nothing left to remove is no failure.
  EXPECT_TRUE(kb.remove().has_value());
}

TEST_F(GnomeKeybindingTest, ANewEntryTakesAFreePathAndSkipsBrokenListEntries) {
  const std::string taken = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tellowisp/";
  set_entry(taken, "Something else", "true", "<Super>x");
  // The list holds a path already used by another entry, plus two strings that are not usable
  // paths. All three stay listed, the new path is appended fourth at tellowisp1/, and the taken
  // entry is left as it was.
  set_listed({taken, "not-a-path", "//"});

  GnomeKeybinding kb("Tellowisp");
  ASSERT_TRUE(kb.install("t --toggle", "F8").has_value());
  auto paths = listed();
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[3],
            "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tellowisp1/");
  EXPECT_EQ(entry_key(taken, "name"), "Something else");
  EXPECT_EQ(kb.command().value(), std::optional<std::string>{"t --toggle"});
}

TEST(ShellQuote, OnePathIsOneArgument) {
  // Each path, whether it holds a space, an apostrophe or a command substitution, must parse back
  // through shell rules as one argument equal to the path, followed by the flag.
  for (const char* path : {"/usr/bin/tellowisp", "/home/a b/it's/tellowisp", "/tmp/$(id)/x"}) {
    std::string command = shell_quote(path) + " --toggle";
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(command.c_str(), &argc, &argv, nullptr));
    ASSERT_EQ(argc, 2);
    EXPECT_STREQ(argv[0], path);
    EXPECT_STREQ(argv[1], "--toggle");
    g_strfreev(argv);
  }
}

// Registered apart, with the schema folders pointing at an empty one.
TEST(GnomeKeybindingNoSchema, EveryCallFailsWithTheClearText) {
  // With no schema available, install, remove and binding each fail with kNoGnomeSchema.
  GnomeKeybinding kb("Tellowisp");
  auto install = kb.install("x --toggle", "<Control><Alt>space");
  ASSERT_FALSE(install.has_value());
  EXPECT_EQ(install.error(), kNoGnomeSchema);
  auto remove = kb.remove();
  ASSERT_FALSE(remove.has_value());
  EXPECT_EQ(remove.error(), kNoGnomeSchema);
  auto status = kb.binding();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), kNoGnomeSchema);
}

}  // namespace
}  // namespace tellowisp
