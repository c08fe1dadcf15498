/*
 * Builds notification-area icons through libayatana-appindicator, each carrying a GTK menu. The
 * factory methods make the items, create_menu gathers them, and build_icon attaches the menu,
 * connects every item's "activate" to one shared handler, writes the optional image as a PNG and
 * starts the registration. on_connection_changed marks each icon answered; once all have answered,
 * it runs the callbacks queued by when_registered. Items and menus sink their own references to
 * the GTK widgets, and the tray keeps each icon's menu and handler for as long as it keeps the
 * icon's indicator.
 */
#include "shell/gtk/tray_appindicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "shell/gtk/facility_factories.h"
#include "shell/guarded.h"

// After the others, whose declarations its macros (None, Bool, Status) could rewrite.
#include <gdk/gdkx.h>

namespace tellowisp::shell::gtk {
namespace {

// The watcher's well-known bus name, also used as the interface whose property is read.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// A StatusNotifier watcher on the session bus that a host (a panel) has joined. A watcher that
// cannot say (no such property, too slow to answer) is taken at its word of being there.
bool status_notifier_host() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // NO_AUTO_START: a watcher that is not already running is not started by this call, and the call
  // waits at most 1000 ms.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    // Only an owner-less name or an unknown service means no watcher; any other failure, a timeout
    // included, returns true.
    const bool no_watcher = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
    g_clear_error(&error);
    return !no_watcher;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Only a boolean false means no host; a value of any other type counts as a host being there.
  const bool host = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return host;
}

// A system tray of the older kind (XEmbed) on this screen, where the library's fallback icon
// docks.
bool xembed_tray() {
  GdkDisplay* display = gdk_display_get_default();
  // Under Wayland, or with no display at all, there is no XEmbed tray.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  // The tray manager owns a selection named after the screen number: screen 0 gives
  // "_NET_SYSTEM_TRAY_S0".
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(x));
  return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

// One menu entry: its widget, its kind, and after connect the handler it calls with its id when
// activated.
class GtkTrayItem final : public MenuItem {
 public:
  GtkTrayItem(std::string id, MenuItemKind kind, GtkWidget* widget)
      : id_(std::move(id)), kind_(kind), widget_(widget) {
    // Sinking the floating reference makes the item an owner of the widget, so the widget lives as
    // long as the item; the destructor's unref balances it.
    g_object_ref_sink(widget_);
    gtk_widget_show(widget_);
  }
  ~GtkTrayItem() override {
    // The handler is disconnected before the reference is dropped, because the menu may keep the
    // widget alive and its callback points at this item.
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
    // Separators never get a handler, and a second connect is ignored, so the first handler stays.
    if (kind_ == MenuItemKind::separator || signal_) return;
    handler_ = std::move(handler);
    // The unary + turns the captureless lambda into a plain function pointer for G_CALLBACK;
    // `this` travels as the user data.
    signal_ = g_signal_connect(widget_, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                 auto* self = static_cast<GtkTrayItem*>(data);
                                 // Copies: the handler may change the menu while it runs.
                                 std::shared_ptr<MenuHandler> h = self->handler_;
                                 std::string id = self->id_;
                                 // A handler that holds no function is skipped.
                                 if (h && *h) run_guarded("tray menu", [&] { (*h)(id); });
                               }),
                               this);
  }

 private:
  std::string id_;
  MenuItemKind kind_;
  GtkWidget* widget_;
  // Zero means not connected; g_signal_connect returns a nonzero id on success.
  gulong signal_ = 0;
  std::shared_ptr<MenuHandler> handler_;
};

// A GTK menu holding its items in the order given; keeping the shared items keeps their widgets
// and handlers alive with the menu.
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
  // The pixels must be 4 bytes each: a 16x16 image needs exactly 1024 bytes. A zero width or
  // height is refused.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return fail("tray icon: the image's size does not match its pixels");
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // An existing directory is no error; any other failure gives the system's message and code.
  if (ec) return fail("tray icon: " + ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  std::filesystem::path file = dir / (name + ".png");
  // The pixbuf reads image.rgba in place, with no free function, which holds because it is
  // released before this function returns; each row is width*4 bytes.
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

// Disconnecting every handler whose data is this tray keeps connection-changed signals from
// reaching a destroyed tray; the unref drops the reference app_indicator_new gave.
AppIndicatorTray::~AppIndicatorTray() {
  for (auto& icon : icons_) {
    g_signal_handlers_disconnect_by_data(icon.indicator, this);
    g_object_unref(icon.indicator);
  }
}

// Either kind of host counts, since the library falls back to the XEmbed icon.
bool AppIndicatorTray::has_host() { return status_notifier_host() || xembed_tray(); }

void AppIndicatorTray::when_registered(std::function<void()> then) {
  // When no icon has been built yet, all_answered is true and `then` runs at once.
  if (all_answered())
    then();
  else
    waiting_.push_back(std::move(then));
}

bool AppIndicatorTray::all_answered() const {
  return std::ranges::all_of(icons_, [](const Built& icon) { return icon.answered; });
}

// The library's first answer for an icon: registered with the watcher (true), or no watcher
// and perhaps the fallback icon (false). Later ones follow hosts coming and going.
void AppIndicatorTray::on_connection_changed(AppIndicator* indicator, gboolean, gpointer data) {
  // The connected flag is ignored: any first answer, taken or not, marks the icon.
  auto* self = static_cast<AppIndicatorTray*>(data);
  for (Built& icon : self->icons_)
    if (icon.indicator == indicator) icon.answered = true;
  if (!self->all_answered()) return;
  // The queue is swapped out before the callbacks run, so a callback that queues another does not
  // change this loop, and later signals find it empty: each callback runs once.
  for (auto& then : std::exchange(self->waiting_, {})) run_guarded("tray registered", then);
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
  // The mark is set before the item exists, so no handler is there to see it.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
  return std::make_shared<GtkTrayItem>(std::move(id), MenuItemKind::check, w);
}

Result<std::shared_ptr<MenuItem>> AppIndicatorTray::create_separator() {
  GtkWidget* w = gtk_separator_menu_item_new();
  if (!w) return fail("tray: cannot create a separator");
  return std::make_shared<GtkTrayItem>(std::string(), MenuItemKind::separator, w);
}

// All or nothing: an item of another tray, or one whose widget already has a parent, fails the
// whole call before any widget is appended.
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
  // The first icon is "tellowisp"; with one icon already built, the next is "tellowisp-2".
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
      // Cleared so that no theme path is set for an image that was not written.
      icon_dir.clear();
    }
  }
  AppIndicator* indicator =
      app_indicator_new(id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return fail("tray: cannot create the notification-area icon");
  if (!icon_dir.empty()) app_indicator_set_icon_theme_path(indicator, icon_dir.c_str());

  // One handler shared by every item of this menu and kept in Built as well.
  auto handler = std::make_shared<MenuHandler>(std::move(on_menu_event));
  // Items already connected keep their first handler, so a menu reused for a second icon still
  // reports to the first icon's handler.
  for (auto& item : gtk_menu->items()) item->connect(handler);
  app_indicator_set_menu(indicator, GTK_MENU(gtk_menu->widget()));
  // Built keeps the menu and the handler alive with the indicator; answered starts false, so
  // when_registered waits for this icon too.
  icons_.push_back({indicator, std::move(menu), std::move(handler)});
  // Before the status, which starts the registration.
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed), this);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  last_id_ = id;
  return {};
}

std::unique_ptr<Tray> make_tray(App&) { return std::make_unique<AppIndicatorTray>(); }

void when_tray_registered(Tray& tray, std::function<void()> then) {
  // Any other tray has no registration to wait for, so `then` runs at once.
  if (auto* ours = dynamic_cast<AppIndicatorTray*>(&tray))
    ours->when_registered(std::move(then));
  else
    then();
}

}  // namespace tellowisp::shell::gtk
