// Compiled only while the global-shortcut facility's own file is absent.
#include "shell/gtk/facility_factories.h"

namespace tellowisp::shell::gtk {
namespace {

// Every call that names a shortcut fails with the same text, and is_registered answers false.
class UnavailableGlobalShortcut final : public GlobalShortcut {
 public:
  Result<void> register_shortcut(std::string_view, ShortcutHandler) override { return none(); }
  Result<void> unregister(std::string_view) override { return none(); }
  // Removing all succeeds, because no shortcut can ever have been registered.
  Result<void> unregister_all() override { return {}; }
  bool is_registered(std::string_view) override { return false; }

 private:
  static Result<void> none() { return fail("the global shortcut is not available in this build"); }
};

}  // namespace

std::unique_ptr<GlobalShortcut> make_global_shortcut(App&) {
  return std::make_unique<UnavailableGlobalShortcut>();
}

}  // namespace tellowisp::shell::gtk
