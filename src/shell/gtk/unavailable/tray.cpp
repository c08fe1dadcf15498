// Compiled only while the tray's own file is absent.
#include "shell/gtk/facility_factories.h"

namespace tellowisp::shell::gtk {
namespace {

// Every building call fails with one text and has_host answers false, so no icon can ever be made.
class UnavailableTray final : public Tray {
 public:
  Result<std::shared_ptr<MenuItem>> create_item(std::string, std::string) override { return fail(text()); }
  Result<std::shared_ptr<MenuItem>> create_check_item(std::string, std::string, bool) override {
    return fail(text());
  }
  Result<std::shared_ptr<MenuItem>> create_separator() override { return fail(text()); }
  Result<std::shared_ptr<Menu>> create_menu(std::vector<std::shared_ptr<MenuItem>>) override {
    return fail(text());
  }
  Result<void> build_icon(std::shared_ptr<Menu>, MenuHandler, std::optional<Icon>) override {
    return fail(text());
  }
  bool has_host() override { return false; }

 private:
  static std::string text() { return "the tray is not available in this build"; }
};

}  // namespace

// The app is not used.
std::unique_ptr<Tray> make_tray(App&) { return std::make_unique<UnavailableTray>(); }

// With no icon to register, the callback runs at once, on the calling thread.
void when_tray_registered(Tray&, std::function<void()> then) { then(); }

}  // namespace tellowisp::shell::gtk
