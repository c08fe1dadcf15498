#include "shell/gtk/tray_appindicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>

namespace tellowisp::shell::gtk {
namespace {

Result<std::filesystem::path> write_icon(const std::string& id, const TrayImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return fail("tray icon: malformed image");
  }
  const char* runtime = g_get_user_runtime_dir();
  std::filesystem::path dir = std::filesystem::path(runtime) / "tellowisp" / "icons";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("tray icon: " + ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  std::filesystem::path file = dir / (id + ".png");
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               image.width, image.height, image.width * 4,
                                               nullptr, nullptr);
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

}  // namespace

Result<std::unique_ptr<AppIndicatorTray>> AppIndicatorTray::create(const std::string& id,
                                                                   std::vector<TrayMenuItem> items,
                                                                   Handler handler,
                                                                   const TrayImage* image) {
  auto tray = std::unique_ptr<AppIndicatorTray>(new AppIndicatorTray());
  tray->handler_ = std::move(handler);
  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  for (auto& item : items) {
    auto entry = std::make_unique<Entry>();
    entry->item = item;
    entry->owner = tray.get();
    switch (item.kind) {
      case TrayMenuItem::Kind::Separator:
        entry->widget = gtk_separator_menu_item_new();
        break;
      case TrayMenuItem::Kind::Check:
        entry->widget = gtk_check_menu_item_new_with_label(item.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry->widget), item.checked);
        break;
      case TrayMenuItem::Kind::Normal:
        entry->widget = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    if (!entry->widget) return fail("tray: cannot create menu item \"" + item.id + "\"");
    if (item.kind != TrayMenuItem::Kind::Separator) {
      entry->signal = g_signal_connect(
          entry->widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* e = static_cast<Entry*>(data);
            if (e->owner->handler_) {
              // Copies: the handler may replace the menu's state while it runs.
              Handler h = e->owner->handler_;
              std::string clicked = e->item.id;
              h(clicked);
            }
          }),
          entry.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), entry->widget);
    gtk_widget_show(entry->widget);
    tray->entries_.push_back(std::move(entry));
  }

  std::string icon_name = "tellowisp";
  std::string theme_path;
  if (image) {
    auto file = write_icon(id, *image);
    if (!file) return fail(file.error());
    icon_name = file->stem().string();
    theme_path = file->parent_path().string();
  }
  tray->indicator_ =
      app_indicator_new(id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->indicator_) return fail("tray: cannot create the status icon");
  if (!theme_path.empty()) app_indicator_set_icon_theme_path(tray->indicator_, theme_path.c_str());
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

AppIndicatorTray::~AppIndicatorTray() {
  for (auto& e : entries_) {
    if (e->signal) {
      g_signal_handler_disconnect(e->widget, e->signal);
    }
  }
  if (indicator_) g_object_unref(indicator_);
  if (menu_) g_object_unref(menu_);
}

AppIndicatorTray::Entry* AppIndicatorTray::find(const std::string& id) {
  for (auto& e : entries_) {
    if (e->item.id == id) return e.get();
  }
  return nullptr;
}

const AppIndicatorTray::Entry* AppIndicatorTray::find(const std::string& id) const {
  return const_cast<AppIndicatorTray*>(this)->find(id);
}

Result<void> AppIndicatorTray::set_checked(const std::string& id, bool checked) {
  Entry* e = find(id);
  if (!e || e->item.kind != TrayMenuItem::Kind::Check) {
    return fail("tray: no check item \"" + id + "\"");
  }
  // GTK activates a check item whose mark changes; that is no click of the user's.
  g_signal_handler_block(e->widget, e->signal);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(e->widget), checked);
  g_signal_handler_unblock(e->widget, e->signal);
  e->item.checked = checked;
  return {};
}

Result<bool> AppIndicatorTray::is_checked(const std::string& id) const {
  const Entry* e = find(id);
  if (!e || e->item.kind != TrayMenuItem::Kind::Check) {
    return fail("tray: no check item \"" + id + "\"");
  }
  return static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(e->widget)));
}

}  // namespace tellowisp::shell::gtk
