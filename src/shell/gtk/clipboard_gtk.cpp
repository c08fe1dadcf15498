/*
 * Reads and writes the desktop's CLIPBOARD selection as UTF-8 text through GTK, each call run by
 * GtkApp::on_main, which the class comment says waits for the main thread when called off it.
 */
#include <gtk/gtk.h>

#include "shell/gtk/gtk_app.h"

namespace tellowisp::shell::gtk {
namespace {

// The CLIPBOARD selection, owned by this process once written; off the main thread each
// call waits for the main thread to do it.
class GtkClipboard final : public Clipboard {
 public:
  explicit GtkClipboard(GtkApp& app) : app_(app) {}

  Result<void> write_text(std::string_view text) override {
    // The lambda gets its own copy, so it does not depend on the caller's buffer.
    std::string copy(text);
    return app_.on_main([copy]() -> Result<void> {
      // Refused before anything is set, so a failed write leaves the clipboard as it was.
      if (!g_utf8_validate(copy.data(), static_cast<gssize>(copy.size()), nullptr))
        return fail("the text for the clipboard is not UTF-8");
      ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (!clipboard) return fail("no clipboard on this display");
      gtk_clipboard_set_text(clipboard, copy.data(), static_cast<gint>(copy.size()));
      return {};
    });
  }

  Result<std::string> read_text() override {
    return app_.on_main([]() -> Result<std::string> {
      ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (!clipboard) return fail("no clipboard on this display");
      // Waits for the selection's owner to answer; null when the clipboard is empty or holds
      // nothing convertible to text.
      gchar* text = gtk_clipboard_wait_for_text(clipboard);
      if (!text) return fail("the clipboard holds no text");
      std::string out(text);
      g_free(text);
      return out;
    });
  }

 private:
  GtkApp& app_;
};

}  // namespace

std::unique_ptr<Clipboard> make_clipboard(GtkApp& app) { return std::make_unique<GtkClipboard>(app); }

}  // namespace tellowisp::shell::gtk
