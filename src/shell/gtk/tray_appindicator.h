#pragma once

#include <glib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/result.h"
#include "shell/facilities.h"
#include "shell/geometry.h"

typedef struct _AppIndicator AppIndicator;

namespace tellowisp::shell::gtk {

// The notification-area icon as a StatusNotifierItem (libayatana-appindicator) whose menu is a
// GTK menu exported over D-Bus. Clicks reach the menu handler, with the item's id, on the main
// thread. Main thread only.
class AppIndicatorTray final : public Tray {
 public:
  AppIndicatorTray() = default;
  ~AppIndicatorTray() override;

  Result<std::shared_ptr<MenuItem>> create_item(std::string id, std::string text) override;
  Result<std::shared_ptr<MenuItem>> create_check_item(std::string id, std::string text,
                                                      bool checked) override;
  Result<std::shared_ptr<MenuItem>> create_separator() override;
  Result<std::shared_ptr<Menu>> create_menu(std::vector<std::shared_ptr<MenuItem>> items) override;
  // The image is written as a PNG under the user's runtime folder for the panel to read.
  Result<void> build_icon(std::shared_ptr<Menu> menu, MenuHandler on_menu_event,
                          std::optional<Icon> image) override;

  bool has_host() override;

  // The bus id of the last icon built ("tellowisp", then "tellowisp-2", ...).
  const std::string& last_id() const { return last_id_; }
  // Calls `then` once every icon built so far has had the notification area's first answer
  // (taken, or nowhere to go); at once when they all have.
  void when_registered(std::function<void()> then);

 private:
  struct Built {
    AppIndicator* indicator;
    std::shared_ptr<Menu> menu;
    std::shared_ptr<MenuHandler> handler;
    bool answered = false;
  };
  static void on_connection_changed(AppIndicator* indicator, gboolean connected, gpointer self);
  bool all_answered() const;

  std::vector<Built> icons_;
  std::string last_id_;
  std::vector<std::function<void()>> waiting_;
};

// Writes `image` as <dir>/<name>.png.
Result<std::filesystem::path> write_png(const Icon& image, const std::filesystem::path& dir,
                                        const std::string& name);

}  // namespace tellowisp::shell::gtk
