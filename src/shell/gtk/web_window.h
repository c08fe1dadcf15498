#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shell/window.h"

namespace tellowisp::shell::gtk {

class GtkApp;

// A GTK window holding one web view on the application's own page. Members marked "main"
// run on the main thread only; the Window operations carry themselves there.
class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(GtkApp& app, WindowOptions options);
  ~WebWindow() override;

  // main: makes the GTK window (realised, hidden) and its web view, without loading the page.
  Result<void> create();
  // main: starts loading the page, and shows a window configured as visible. Once only.
  void load_page();

  const std::string& label() const override { return options_.label; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<bool> is_visible() override;
  Result<void> set_size(LogicalSize size) override;
  Result<void> set_position(LogicalPosition position) override;
  Result<LogicalSize> inner_size() override;
  Result<LogicalPosition> outer_position() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<void> set_focus() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> toggle_maximize() override;
  Result<void> start_dragging() override;
  Result<void> close() override;
  Result<void> destroy() override;

  // main: page-side event listeners ("plugin:event|listen").
  std::uint64_t add_page_listener(std::string event, std::uint64_t handler);
  void remove_page_listener(std::uint64_t id);
  void deliver_event(const std::string& event, const std::string& payload_json);
  // main: calls the page's callback `handler` with `payload_json`.
  void run_callback(std::uint64_t handler, const std::string& payload_json);
  // main
  std::string uri() const;
  const WindowOptions& options() const { return options_; }
  bool alive() const { return window_ != nullptr; }
  double scale_factor() const;
  std::string title() const;

 private:
  // The steps of create().
  void make_toplevel();
  void paint_background();
  void make_content_manager();
  void make_view();
  Result<void> on_main(std::function<Result<void>()> op);
  void destroy_now();
  void pin_size(LogicalSize size);
  void evaluate(const std::string& script);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static void on_e2e_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
  static void on_shown(GtkWidget*, gpointer self);
  static void on_hidden(GtkWidget*, gpointer self);
  void stop_keeping_context();

  GtkApp& app_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  guint context_timer_ = 0;  // while shown: see on_shown
  bool page_loading_ = false;

  struct PageListener {
    std::uint64_t id;
    std::string event;
    std::uint64_t handler;
  };
  std::vector<PageListener> page_listeners_;
  std::uint64_t next_page_listener_ = 1;
};

}  // namespace tellowisp::shell::gtk
