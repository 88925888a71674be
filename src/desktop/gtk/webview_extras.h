#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small additions to the main window's webview that the views need: notifications for our own page,
// keys for the page before the window's accelerators, and downloads through a save dialog.
// Threads: every function and callback runs on the GTK main thread.
namespace dorv::desktop::gtk {

// What the notification handling asks of the shell at the moment of each request.
struct NotificationGuards {
  // Whether an address is one of the shell's own page origins.
  std::function<bool(std::string_view uri)> is_our_origin;
  // True while the main window is hidden: the background poller announces new mail itself then.
  std::function<bool()> window_hidden;
  // Shows a desktop notification the way the shell's own notices are shown.
  std::function<void(const std::string& title, const std::string& body)> show;
};

// Grants the page's Notification permission when the webview shows our own page, and refuses it for any
// other address. Page notifications go out through `show`, except while the window is hidden.
// The guards live as long as `view`.
void handle_page_notifications(WebKitWebView* view, NotificationGuards guards);

// Grants notifications to the shell's own page origins from the start (the page asks at load, without a
// user gesture, which WebKit would refuse): `origins` names them when the first web process starts.
// Every other origin keeps WebKit's default (refused).
void grant_notifications_to_own_origins(WebKitWebContext* context, std::function<std::vector<std::string>()> origins);

// Keys go to the focused widget first (the webview, which hands back what the page leaves unhandled),
// then to the window's accelerators and key bindings: the page's shortcuts and the editor's own undo,
// copy and select-all win over the menu's accelerators, which stay as the fallback.
void deliver_keys_to_focus_first(GtkWindow* window);

// Every download the page starts asks where to save it, offering a cleaned name (see
// clean_download_name); cancelling the dialog cancels the download. `parent` gives the window the dialog
// belongs to at that moment (may be null).
void handle_downloads(WebKitWebContext* context, std::function<GtkWindow*()> parent);

// Clears every kind of website data the context's data manager keeps (memory and disk caches, local and
// session storage, service workers and their caches, cookies, HSTS) but IndexedDB, of every age, then
// calls `done` on the main thread with nullopt, or with the engine's error text. IndexedDB databases are
// left to the page (see Shell::clear_website_data).
void clear_all_website_data(WebKitWebContext* context, std::function<void(std::optional<std::string> error)> done);

}  // namespace dorv::desktop::gtk
