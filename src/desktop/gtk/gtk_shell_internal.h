#pragma once

// GtkShell itself; only the shell's own sources and its window tests include this header.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "desktop/gtk/gtk_shell.h"
#include "platform/runtime.h"

namespace dorv::desktop::gtk {

// Threads: the GTK objects and every member not marked otherwise belong to the main thread.
// run_on_main, emit (deliver_to_page), show_notification, set_tray_tooltip, request_exit and
// is_main_window_visible may be called from any thread.
class GtkShell final : public platform::Shell, public DesktopHost, public DesktopApp {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;

  // Shell
  platform::Runtime& runtime() override { return runtime_; }
  platform::CredentialStore& credentials() override { return *opts_.credentials; }
  void run_on_main(std::function<void()> task) override;
  Result<void, std::string> show_notification(std::string_view title, std::string_view body) override;
  bool is_main_window_visible() override { return visible_; }
  void show_main_window() override;
  void set_tray_tooltip(std::string_view text) override;
  Result<void, std::string> open_url(std::string_view url) override;
  void request_exit(std::optional<int> code) override;
  // Waits up to 30 s for the engine; never call it on the main thread.
  Result<void, std::string> clear_website_data() override;

  // DesktopHost
  bool main_window_exists() override;
  std::optional<WindowState> main_window_geometry() override;
  double scale_factor() override;
  void hide_main_window() override;
  void show_main_window_only() override;
  void unminimize_main_window() override;
  void focus_main_window() override;
  void maximize_main_window() override;
  bool tray_is_shown() override { return tray_host_present_; }
  void minimize_main_window() override;
  Result<void, std::string> create_main_window(const MainWindowSpec& spec) override;
  std::optional<std::string> loopback_app_url() override;
  std::string asset_app_url() override;
  Result<void, std::string> create_tray(const TraySpec& spec) override;
  void subscribe_deep_links(std::function<void(const std::string& url)> handler) override;
  void wait_serving_window(const std::function<bool()>& done) override;
  void run_held_invocations();

  // DesktopApp
  platform::Shell& shell() override { return *this; }
  DesktopHost& host() override { return *this; }
  int run() override;

  // The start-up code's hooks, set before run(): the set-up step, and the decision on an exit request
  // (true lets it through; the default lets through only a request with a code).
  void set_loop_handlers(std::function<void()> setup, std::function<bool(std::optional<int>)> allow_exit,
                         std::function<void()> on_final_exit);

  // For the window tests.
  GtkWidget* window_widget() const { return window_; }
  WebKitWebView* webview() const { return webview_; }
  GtkWidget* tray_item(const std::string& id) const {
    auto it = tray_items_.find(id);
    return it == tray_items_.end() ? nullptr : it->second;
  }

 protected:
  void deliver_to_page(std::string_view name, const nlohmann::json& payload) override;

 private:
  struct PendingReply;

  static gboolean drain_queue(gpointer self);
  void watch_tray_host();
  static void on_tray_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_tray_host_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_activate(GtkApplication* app, gpointer self);
  static gboolean on_instance_connection(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_visibility(GtkWidget* widget, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_menu_item(GtkMenuItem* item, gpointer self);
  static void on_edit_item(GtkMenuItem* item, gpointer self);
  static void on_tray_item(GtkMenuItem* item, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* ucm, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  // Quit: the page stores what it holds first (at most kBeforeQuitWaitMs), then the program ends.
  struct PageStoreWait;
  static void on_page_stored(GObject* view, GAsyncResult* result, gpointer wait);
  static gboolean on_page_store_timeout(gpointer self);
  void finish_exit();

  void ensure_web_context();
  WebKitWebView* create_webview(std::string nonce);
  bool shows_our_origin() const;
  GtkWidget* build_menu_bar(const MainWindowSpec& spec);
  std::string write_icon_file();
  bool is_our_origin(std::string_view uri) const;
  void deliver_link(const std::string& url);
  void run_plugin_command(const std::string& key, const nlohmann::json& args,
                          std::function<void(commands::CommandResult)> done);

  GtkShellOptions opts_;
  platform::Runtime runtime_;  // shut down first of all by the destructor, whatever the declaration order

  std::mutex queue_mu_;
  std::deque<std::function<void()>> queue_;  // guarded by queue_mu_
  guint queue_source_ = 0;                   // guarded by queue_mu_

  std::atomic<bool> visible_{false};
  std::atomic<bool> tray_host_present_{false};  // a StatusNotifierWatcher owns its name on the session bus
  guint tray_host_watch_ = 0;
  std::optional<int> exit_code_;
  PageStoreWait* page_store_wait_ = nullptr;  // the page's answer still awaited before quitting
  guint page_store_timeout_ = 0;
  std::function<bool(std::optional<int>)> allow_exit_;
  bool activated_ = false;
  GtkApplication* app_ = nullptr;
  guint instance_watch_ = 0;
  WebKitWebContext* web_context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;  // the main webview's; identifies its messages
  // Once the set-up step serves the window while the store opens (wait_serving_window), page commands
  // wait here until the step is done, and then run in their order: the state they need is registered by then.
  bool setting_up_ = false;
  bool hold_invocations_ = false;
  std::deque<commands::Invocation> held_invocations_;
  std::string nonce_;                                     // the main webview's bridge token
  std::string loopback_origin_;                           // "http://127.0.0.1:PORT" of the first window
  MenuListener menu_listener_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;
  std::map<std::string, GtkWidget*> tray_items_;
  MenuListener tray_listener_;
  WindowEvents window_events_;
  std::vector<std::string> cold_start_links_;  // dorv: links of this start's own arguments
  std::vector<std::string> pending_links_;     // links waiting for the handler to subscribe
  bool links_subscribed_ = false;
};

}  // namespace dorv::desktop::gtk
