/*
 * Tests XdgAutostart and `desktop_exec_quote`. XdgAutostart writes, detects and removes a log-on
 * entry named after the program in the XDG config home's autostart folder. `desktop_exec_quote`
 * spells a program path for that entry's Exec line. The fixture points XDG_CONFIG_HOME at a fresh
 * temporary folder and puts it and HOME back afterwards, so each test works in its own config
 * tree.
 */
#include "shell/gtk/autostart_xdg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tellowisp::shell::gtk {
namespace {

namespace fs = std::filesystem;

class TempConfigHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tellowisp-autostart-XXXXXX";
    // `mkdtemp` replaces the X's in place, which is why the template is a writable array rather
    // than a string literal.
    dir_ = mkdtemp(tmpl);
    // Both variables are saved before any test changes them, so TearDown can set them back.
    old_xdg_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  void TearDown() override {
    setenv("XDG_CONFIG_HOME", old_xdg_.c_str(), 1);
    setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(dir_);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string old_xdg_, old_home_;
};

// The entry path is built by hand here, so the test also checks where XdgAutostart puts the file.
TEST_F(TempConfigHome, EnableWritesAnEntryWithoutSwitchesAndDisableRemovesIt) {
  XdgAutostart autostart("tellowisp", "/opt/tellowisp/bin/tellowisp");
  fs::path entry = dir_ / "config" / "autostart" / "tellowisp.desktop";
  EXPECT_EQ(autostart.is_enabled(), false);

  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(autostart.is_enabled(), true);
  std::string text = read(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=/opt/tellowisp/bin/tellowisp\n"), std::string::npos) << text;
  // The whole entry contains no "--", so a log-on start carries no switch such as --toggle or
  // --settings.
  EXPECT_EQ(text.find("--"), std::string::npos) << "no switch at log-on";
  // No ".tmp" file may be left beside the entry once `enable` returns.
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

  // Enabling twice keeps one entry; disabling twice is no failure.
  ASSERT_TRUE(autostart.enable().has_value());
  ASSERT_TRUE(autostart.disable().has_value());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.disable().has_value());
}

TEST_F(TempConfigHome, FallsBackToHomeConfigWhenTheVariableIsUnsetOrRelative) {
  setenv("HOME", (dir_ / "home").c_str(), 1);
  // A null pointer stands for "unset". Both the unset case and a relative value must fall back to
  // $HOME/.config.
  for (const char* value : {static_cast<const char*>(nullptr), "relative/config"}) {
    if (value) setenv("XDG_CONFIG_HOME", value, 1);
    else unsetenv("XDG_CONFIG_HOME");
    XdgAutostart autostart("tellowisp", "/usr/bin/tellowisp");
    EXPECT_EQ(autostart.entry_path(), dir_ / "home" / ".config" / "autostart" / "tellowisp.desktop");
  }
}

TEST_F(TempConfigHome, ReportsTheSystemsTextWhenTheFolderCannotBeMade) {
  // A file where the config folder should be.
  std::ofstream(dir_ / "config") << "x";
  XdgAutostart autostart("tellowisp", "/usr/bin/tellowisp");
  auto r = autostart.enable();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

TEST(DesktopExecQuote, KeepsAnOddPathOneArgument) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/tellowisp", "/usr/bin/tellowisp"},
      {"/home/a b/tellowisp", "\"/home/a b/tellowisp\""},
      {"/tmp/x;rm -rf ~/y", "\"/tmp/x;rm -rf ~/y\""},
      {"/tmp/$HOME/`id`", "\"/tmp/\\\\$HOME/\\\\`id\\\\`\""},
      {"/tmp/100%/t", "/tmp/100%%/t"},
      {"/tmp/back\\slash", "\"/tmp/back\\\\\\\\slash\""},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_quote(c.path), c.exec) << c.path;
}

}  // namespace
}  // namespace tellowisp::shell::gtk
