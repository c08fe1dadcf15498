#include "shell/gtk/web_window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "shell/gtk/bridge.h"
#include "shell/gtk/gtk_app.h"
#include "shell/json_text.h"
#include "shell/test_hooks.h"

namespace tellowisp::shell::gtk {

namespace {

constexpr const char* kBridgeHandler = "tellowisp";
constexpr const char* kE2eHandler = "tellowispE2e";

Result<void> gone(const std::string& label) { return fail("the window `" + label + "` no longer exists"); }

GdkPixbuf* pixbuf_of(const Icon& icon) {
  GBytes* bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

// GTK 3 keeps a move asked of a hidden window for the moment it is shown, and then asks the
// window system for it only when it differs from the last position GTK itself asked for. A window
// that another client (a window manager's drag, xdotool) has moved in the meantime therefore stays
// where that client put it when it is shown again with the position of the time before. While the
// window is hidden, the move also goes to the window system at once (as GTK does itself for a
// shown window). Can go with GTK 3: GTK 4 has no window positions.
namespace gtk3_unmapped_move {

void move(GtkWindow* window, int x, int y) {
  gtk_window_move(window, x, y);
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface && !gtk_widget_get_mapped(GTK_WIDGET(window))) gdk_window_move(surface, x, y);
}

}  // namespace gtk3_unmapped_move

// GTK 3 ignores the sizes a program asks of a window that is not resizable. A window the user
// may not resize therefore stays resizable for GTK, with its minimum and maximum pinned to the
// size the program gave (which also tells the window manager that the user may not change it).
// Can go when the toolkit sizes a non-resizable window as the program asks.
namespace gtk3_fixed_size {

void allow_program_sizes(GtkWindow* window) { gtk_window_set_resizable(window, TRUE); }

void pin(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

}  // namespace gtk3_fixed_size

// WebKitGTK reads every page message into one script context of its own, which it drops after
// 10 s without use; the next message then pays for a new one (7-8 ms here). That message is
// most often a long recording's audio, so while a window is shown the context is used every few
// seconds, by a script whose result is read. Can go when the engine keeps that context (or a
// new one costs no more than a frame).
namespace webkit_message_context {

// Every 4 s until `view` answers null; returns the timer's source.
guint keep_warm(std::function<WebKitWebView*()> view) {
  using View = std::function<WebKitWebView*()>;
  return g_timeout_add_seconds_full(
      G_PRIORITY_LOW, 4,
      [](gpointer data) -> gboolean {
        WebKitWebView* target = (*static_cast<View*>(data))();
        if (!target) return G_SOURCE_REMOVE;
        webkit_web_view_evaluate_javascript(
            target, "0", 1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer) {
              if (JSCValue* value =
                      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                g_object_unref(value);
            },
            nullptr);
        return G_SOURCE_CONTINUE;
      },
      new View(std::move(view)), [](gpointer data) { delete static_cast<View*>(data); });
}

}  // namespace webkit_message_context

WebWindow::WebWindow(GtkApp& app, WindowOptions options) : app_(app), options_(std::move(options)) {}

WebWindow::~WebWindow() = default;

Result<void> WebWindow::create() {
  make_toplevel();
  paint_background();
  make_content_manager();
  make_view();
  // Realised now, hidden or not: the window exists for the window system from the start.
  gtk_widget_realize(window_);
  return {};
}

void WebWindow::make_toplevel() {
  const WindowOptions& o = options_;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(std::lround(o.inner_size.width)),
                              static_cast<int>(std::lround(o.inner_size.height)));
  gtk3_fixed_size::allow_program_sizes(win);
  pin_size(o.inner_size);
  gtk_window_set_decorated(win, o.decorations);
  gtk_window_set_keep_above(win, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, o.skip_taskbar);
  // Not focused when shown: the window that has the keyboard focus keeps it. The window
  // stays focusable, so a click into it does take the focus.
  gtk_window_set_focus_on_map(win, o.focus);
  if (const auto& icon = app_.config().default_window_icon) {
    GdkPixbuf* pixbuf = pixbuf_of(*icon);
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
  }
  if (o.position) gtk_window_move(win, static_cast<int>(std::lround(o.position->x)),
                                  static_cast<int>(std::lround(o.position->y)));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "show", G_CALLBACK(on_shown), this);
  g_signal_connect(window_, "hide", G_CALLBACK(on_hidden), this);
}

// Transparent, or the background colour shown until the page paints; no shadow when asked.
void WebWindow::paint_background() {
  const WindowOptions& o = options_;
  GtkStyleContext* style = gtk_widget_get_style_context(window_);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule;
  if (o.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, rgba);
    gtk_widget_set_app_paintable(window_, TRUE);
    rule = "window { background-color: transparent; box-shadow: none; }";
  } else if (o.background_color) {
    const Rgba& c = *o.background_color;
    rule = "window { background-color: rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
           std::to_string(c.b) + "," + std::to_string(c.a / 255.0) + "); }";
  }
  if (!o.shadow) rule += " window, decoration { box-shadow: none; margin: 0; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// The page's side of the bridge: its label before any page script runs, the command handler,
// and in a testing build the e2e handler and script.
void WebWindow::make_content_manager() {
  const WindowOptions& o = options_;
  content_ = webkit_user_content_manager_new();
  std::string label_script = "(window.__TELLOWISP_IPC__ ||= {}).label = " + json_quote(o.label) + ";";
  WebKitUserScript* label_user_script =
      webkit_user_script_new(label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, label_user_script);
  webkit_user_script_unref(label_user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler, nullptr);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_message), this);
  if (!app_.e2e_enabled()) return;
  webkit_user_content_manager_register_script_message_handler(content_, kE2eHandler);
  g_signal_connect(content_, (std::string("script-message-received::") + kE2eHandler).c_str(),
                   G_CALLBACK(on_e2e_message), this);
  if (!app_.e2e_script().empty() && app_.e2e_script_label() == o.label) {
    WebKitUserScript* s = webkit_user_script_new(app_.e2e_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, s);
    webkit_user_script_unref(s);
  }
}

void WebWindow::make_view() {
  const WindowOptions& o = options_;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Microphone capture through getUserMedia.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings,
                                              test_hook("TELLOWISP_DEVTOOLS").has_value());
  if (app_.e2e_enabled()) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                       "user-content-manager", content_, "settings", settings, nullptr));
  g_object_unref(settings);
  if (o.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (o.background_color) {
    const Rgba& c = *o.background_color;
    GdkRGBA colour{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view_, &colour);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
}

void WebWindow::load_page() {
  if (!view_ || page_loading_) return;
  page_loading_ = true;
  const WindowOptions& o = options_;
  std::string url = o.url.starts_with('/') ? o.url : "/" + o.url;
  webkit_web_view_load_uri(view_, (app_.config().scheme + "://localhost" + url).c_str());
  if (o.visible) {
    if (o.focus)
      gtk_window_present(GTK_WINDOW(window_));
    else
      gtk_widget_show(window_);
  }
}

void WebWindow::pin_size(LogicalSize size) {
  if (options_.resizable) return;
  gtk3_fixed_size::pin(GTK_WINDOW(window_), static_cast<int>(std::lround(size.width)),
                       static_cast<int>(std::lround(size.height)));
}

Result<void> WebWindow::on_main(std::function<Result<void>()> op) {
  return app_.on_main([this, op = std::move(op)]() -> Result<void> {
    if (!window_) return gone(options_.label);
    return op();
  });
}

Result<void> WebWindow::show() {
  return on_main([this]() -> Result<void> {
    if (options_.focus)
      gtk_window_present(GTK_WINDOW(window_));
    else
      gtk_widget_show(window_);
    return {};
  });
}

Result<void> WebWindow::hide() {
  return on_main([this]() -> Result<void> {
    gtk_widget_hide(window_);
    return {};
  });
}

Result<bool> WebWindow::is_visible() {
  return app_.on_main([this]() -> Result<bool> {
    if (!window_) return std::unexpected(gone(options_.label).error());
    return static_cast<bool>(gtk_widget_get_visible(window_));
  });
}

Result<void> WebWindow::set_size(LogicalSize size) {
  return on_main([this, size]() -> Result<void> {
    int w = static_cast<int>(std::lround(size.width)), h = static_cast<int>(std::lround(size.height));
    if (w <= 0 || h <= 0) return fail("a window size must be positive");
    pin_size(size);
    gtk_window_resize(GTK_WINDOW(window_), w, h);
    return {};
  });
}

Result<void> WebWindow::set_position(LogicalPosition position) {
  return on_main([this, position]() -> Result<void> {
    gtk3_unmapped_move::move(GTK_WINDOW(window_), static_cast<int>(std::lround(position.x)),
                             static_cast<int>(std::lround(position.y)));
    return {};
  });
}

Result<LogicalSize> WebWindow::inner_size() {
  return app_.on_main([this]() -> Result<LogicalSize> {
    if (!window_) return std::unexpected(gone(options_.label).error());
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return LogicalSize{static_cast<double>(w), static_cast<double>(h)};
  });
}

Result<LogicalPosition> WebWindow::outer_position() {
  return app_.on_main([this]() -> Result<LogicalPosition> {
    if (!window_) return std::unexpected(gone(options_.label).error());
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return LogicalPosition{static_cast<double>(x), static_cast<double>(y)};
  });
}

Result<std::optional<Monitor>> WebWindow::current_monitor() {
  return app_.on_main([this]() -> Result<std::optional<Monitor>> {
    if (!window_) return std::unexpected(gone(options_.label).error());
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    if (!monitor) return std::optional<Monitor>();
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    Monitor m;
    m.scale_factor = scale;
    m.position = {static_cast<std::int64_t>(area.x) * scale, static_cast<std::int64_t>(area.y) * scale};
    m.size = {static_cast<std::int64_t>(area.width) * scale, static_cast<std::int64_t>(area.height) * scale};
    return std::optional<Monitor>(m);
  });
}

Result<void> WebWindow::set_focus() {
  return on_main([this]() -> Result<void> {
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  });
}

Result<void> WebWindow::minimize() {
  return on_main([this]() -> Result<void> {
    gtk_window_iconify(GTK_WINDOW(window_));
    return {};
  });
}

Result<void> WebWindow::unminimize() {
  return on_main([this]() -> Result<void> {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
  });
}

Result<void> WebWindow::toggle_maximize() {
  return on_main([this]() -> Result<void> {
    if (gtk_window_is_maximized(GTK_WINDOW(window_)))
      gtk_window_unmaximize(GTK_WINDOW(window_));
    else
      gtk_window_maximize(GTK_WINDOW(window_));
    return {};
  });
}

Result<void> WebWindow::start_dragging() {
  return on_main([this]() -> Result<void> {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer to drag the window with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    return {};
  });
}

Result<void> WebWindow::close() {
  auto self = shared_from_this();
  return on_main([this, self]() -> Result<void> {
    WindowEvent event(WindowEventKind::close_requested);
    app_.window_event(*this, event);
    if (!event.close_prevented() && window_) destroy_now();
    return {};
  });
}

// Keeps the page-message context warm while the window is shown (webkit_message_context).
void WebWindow::on_shown(GtkWidget*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->context_timer_) return;
  w->context_timer_ = webkit_message_context::keep_warm([weak = w->weak_from_this()]() -> WebKitWebView* {
    std::shared_ptr<WebWindow> window = weak.lock();
    return window ? window->view_ : nullptr;
  });
}

void WebWindow::on_hidden(GtkWidget*, gpointer self) { static_cast<WebWindow*>(self)->stop_keeping_context(); }

void WebWindow::stop_keeping_context() {
  if (context_timer_) g_source_remove(context_timer_);
  context_timer_ = 0;
}

Result<void> WebWindow::destroy() {
  auto self = shared_from_this();
  return on_main([this, self]() -> Result<void> {
    destroy_now();
    return {};
  });
}

void WebWindow::destroy_now() {
  if (!window_) return;
  auto self = shared_from_this();  // the app forgets the window below
  GtkWidget* w = window_;
  window_ = nullptr;
  view_ = nullptr;
  page_listeners_.clear();
  stop_keeping_context();
  g_signal_handlers_disconnect_by_data(w, this);
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
  }
  gtk_widget_destroy(w);
  app_.forget_window(options_.label);
  WindowEvent event(WindowEventKind::destroyed);
  app_.window_event(*this, event);
}

// ---- signals ------------------------------------------------------------------------------

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  auto keep = self->shared_from_this();
  WindowEvent event(WindowEventKind::close_requested);
  self->app_.window_event(*self, event);
  if (!event.close_prevented()) self->destroy_now();
  return TRUE;  // the window is destroyed by us, or stays
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  WindowEvent event(WindowEventKind::focused);
  self->app_.window_event(*self, event);
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  WindowEvent event(WindowEventKind::unfocused);
  self->app_.window_event(*self, event);
  return FALSE;
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  WindowEvent event(WindowEventKind::moved);
  self->app_.window_event(*self, event);
  return FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // Pages never open windows of their own; links for a new window go to the opener.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (is_app_uri(self->app_, uri)) {
    webkit_policy_decision_use(decision);
  } else {
    // Any other origin, in any frame, is refused.
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean WebWindow::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  const bool own_page = is_app_uri(self->app_, webkit_web_view_get_uri(view));
  const bool media = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
  // The microphone (and the list of devices) for the application's own pages only.
  const bool allow = media && own_page &&
                     (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) ||
                      !webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)));
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  self->app_.e2e_report("permission " + self->options_.label + " " + G_OBJECT_TYPE_NAME(request) +
                        (allow ? " allowed" : " denied"));
  return TRUE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // A new document: the old page's listeners are gone with it.
    self->page_listeners_.clear();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    self->app_.e2e_report("loaded " + self->options_.label + " " + (uri ? uri : ""));
  }
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  auto keep = self->shared_from_this();
  handle_bridge_message(self->app_, *self, message, reply);
  return TRUE;
}

void WebWindow::on_e2e_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  self->app_.e2e_report("message " + self->options_.label + " " + (text ? text : ""));
  g_free(text);
}

// ---- page side ----------------------------------------------------------------------------

std::uint64_t WebWindow::add_page_listener(std::string event, std::uint64_t handler) {
  std::uint64_t id = next_page_listener_++;
  page_listeners_.push_back({id, std::move(event), handler});
  return id;
}

void WebWindow::remove_page_listener(std::uint64_t id) {
  std::erase_if(page_listeners_, [id](const PageListener& l) { return l.id == id; });
}

void WebWindow::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!view_) return;
  std::string script;
  for (const PageListener& l : page_listeners_) {
    if (l.event != event) continue;
    script += "window.__TELLOWISP_IPC__.runCallback(" + std::to_string(l.handler) + ",{event:" + json_quote(event) +
              ",id:" + std::to_string(l.id) + ",payload:" + payload_json + "});";
  }
  if (!script.empty()) evaluate(script);
}

void WebWindow::run_callback(std::uint64_t handler, const std::string& payload_json) {
  if (!view_) return;
  evaluate("window.__TELLOWISP_IPC__.runCallback(" + std::to_string(handler) + "," + payload_json + ");");
}

void WebWindow::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::string WebWindow::uri() const {
  const char* u = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return u ? u : "";
}

double WebWindow::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }

std::string WebWindow::title() const {
  const char* t = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
  return t ? t : "";
}

}  // namespace tellowisp::shell::gtk
