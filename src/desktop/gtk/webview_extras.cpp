/*
 * Connects GTK and WebKit signals to handlers that put the caller's callbacks to work. Callbacks a
 * handler needs are moved to the heap and freed with the signal connection, and they are asked
 * anew on each signal instead of having their answers cached. A download passes through a chain:
 * the context's signal hooks the new download, whose own signals then open the save dialog and
 * report a failure. Clearing website data is a one-shot operation whose completion callback frees
 * itself.
 */
#include "desktop/gtk/webview_extras.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/download_name.h"
#include "platform/log.h"

namespace dorv::desktop::gtk {
namespace {

constexpr const char* kTarget = "dorv_desktop_lib::tray";

// Decides by the view's current address. A missing address counts as foreign and is denied; the
// null test has to come first because is_our_origin takes a string_view, which cannot be built
// from a null pointer. TRUE tells WebKit that the request has been decided.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;  // WebKit's default: refused
  const auto* guards = static_cast<const NotificationGuards*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && guards->is_our_origin(uri)) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

// The notification is closed whether or not it was shown, so a suppressed one does not stay open
// for the page. TRUE keeps WebKit from displaying it a second time.
gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer data) {
  const auto* guards = static_cast<const NotificationGuards*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  // A hidden window: the poller's own notice already tells of the same mail.
  if (uri != nullptr && guards->is_our_origin(uri) && !guards->window_hidden()) {
    // A null text becomes an empty one, since a std::string cannot be built from a null pointer.
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    guards->show(title ? title : "", body ? body : "");
  }
  webkit_notification_close(notification);
  return TRUE;
}

// Runs ahead of the window's class handler, because key-press-event is a run-last signal. GTK's
// own order is the reverse of this one: accelerators first, then the focused widget.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  auto* window = GTK_WINDOW(widget);
  // The webview takes every key at first and gives the page's unhandled ones back through the main loop;
  // on that second pass it declines, and the accelerators get their turn.
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  if (gtk_window_activate_key(window, event)) return TRUE;
  gtk_bindings_activate_event(G_OBJECT(window), event);
  // Always handled here: GTK's own handler would hand the key to the webview a second time.
  return TRUE;
}

struct DownloadDialog {
  std::function<GtkWindow*()> parent;
};

// The dialog runs in a nested main loop, so the destination or the cancellation is settled before
// this returns TRUE. Other main-thread callbacks can run while it is open.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  const auto* dialog_data = static_cast<const DownloadDialog*>(data);
  const std::string name = platform::clean_download_name(suggested ? suggested : "");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Save File", dialog_data->parent(),
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  gtk_file_chooser_set_current_name(file_chooser, name.c_str());
  // Null when the user has no download folder configured; the chooser then picks its starting
  // folder itself.
  if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
    gtk_file_chooser_set_current_folder(file_chooser, downloads);
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    gchar* uri = gtk_file_chooser_get_uri(file_chooser);
    webkit_download_set_allow_overwrite(download, TRUE);  // the dialog has asked already
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(chooser);
  return TRUE;
}

// WebKit reports a cancelled download as a failure too, so the user's cancel in the save dialog
// arrives here and is kept out of the log.
void on_download_failed(WebKitDownload*, GError* error, gpointer) {
  if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    log::warn(kTarget, "Download failed: {}", error->message);
}

// The dialog data is only borrowed from the context's connection, so no destroy notify is given
// here; one per download would delete it repeatedly.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

struct OwnOrigins {
  std::function<std::vector<std::string>()> origins;
};

// The origins are asked for when the signal fires, not when it is connected, so addresses that
// become known in between still count. The list and its origins are freed here after the call.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  const auto* own = static_cast<const OwnOrigins*>(data);
  GList* allowed = nullptr;
  for (const auto& origin : own->origins())
    if (WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(origin.c_str())) allowed = g_list_prepend(allowed, o);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

// Destroy notify for signal data, run when the connection's closure is released. T must be the
// type that was allocated, since a gpointer carries none.
template <typename T>
void delete_boxed(gpointer p, GClosure*) {
  delete static_cast<T*>(p);
}

using ClearDone = std::function<void(std::optional<std::string>)>;

// Takes back ownership of the callback first, so it is freed on both the success and the failure
// path.
void on_website_data_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ClearDone> done(static_cast<ClearDone*>(data));
  GError* error = nullptr;
  if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &error)) {
    (*done)(std::nullopt);
    return;
  }
  // The message is copied before g_clear_error frees it.
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  (*done)(std::move(text));
}

}  // namespace

// Both connections share one heap copy of the guards, and only the second frees it: a destroy
// notify on both would delete it twice. Disconnecting the second alone would leave the first with
// a dangling pointer.
void handle_page_notifications(WebKitWebView* view, NotificationGuards guards) {
  auto* owned = new NotificationGuards(std::move(guards));
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), owned);
  g_signal_connect_data(view, "show-notification", G_CALLBACK(on_show_notification), owned,
                        &delete_boxed<NotificationGuards>, GConnectFlags{});
}

void grant_notifications_to_own_origins(WebKitWebContext* context, std::function<std::vector<std::string>()> origins) {
  g_signal_connect_data(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_notification_permissions),
                        new OwnOrigins{std::move(origins)}, &delete_boxed<OwnOrigins>, GConnectFlags{});
}

void deliver_keys_to_focus_first(GtkWindow* window) {
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

void handle_downloads(WebKitWebContext* context, std::function<GtkWindow*()> parent) {
  g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started),
                        new DownloadDialog{std::move(parent)}, &delete_boxed<DownloadDialog>, GConnectFlags{});
}

void clear_all_website_data(WebKitWebContext* context, std::function<void(std::optional<std::string>)> done) {
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  // Cleared here, IndexedDB would stay unusable for the page until the next start (the page deletes its
  // databases itself). A time span of 0 clears data of every age.
  auto types = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_ALL & ~WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES);
  // The clearing finishes after this function has returned, so the callback moves to the heap and
  // on_website_data_cleared deletes it.
  webkit_website_data_manager_clear(manager, types, 0, nullptr, &on_website_data_cleared,
                                    new ClearDone(std::move(done)));
}

}  // namespace dorv::desktop::gtk
