// Compiled only while the autostart facility's own file is absent.
#include "shell/gtk/facility_factories.h"

namespace tellowisp::shell::gtk {
namespace {

class UnavailableAutostart final : public Autostart {
 public:
  Result<bool> is_enabled() override { return fail(text()); }
  Result<void> enable() override { return fail(text()); }
  Result<void> disable() override { return fail(text()); }

 private:
  static std::string text() { return "start at log-on is not available in this build"; }
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(App&) { return std::make_unique<UnavailableAutostart>(); }

}  // namespace tellowisp::shell::gtk
