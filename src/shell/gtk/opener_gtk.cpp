/*
 * Opens an address with the desktop's default handler, but only if the permission grant has an
 * opener scope that accepts it. The launch runs on the main thread, and the caller waits for its
 * result.
 */
#include <gio/gio.h>

#include "shell/grant.h"
#include "shell/gtk/gtk_app.h"

namespace tellowisp::shell::gtk {
namespace {

// Addresses in the grant's opener scope go to the desktop's default handler.
class GioOpener final : public Opener {
 public:
  explicit GioOpener(GtkApp& app) : app_(app) {}

  Result<void> open_url(std::string_view url) override {
    const Grant& grant = *app_.context().grant;
    auto scope = grant.scopes.find("opener");
    std::string target(url);
    // A grant with no "opener" entry refuses every address. The check runs on the calling thread,
    // before anything is queued to the main thread.
    if (scope == grant.scopes.end() || !url_in_scope(scope->second, target))
      return fail("the address " + target + " is not allowed by the opener's scope");
    return app_.on_main([target]() -> Result<void> {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) {
        // A failure that comes without a GError still gives the caller a reason.
        std::string why = error ? error->message : "no handler";
        g_clear_error(&error);
        return fail(why);
      }
      return {};
    });
  }

 private:
  GtkApp& app_;
};

}  // namespace

std::unique_ptr<Opener> make_opener(GtkApp& app) { return std::make_unique<GioOpener>(app); }

}  // namespace tellowisp::shell::gtk
