#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/result.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace tellowisp::shell::gtk {

struct TrayMenuItem {
  enum class Kind { Normal, Check, Separator };
  Kind kind = Kind::Normal;
  std::string id;
  std::string text;
  bool checked = false;
};

// An RGBA image, rows top to bottom, 4 bytes per pixel.
struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// A notification-area icon with its menu, through a StatusNotifierItem (libayatana-appindicator).
// Clicks reach the handler, with the item's id, on the main thread. Main thread only.
class AppIndicatorTray {
 public:
  using Handler = std::function<void(const std::string& id)>;

  // `id` names the item on the bus; `image`, when given, is written as a PNG into a folder of the
  // user's runtime or cache directory for the panel to read.
  static Result<std::unique_ptr<AppIndicatorTray>> create(const std::string& id,
                                                           std::vector<TrayMenuItem> items,
                                                           Handler handler,
                                                           const TrayImage* image);
  ~AppIndicatorTray();
  AppIndicatorTray(const AppIndicatorTray&) = delete;
  AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

  // Sets a check item's mark without reporting a click.
  Result<void> set_checked(const std::string& id, bool checked);
  Result<bool> is_checked(const std::string& id) const;

 private:
  struct Entry {
    TrayMenuItem item;
    AppIndicatorTray* owner = nullptr;
    GtkWidget* widget = nullptr;
    unsigned long signal = 0;
  };
  AppIndicatorTray() = default;
  Entry* find(const std::string& id);
  const Entry* find(const std::string& id) const;

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<Entry>> entries_;
  Handler handler_;
};

}  // namespace tellowisp::shell::gtk
