#include "shell/gtk/tray_appindicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <string>

#include "shell/gtk/facility_factories.h"
#include "shell/guarded.h"

namespace tellowisp::shell::gtk {
namespace {

class GtkTrayItem final : public MenuItem {
 public:
  GtkTrayItem(std::string id, MenuItemKind kind, GtkWidget* widget)
      : id_(std::move(id)), kind_(kind), widget_(widget) {
    g_object_ref_sink(widget_);
    gtk_widget_show(widget_);
  }
  ~GtkTrayItem() override {
    if (signal_) g_signal_handler_disconnect(widget_, signal_);
    g_object_unref(widget_);
  }

  const std::string& id() const override { return id_; }
  MenuItemKind kind() const override { return kind_; }

  Result<void> set_checked(bool checked) override {
    if (kind_ != MenuItemKind::check) return fail("tray: \"" + id_ + "\" is not a check item");
    // GTK activates a check item whose mark changes; that is no click of the user's.
    if (signal_) g_signal_handler_block(widget_, signal_);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
    if (signal_) g_signal_handler_unblock(widget_, signal_);
    return {};
  }

  Result<bool> is_checked() override {
    if (kind_ != MenuItemKind::check) return fail("tray: \"" + id_ + "\" is not a check item");
    return static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget_)));
  }

  GtkWidget* widget() const { return widget_; }

  void connect(std::shared_ptr<MenuHandler> handler) {
    if (kind_ == MenuItemKind::separator || signal_) return;
    handler_ = std::move(handler);
    signal_ = g_signal_connect(widget_, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                 auto* self = static_cast<GtkTrayItem*>(data);
                                 // Copies: the handler may change the menu while it runs.
                                 std::shared_ptr<MenuHandler> h = self->handler_;
                                 std::string id = self->id_;
                                 if (h && *h) run_guarded("tray menu", [&] { (*h)(id); });
                               }),
                               this);
  }

 private:
  std::string id_;
  MenuItemKind kind_;
  GtkWidget* widget_;
  gulong signal_ = 0;
  std::shared_ptr<MenuHandler> handler_;
};

class GtkTrayMenu final : public Menu {
 public:
  explicit GtkTrayMenu(std::vector<std::shared_ptr<GtkTrayItem>> items)
      : menu_(gtk_menu_new()), items_(std::move(items)) {
    g_object_ref_sink(menu_);
    for (auto& item : items_) gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item->widget());
  }
  ~GtkTrayMenu() override { g_object_unref(menu_); }
  GtkWidget* widget() const { return menu_; }
  const std::vector<std::shared_ptr<GtkTrayItem>>& items() const { return items_; }

 private:
  GtkWidget* menu_;
  std::vector<std::shared_ptr<GtkTrayItem>> items_;
};

}  // namespace

Result<std::filesystem::path> write_png(const Icon& image, const std::filesystem::path& dir,
                                        const std::string& name) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return fail("tray icon: the image's size does not match its pixels");
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("tray icon: " + ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  std::filesystem::path file = dir / (name + ".png");
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(image.width),
                                               static_cast<int>(image.height),
                                               static_cast<int>(image.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  gboolean ok = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    std::string text = std::string("tray icon: ") + (error ? error->message : "cannot save");
    g_clear_error(&error);
    return fail(text);
  }
  return file;
}

AppIndicatorTray::~AppIndicatorTray() {
  for (auto& icon : icons_) g_object_unref(icon.indicator);
}

Result<std::shared_ptr<MenuItem>> AppIndicatorTray::create_item(std::string id, std::string text) {
  GtkWidget* w = gtk_menu_item_new_with_label(text.c_str());
  if (!w) return fail("tray: cannot create the item \"" + id + "\"");
  return std::make_shared<GtkTrayItem>(std::move(id), MenuItemKind::item, w);
}

Result<std::shared_ptr<MenuItem>> AppIndicatorTray::create_check_item(std::string id,
                                                                      std::string text,
                                                                      bool checked) {
  GtkWidget* w = gtk_check_menu_item_new_with_label(text.c_str());
  if (!w) return fail("tray: cannot create the item \"" + id + "\"");
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
  return std::make_shared<GtkTrayItem>(std::move(id), MenuItemKind::check, w);
}

Result<std::shared_ptr<MenuItem>> AppIndicatorTray::create_separator() {
  GtkWidget* w = gtk_separator_menu_item_new();
  if (!w) return fail("tray: cannot create a separator");
  return std::make_shared<GtkTrayItem>(std::string(), MenuItemKind::separator, w);
}

Result<std::shared_ptr<Menu>> AppIndicatorTray::create_menu(
    std::vector<std::shared_ptr<MenuItem>> items) {
  std::vector<std::shared_ptr<GtkTrayItem>> ours;
  for (auto& item : items) {
    auto gtk_item = std::dynamic_pointer_cast<GtkTrayItem>(item);
    if (!gtk_item) return fail("tray: a menu item of another tray");
    if (gtk_widget_get_parent(gtk_item->widget())) {
      return fail("tray: the item \"" + gtk_item->id() + "\" is already in a menu");
    }
    ours.push_back(std::move(gtk_item));
  }
  return std::make_shared<GtkTrayMenu>(std::move(ours));
}

Result<void> AppIndicatorTray::build_icon(std::shared_ptr<Menu> menu, MenuHandler on_menu_event,
                                          std::optional<Icon> image) {
  auto gtk_menu = std::dynamic_pointer_cast<GtkTrayMenu>(menu);
  if (!gtk_menu) return fail("tray: a menu of another tray");
  std::string id = icons_.empty() ? "tellowisp" : "tellowisp-" + std::to_string(icons_.size() + 1);

  std::string icon_name;
  std::filesystem::path icon_dir;
  if (image) {
    icon_dir = std::filesystem::path(g_get_user_runtime_dir()) / "tellowisp" / "icons";
    // Without its file the icon has no image; the tray and the program go on.
    if (auto file = write_png(*image, icon_dir, id); file) {
      icon_name = id;
    } else {
      std::fprintf(stderr, "tellowisp: %s; the tray icon has no image\n", file.error().c_str());
      icon_dir.clear();
    }
  }
  AppIndicator* indicator =
      app_indicator_new(id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return fail("tray: cannot create the notification-area icon");
  if (!icon_dir.empty()) app_indicator_set_icon_theme_path(indicator, icon_dir.c_str());

  auto handler = std::make_shared<MenuHandler>(std::move(on_menu_event));
  for (auto& item : gtk_menu->items()) item->connect(handler);
  app_indicator_set_menu(indicator, GTK_MENU(gtk_menu->widget()));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  icons_.push_back({indicator, std::move(menu), std::move(handler)});
  last_id_ = id;
  return {};
}

std::unique_ptr<Tray> make_tray(App&) { return std::make_unique<AppIndicatorTray>(); }

}  // namespace tellowisp::shell::gtk
