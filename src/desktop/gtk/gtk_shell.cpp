/*
 * Runs the desktop program on GTK's main loop: one window holding a WebKit view, a menu bar, a
 * tray icon and the bridge through which the page calls native commands. run() starts the loop,
 * the first activation runs the set-up handler, and that handler makes the window and tray through
 * the DesktopHost methods. Work from other threads reaches GTK through run_on_main, whose queue
 * keeps the order of posting. A page message passes the origin and token checks, then goes to the
 * plug-in commands or the invoke handler, and its answer returns over the same queue. Quitting
 * gives the page a bounded moment to store its changes before finish_exit ends the loop.
 */
#include "desktop/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "config/permissions.h"
#include "desktop/menu.h"
#include "platform/credential_store.h"
#include "desktop/gtk/app_icon.h"
#include "desktop/gtk/asset_scheme.h"
#include "desktop/gtk/bridge.h"
#include "desktop/gtk/gtk_shell_internal.h"
#include "desktop/gtk/webview_extras.h"
#include "desktop/gtk/webview_memory.h"
#include "desktop/gpu_probe.h"
#include "platform/log.h"
#include "platform/markup.h"
#include "platform/runtime.h"

namespace dorv::desktop::gtk {
namespace {

constexpr std::string_view kTarget = "dorv_desktop_lib::tray";
constexpr std::string_view kStartupTarget = "dorv_desktop_lib::startup";
constexpr std::string_view kNotSupported = "not supported on this platform";
constexpr const char* kAppVersion = "0.1.50";
// Clearing the web engine's data is quick (its own files only); a busy engine gets this long.
constexpr std::chrono::seconds kClearWebsiteDataWait{30};

// Stands in when start-up code gave no credential store: every call fails plainly.
class NoCredentialStore final : public platform::CredentialStore {
 public:
  Result<std::string, platform::CredentialError> read(std::string_view, std::string_view) override { return fail(); }
  Result<void, platform::CredentialError> write(std::string_view, std::string_view, std::string_view) override {
    return fail();
  }
  Result<void, platform::CredentialError> remove(std::string_view, std::string_view) override { return fail(); }

 private:
  static Err<platform::CredentialError> fail() { return make_err(platform::CredentialError::store("credential store not available")); }
};

// The length test comes first because a string_view need not be terminated and five bytes are
// about to be compared. It also drops a bare "dorv:" (exactly 5 characters), while "DORV:x"
// passes, since the comparison ignores case.
bool is_link_of_our_scheme(std::string_view arg) {
  return arg.size() > 5 && g_ascii_strncasecmp(arg.data(), "dorv:", 5) == 0;
}

std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string s(url.substr(0, colon));
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

Result<void, std::string> open_with_gio(const std::string& url) {
  // The OpenGL switches this process set for itself (desktop/gpu_probe.h) are not handed on to the
  // browser or mail program it starts.
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& name : gl_probe_switches_set()) g_app_launch_context_unsetenv(context, name.c_str());
  GError* error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
  // Released before the result is looked at, so the success and the failure path both leave
  // without holding the context.
  g_object_unref(context);
  if (!launched) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return make_err(text);
  }
  return {};
}

// "CmdOrCtrl+N" -> "<Control>n"; "CmdOrCtrl+," -> "<Control>comma".
std::string gtk_accelerator(std::string_view text) {
  // Each part before a "+" is taken as a modifier and the last part as the key:
  // "CmdOrCtrl+Shift+N" gives "<Control>", then "<Control><Shift>", then the key "N", lowered to
  // "n", so the result is "<Control><Shift>n". A modifier not listed below is dropped without an
  // error.
  std::string out;
  std::string key;
  size_t start = 0;
  while (start <= text.size()) {
    auto plus = text.find('+', start);
    // A trailing "+" as the key itself ("Ctrl++") does not occur in our menus.
    std::string_view part = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (plus == std::string_view::npos) {
      key = std::string(part);
      break;
    }
    if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control") out += "<Control>";
    else if (part == "Shift") out += "<Shift>";
    else if (part == "Alt") out += "<Alt>";
    start = plus + 1;
  }
  // GTK's accelerator parser wants key names, and the comma's name is "comma". Only one-character
  // keys are lowered; a longer name such as "F5" must keep its spelling to be recognised.
  if (key == ",") key = "comma";
  else if (key.size() == 1) key[0] = static_cast<char>(g_ascii_tolower(key[0]));
  return out + key;
}

}  // namespace

// Fills the gaps in the options, so that the rest of the class can use the credential store, the
// URL opener and the fatal-error handler without testing for them. The shell registers itself in
// the shared state through a shared_ptr with no owner: whoever fetches it gets the pointer but
// does not extend the shell's life, and dropping the last copy does not delete the shell.
GtkShell::GtkShell(GtkShellOptions options) : opts_(std::move(options)) {
  if (!opts_.credentials) opts_.credentials = std::make_unique<NoCredentialStore>();
  if (!opts_.url_opener) opts_.url_opener = open_with_gio;
  if (!opts_.on_fatal)
    opts_.on_fatal = [](const std::string& text) {
      std::fprintf(stderr, "%s\n", text.c_str());
      std::abort();
    };
  // Set-up code finds the window, menu and tray here; a headless shell registers none.
  states().manage<DesktopHost>(std::shared_ptr<DesktopHost>(std::shared_ptr<DesktopHost>(), this));
  for (const auto& arg : opts_.args)
    if (is_link_of_our_scheme(arg)) {
      // The link goes into two lists with different lives: cold_start_links_ is kept so the page
      // can ask for it later through get_current, while pending_links_ is emptied once a deep-link
      // handler has subscribed.
      cold_start_links_.push_back(arg);
      pending_links_.push_back(arg);
    }
}

GtkShell::~GtkShell() {
  // The run time goes first: a command or task that finishes now still finds the main-thread queue,
  // the window and the shared state whole, and nothing runs once they are gone.
  runtime_.shutdown();
  {
    // The lock is still taken because run_on_main guards the queue with it. Removing the idle
    // source matters as much as emptying the queue: the source holds a bare pointer to this object
    // and would call drain_queue on it after it is gone.
    std::lock_guard lock(queue_mu_);
    if (queue_source_) g_source_remove(queue_source_);
    queue_source_ = 0;
    queue_.clear();
  }
  if (instance_watch_) g_source_remove(instance_watch_);
  if (tray_host_watch_) g_bus_unwatch_name(tray_host_watch_);
  // Destroying the window emits "destroy", so on_destroy runs here and clears window_ and webview_
  // while the object's members still exist. The web context is released only after the view that
  // uses it.
  if (window_) gtk_widget_destroy(window_);
  if (tray_menu_) g_object_unref(tray_menu_);
  if (indicator_) g_object_unref(indicator_);
  if (web_context_) g_object_unref(web_context_);
  if (app_) g_object_unref(app_);
  if (notify_is_initted()) notify_uninit();
}

// ---- main-thread queue ----

void GtkShell::run_on_main(std::function<void()> task) {
  // Can be called from any thread, the main thread included, and never runs the task at once: it
  // runs on a later turn of the loop. One idle source serves the whole batch, so three tasks
  // posted in a row add a single source. The default priority puts it ahead of GTK's redraw work,
  // which an ordinary idle source would wait behind.
  std::lock_guard lock(queue_mu_);
  queue_.push_back(std::move(task));
  if (!queue_source_)
    queue_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::drain_queue, this, nullptr);
}

gboolean GtkShell::drain_queue(gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(self->queue_mu_);
    // The batch is moved out and the source id cleared under the lock, and the tasks then run
    // without it. A task may therefore call run_on_main itself: its new task lands in the empty
    // queue and schedules a fresh source. Running the tasks under the lock would deadlock there,
    // as the mutex is not recursive.
    tasks.swap(self->queue_);
    self->queue_source_ = 0;
  }
  for (auto& task : tasks) task();
  return G_SOURCE_REMOVE;
}

// ---- Shell ----

Result<void, std::string> GtkShell::show_notification(std::string_view title, std::string_view body) {
  // libnotify is set up once on the main thread when the loop starts (notify_init is not thread-safe).
  if (!notify_is_initted()) return make_err(std::string("notifications unavailable"));
  // The body is passed on as given and the server may read it as markup, so callers with text from
  // a page must escape it first, as the two page paths in this class do.
  NotifyNotification* n =
      notify_notification_new(std::string(title).c_str(), std::string(body).c_str(), opts_.application_id.c_str());
  GError* error = nullptr;
  bool shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return make_err(text);
  }
  return {};
}

void GtkShell::show_main_window() {
  // The qualified name picks the free function, which gets this object both as the shell and as
  // the window host. Without the qualification the member would call itself and keep posting new
  // tasks.
  run_on_main([this] { dorv::desktop::show_main_window(*this, *this); });
}

void GtkShell::set_tray_tooltip(std::string_view text) {
  run_on_main([this, t = std::string(text)] {
    // The indicator has no tooltip; its title carries the text.
    if (indicator_) app_indicator_set_title(indicator_, t.c_str());
  });
}

Result<void, std::string> GtkShell::open_url(std::string_view url) {
  auto scheme = scheme_of(url);
  if (scheme != "http" && scheme != "https" && scheme != "mailto")
    return make_err("refused to open a " + (scheme.empty() ? std::string("scheme-less") : scheme) + " address");
  if (!boost::urls::parse_absolute_uri(url)) return make_err(std::string("not a valid address"));
  return opts_.url_opener(std::string(url));
}

// Turns the engine's asynchronous clearing into a blocking call: the work is posted to the main
// loop and this thread waits for finish to report. It must not be called on the main thread, which
// would then be waiting for a task only it can run, until the time limit returns an error.
Result<void, std::string> GtkShell::clear_website_data() {
  struct Outcome {
    std::mutex mu;
    std::condition_variable done_cv;
    bool done = false;                  // guarded by mu
    std::optional<std::string> error;   // guarded by mu
  };
  // Shared rather than on the stack because the wait can time out while the engine is still busy.
  // A late finish then writes into a record its own closure keeps alive, not into a frame that has
  // returned.
  auto outcome = std::make_shared<Outcome>();
  auto finish = [outcome](std::optional<std::string> error) {
    std::lock_guard lock(outcome->mu);
    outcome->done = true;
    outcome->error = std::move(error);
    outcome->done_cv.notify_all();
  };
  run_on_main([this, finish] {
    // No web context yet: the engine never ran in this process and holds nothing in memory.
    if (web_context_ == nullptr) return finish(std::nullopt);
    clear_all_website_data(web_context_, finish);
  });
  std::unique_lock lock(outcome->mu);
  // The predicate covers an answer that arrived before the wait began, whose notification would
  // otherwise be missed, and also spurious wake-ups.
  if (!outcome->done_cv.wait_for(lock, kClearWebsiteDataWait, [&] { return outcome->done; }))
    return make_err(fmt::format("the web engine did not confirm within {} s", kClearWebsiteDataWait.count()));
  if (outcome->error) return make_err(*outcome->error);
  return {};
}

// Replaces the setup and final-exit options, so it has to be called before run() for the set-up
// handler to take effect. The wrapped set-up has no way to report an error and counts as
// successful whenever it returns.
void GtkShell::set_loop_handlers(std::function<void()> setup, std::function<bool(std::optional<int>)> allow_exit,
                                 std::function<void()> on_final_exit) {
  opts_.setup = [setup = std::move(setup)](platform::Shell&, DesktopHost&) -> Result<void, std::string> {
    setup();
    return {};
  };
  allow_exit_ = std::move(allow_exit);
  opts_.on_final_exit = [f = std::move(on_final_exit)](platform::Shell&) { f(); };
}

// The page's answer may come after the shell has quit without it (timeout), or never: it owns this
// record, which then no longer names the shell.
struct GtkShell::PageStoreWait {
  // Null once finish_exit has run. on_page_stored owns the record and tests this before touching
  // the shell.
  GtkShell* shell;
};

// Works in two stages: a decision on the main thread, then either a wait for the page or
// finish_exit at once. Without an allow_exit_ handler only a request that carries a code is
// granted, so request_exit(0) quits and a request with no code is refused and logged.
void GtkShell::request_exit(std::optional<int> code) {
  run_on_main([this, code] {
    bool allowed = allow_exit_ ? allow_exit_(code) : code.has_value();
    if (!allowed) {
      log::debug("dorv_desktop_lib", "Exit request without a code refused");
      return;
    }
    // The first granted request wins. A second Quit during the page's waiting time neither changes
    // the code nor starts a second wait, which would overwrite page_store_wait_ and the timer id.
    if (exit_code_) return;
    exit_code_ = code.value_or(0);
    // A change made in the page just before Quit may still wait for its write; the page gets a bounded
    // moment to store it while everything still runs (its commands included), then the program ends.
    if (webview_ && shows_our_origin()) {
      // Whichever comes first, the page's answer or the timer, calls finish_exit, and finish_exit
      // disarms the other one. The script is run only when the view shows our own origin, as
      // another document would not know how to store anything.
      page_store_wait_ = new PageStoreWait{this};
      page_store_timeout_ = g_timeout_add(kBeforeQuitWaitMs, &GtkShell::on_page_store_timeout, this);
      webkit_web_view_call_async_javascript_function(webview_, kBeforeQuitBody, -1, nullptr, nullptr, nullptr, nullptr,
                                                     &GtkShell::on_page_stored, page_store_wait_);
      return;
    }
    finish_exit();
  });
}

void GtkShell::on_page_stored(GObject* view, GAsyncResult* result, gpointer wait_ptr) {
  // Taking ownership first frees the record on every path, including the one where the answer
  // comes after the time limit and nobody else knows of it any more.
  std::unique_ptr<PageStoreWait> wait(static_cast<PageStoreWait*>(wait_ptr));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  if (error) {
    log::warn("dorv_desktop_lib", "The page could not store its last changes before quitting: {}", error->message);
    g_error_free(error);
  }
  if (wait->shell) {
    // Cleared before finish_exit, which would otherwise write to a record that this function is
    // about to free.
    wait->shell->page_store_wait_ = nullptr;
    wait->shell->finish_exit();
  }
}

gboolean GtkShell::on_page_store_timeout(gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // Returning G_SOURCE_REMOVE already ends this source, so its id is forgotten first; otherwise
  // finish_exit would try to remove it a second time.
  self->page_store_timeout_ = 0;
  log::warn("dorv_desktop_lib", "The page did not store its last changes within {} ms; quitting without them", kBeforeQuitWaitMs);
  self->finish_exit();
  return G_SOURCE_REMOVE;
}

void GtkShell::finish_exit() {
  if (page_store_wait_) page_store_wait_->shell = nullptr;  // its answer, if it comes, finds no shell
  page_store_wait_ = nullptr;
  if (page_store_timeout_) g_source_remove(page_store_timeout_);
  page_store_timeout_ = 0;
  // Runs before the loop is told to quit, while the window, the shared state and the queue still
  // exist. The release that follows balances the hold taken in on_activate.
  if (opts_.on_final_exit) opts_.on_final_exit(*this);
  if (app_) {
    g_application_release(G_APPLICATION(app_));
    g_application_quit(G_APPLICATION(app_));
  }
}

// The payload is turned into text on the caller's thread, so the task carries its own copy.
// Invalid UTF-8 in it becomes the replacement character; with the library's default setting, dump
// would throw instead.
void GtkShell::deliver_to_page(std::string_view name, const nlohmann::json& payload) {
  run_on_main([this, n = std::string(name), p = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)] {
    // Tested when the task runs, not when the event is posted, because the view may have been
    // destroyed or have moved to another document in between.
    if (!webview_ || !shows_our_origin()) return;  // events are for our page only
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // Name and payload travel as arguments of the function, not as pieces of script text, so
    // quotes or line breaks in them cannot change what is run.
    g_variant_dict_insert(&args, "name", "s", n.c_str());
    g_variant_dict_insert(&args, "payload", "s", p.c_str());
    webkit_web_view_call_async_javascript_function(webview_, kDeliverEventBody, -1, g_variant_dict_end(&args),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// ---- DesktopHost ----

bool GtkShell::main_window_exists() { return window_ != nullptr; }

// Reports the outer frame, decorations included, in device pixels. GDK counts in scaled units, so
// a frame of 800 by 600 at scale factor 2 is returned as 1600 by 1200. There is no value without a
// window, or before the window has been realized and has a GDK window.
std::optional<WindowState> GtkShell::main_window_geometry() {
  if (!window_) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return std::nullopt;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  int scale = gtk_widget_get_scale_factor(window_);
  WindowState s;
  s.x = frame.x * scale;
  s.y = frame.y * scale;
  // The lower bound of 0 matters because the fields are unsigned: a negative size would wrap to a
  // huge one.
  s.width = static_cast<std::uint32_t>(std::max(0, frame.width * scale));
  s.height = static_cast<std::uint32_t>(std::max(0, frame.height * scale));
  s.maximized = gtk_window_is_maximized(GTK_WINDOW(window_));
  return s;
}

// Also answers before the window exists, when its place and size are being worked out. It then
// falls back to the primary monitor, next to the first monitor where none is marked primary, and
// finally to 1.0 where there is no display.
double GtkShell::scale_factor() {
  if (window_) return gtk_widget_get_scale_factor(window_);
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  return monitor ? gdk_monitor_get_scale_factor(monitor) : 1.0;
}

// Like the other small window methods below, this does nothing when there is no window, and it
// touches GTK directly, so it belongs on the main thread.
void GtkShell::hide_main_window() {
  if (window_) gtk_widget_hide(window_);
}
void GtkShell::show_main_window_only() {
  if (window_) gtk_widget_show(window_);
}
void GtkShell::minimize_main_window() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}
void GtkShell::unminimize_main_window() {
  if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
}
void GtkShell::focus_main_window() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}
void GtkShell::maximize_main_window() {
  if (window_) gtk_window_maximize(GTK_WINDOW(window_));
}

std::optional<std::string> GtkShell::loopback_app_url() {
  if (loopback_origin_.empty()) return std::nullopt;
  return loopback_origin_ + "/app";
}

std::string GtkShell::asset_app_url() { return std::string(kAssetScheme) + "://localhost/app"; }

// Everything that can fail is done before the first widget is made, so an error return leaves no
// half-built window. Needs run() to have created app_, and allows one window at a time; after a
// destroy, on_destroy has cleared window_ and a new one can be made.
Result<void, std::string> GtkShell::create_main_window(const MainWindowSpec& spec) {
  if (window_) return make_err(std::string("a main window already exists"));
  if (!app_) return make_err(std::string("the application is not running"));
  auto parsed = boost::urls::parse_absolute_uri(spec.url);
  if (!parsed) return make_err("invalid window address: " + spec.url);
  if (parsed->scheme_id() == boost::urls::scheme::http) {
    if (!config::remote_origin_matches(spec.url)) return make_err("the window only shows the loopback page");
    // The first window fixes which loopback origin the bridge trusts.
    if (loopback_origin_.empty())
      loopback_origin_ = "http://127.0.0.1" + (parsed->has_port() ? ":" + std::string(parsed->port()) : "");
  } else if (parsed->scheme() != kAssetScheme) {
    return make_err("invalid window address: " + spec.url);
  }

  auto nonce = new_bridge_nonce();
  if (!nonce) return make_err("cannot make the bridge token: " + nonce.error());
  ensure_web_context();
  log::debug(kStartupTarget, "web context");
  GtkWidget* window = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (spec.position) gtk_window_move(GTK_WINDOW(window), spec.position->first, spec.position->second);
  else gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  // Set before the view and the menu are built because build_menu_bar attaches its shortcuts to
  // window_, and the download handler looks the window up there as well.
  window_ = window;
  webview_ = create_webview(std::move(nonce).value());
  log::debug(kStartupTarget, "web view");
  // Page notifications for our own page only, keys for the page before the menu, and (below) downloads.
  handle_page_notifications(webview_, {[this](std::string_view uri) { return is_our_origin(uri); },
                                       [this] { return !visible_; },
                                       [this](const std::string& title, const std::string& body) {
                                         (void)show_notification(title, platform::escape_markup(body));
                                       }});
  deliver_keys_to_focus_first(GTK_WINDOW(window));
  // The bar is packed first and so sits at the top with its natural height, while the view is told
  // to expand and takes the rest.
  if (!spec.menu.empty()) gtk_box_pack_start(GTK_BOX(box), build_menu_bar(spec), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(webview_), TRUE, TRUE, 0);

  // Connected before the window is shown: on_visibility would otherwise miss the first "show" and
  // visible_ would stay false with the window on screen.
  g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete_event), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkShell::on_focus_in), this);
  g_signal_connect(window, "show", G_CALLBACK(&GtkShell::on_visibility), this);
  g_signal_connect(window, "hide", G_CALLBACK(&GtkShell::on_visibility), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);

  gtk_widget_show_all(window);
  webkit_web_view_load_uri(webview_, spec.url.c_str());
  return {};
}

// The icon is found by name: write_icon_file stores it as the application id plus ".png", and the
// indicator gets that folder as its theme path and the same id as icon name. If the file could not
// be written, the tray is still created and the name is looked up in the system's icon theme.
Result<void, std::string> GtkShell::create_tray(const TraySpec& spec) {
  if (indicator_) return make_err(std::string("the tray icon already exists"));
  std::string icon_dir = write_icon_file();
  indicator_ = app_indicator_new(spec.id.c_str(), opts_.application_id.c_str(),
                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator_) return make_err(std::string("cannot create the tray icon"));
  if (!icon_dir.empty()) app_indicator_set_icon_theme_path(indicator_, icon_dir.c_str());
  app_indicator_set_icon_full(indicator_, opts_.application_id.c_str(), "Dorv");
  app_indicator_set_title(indicator_, spec.tooltip.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  tray_listener_ = spec.on_menu_item;
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : spec.entries) {
    GtkWidget* item = entry.kind == MenuEntry::Kind::Separator ? gtk_separator_menu_item_new()
                                                                : gtk_menu_item_new_with_label(entry.label.c_str());
    // Only real items get an id and a handler. The id is copied into the widget and freed with it,
    // because the spec need not live as long as the menu.
    if (entry.kind == MenuEntry::Kind::Item) {
      g_object_set_data_full(G_OBJECT(item), "dorv-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(&GtkShell::on_tray_item), this);
      tray_items_[entry.id] = item;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // A new menu has a floating reference. Sinking it makes the shell a proper owner, which the
  // destructor's unref relies on.
  tray_menu_ = GTK_WIDGET(g_object_ref_sink(menu));
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  return {};
}

void GtkShell::subscribe_deep_links(std::function<void(const std::string& url)> handler) {
  listen("deep-link://new-url", [handler = std::move(handler)](const nlohmann::json& payload) {
    if (!payload.is_array()) return;
    for (const auto& url : payload)
      if (url.is_string()) handler(url.get<std::string>());
  });
  // The flag has to change before the waiting links are replayed: deliver_link would otherwise put
  // each of them back into pending_links_. The listener is already registered at this point, so
  // the replay reaches it.
  links_subscribed_ = true;
  auto pending = std::move(pending_links_);
  // A moved-from vector has no promised content, so it is emptied explicitly.
  pending_links_.clear();
  for (const auto& url : pending) deliver_link(url);
}

// Before a handler exists the link is stored and replayed by subscribe_deep_links in order of
// arrival. Afterwards it is emitted inside a one-element array, because the listener walks an
// array and ignores other payloads.
void GtkShell::deliver_link(const std::string& url) {
  if (!links_subscribed_) {
    pending_links_.push_back(url);
    return;
  }
  (void)emit("deep-link://new-url", nlohmann::json::array({url}));
}

// ---- DesktopApp ----

int GtkShell::run() {
  // The lock may come from the program's start; if not, it is claimed here. When another instance
  // is already running, the claim has forwarded the arguments to it and this process ends with 0.
  // A failed claim ends with 1 before any GTK object exists.
  if (!opts_.instance) {
    auto claim = claim_single_instance(opts_.args);
    if (std::holds_alternative<ForwardedToRunningInstance>(claim)) return 0;
    if (auto* error = std::get_if<std::string>(&claim)) {
      log::error("dorv_desktop_lib", "Single instance: {}", *error);
      std::fprintf(stderr, "Dorv: %s\n", error->c_str());
      return 1;
    }
    opts_.instance = std::move(std::get<std::unique_ptr<InstanceLock>>(claim));
  }
  // Non-unique because the instance lock above already keeps a second start out, so GApplication
  // must not do its own check over D-Bus. The arguments are also kept from GTK: g_application_run
  // gets none.
  app_ = gtk_application_new(opts_.application_id.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app_, "activate", G_CALLBACK(&GtkShell::on_activate), this);
  int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  return exit_code_.value_or(status);
}

void GtkShell::on_activate(GtkApplication*, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // GApplication may activate more than once, and a second pass would repeat the hold, the watches
  // and the whole set-up.
  if (self->activated_) return;
  self->activated_ = true;
  log::debug(kStartupTarget, "activate");
  // Hidden to the tray the program has no visible window; only Quit ends it.
  g_application_hold(G_APPLICATION(self->app_));
  if (!notify_init("Dorv")) log::warn(kTarget, "Desktop notifications are not available");
  GdkPixbuf* icon = draw_app_icon(256);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  self->watch_tray_host();
  self->instance_watch_ =
      g_unix_fd_add(self->opts_.instance->listen_fd(), G_IO_IN, &GtkShell::on_instance_connection, self);
  // A session logout or Ctrl+C in a terminal ends the program as Quit does.
  for (int signal_number : {SIGINT, SIGTERM})
    g_unix_signal_add(signal_number, [](gpointer shell) -> gboolean {
      // GLib calls this from the main loop and not from inside the signal handler, so taking locks
      // and posting tasks is allowed here. The explicit code 0 marks the request as a deliberate
      // quit.
      static_cast<GtkShell*>(shell)->request_exit(0);
      return G_SOURCE_CONTINUE;
    }, self);
  if (self->opts_.setup) {
    // While this is true, a wait_serving_window call inside the set-up leaves the page's commands
    // on hold. They run once the set-up has returned, so a command does not meet state that is
    // only partly registered.
    self->setting_up_ = true;
    auto result = self->opts_.setup(*self, *self);
    self->setting_up_ = false;
    if (!result) self->opts_.on_fatal("Failed to setup app: " + result.error());
    self->run_held_invocations();
  }
}

// Waits without freezing the window by turning the main loop here, and holds back the page's
// commands meanwhile so that none runs inside the nested loop. The iteration blocks until a source
// is ready, so whatever makes done() true must also wake the main context, for example by posting
// through run_on_main.
void GtkShell::wait_serving_window(const std::function<bool()>& done) {
  hold_invocations_ = true;
  while (!done()) g_main_context_iteration(nullptr, TRUE);
  if (!setting_up_) run_held_invocations();
}

void GtkShell::run_held_invocations() {
  hold_invocations_ = false;
  while (!held_invocations_.empty()) {
    // Taken out of the queue before it is run, so that a handler which waits in turn and drains
    // the queue from inside does not find the same command again. Order of arrival is kept. Only
    // commands received with an invoke handler in place are held, so none is tested for here.
    commands::Invocation held = std::move(held_invocations_.front());
    held_invocations_.pop_front();
    opts_.invoke_handler(*this, std::move(held));
  }
}

// Tray icons show only where a StatusNotifierWatcher runs (KDE, Xfce, Cinnamon, MATE; GNOME only with
// an extension). Its name is watched for the whole run, so a host that starts later is noticed.
void GtkShell::watch_tray_host() {
  // GLib calls one of the two handlers soon after this even if nothing changes, so
  // tray_host_present_ is also settled for a desktop without a tray host.
  tray_host_watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                      &GtkShell::on_tray_host_appeared, &GtkShell::on_tray_host_vanished, this, nullptr);
}

void GtkShell::on_tray_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  static_cast<GtkShell*>(self)->tray_host_present_ = true;
  log::debug(kTarget, "A tray host (StatusNotifierWatcher) is on the session bus");
}

void GtkShell::on_tray_host_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<GtkShell*>(self)->tray_host_present_ = false;
  log::info(kTarget, "No tray host (StatusNotifierWatcher) on the session bus: closing the window minimizes it");
}

gboolean GtkShell::on_instance_connection(gint, GIOCondition, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // Takes one connection per wake-up. If more are waiting, the descriptor stays readable and the
  // loop calls again. An empty result is ignored and the watch goes on.
  if (auto start = self->opts_.instance->accept_one()) {
    dorv::desktop::on_second_instance(*self, start->args, start->cwd);
    for (const auto& arg : start->args)
      if (is_link_of_our_scheme(arg)) self->deliver_link(arg);
  }
  return G_SOURCE_CONTINUE;
}

// ---- window signals ----

gboolean GtkShell::on_delete_event(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // What a close request does is left to window_events_. Returning TRUE stops GTK's default
  // handler, which would destroy the window and the page with it.
  self->window_events_.on_main_window_event(*self, *self, WindowEvents::Event::CloseRequested);
  return TRUE;  // never destroyed by a close
}

gboolean GtkShell::on_focus_in(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  self->window_events_.on_main_window_event(*self, *self, WindowEvents::Event::FocusGained);
  // FALSE lets GTK's own focus handling continue; stopping the event here would leave the window's
  // widgets unaware of the focus.
  return FALSE;
}

void GtkShell::on_visibility(GtkWidget* widget, gpointer self_ptr) {
  // Follows show and hide only. A minimized window still counts as visible, because minimizing
  // emits neither signal.
  static_cast<GtkShell*>(self_ptr)->visible_ = gtk_widget_get_visible(widget);
}

void GtkShell::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  // GTK is freeing these widgets, so each borrowed pointer is dropped at once. With
  // content_manager_ and the token gone, a message still under way from the old view is refused by
  // on_script_message. The web context and the loopback origin stay for a later window.
  self->window_ = nullptr;
  self->webview_ = nullptr;
  self->content_manager_ = nullptr;
  self->nonce_.clear();
  self->visible_ = false;
}

// ---- menus ----

GtkWidget* GtkShell::build_menu_bar(const MainWindowSpec& spec) {
  menu_listener_ = spec.on_menu_item;
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel);
  // The window holds its own reference from the line above, so the local one can go and the
  // pointer stays valid for the shortcuts added below.
  g_object_unref(accel);
  GtkWidget* bar = gtk_menu_bar_new();
  struct EditItem {
    const char* label;
    const char* command;
    const char* accelerator;
  };
  auto edit_item = [](MenuEntry::Kind kind) -> EditItem {
    switch (kind) {
      case MenuEntry::Kind::Undo: return {"Undo", WEBKIT_EDITING_COMMAND_UNDO, "<Control>z"};
      case MenuEntry::Kind::Redo: return {"Redo", WEBKIT_EDITING_COMMAND_REDO, "<Control><Shift>z"};
      case MenuEntry::Kind::Cut: return {"Cut", WEBKIT_EDITING_COMMAND_CUT, "<Control>x"};
      case MenuEntry::Kind::Copy: return {"Copy", WEBKIT_EDITING_COMMAND_COPY, "<Control>c"};
      case MenuEntry::Kind::Paste: return {"Paste", WEBKIT_EDITING_COMMAND_PASTE, "<Control>v"};
      case MenuEntry::Kind::SelectAll: return {"Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL, "<Control>a"};
      default: return {nullptr, nullptr, nullptr};
    }
  };
  auto add_accel = [accel](GtkWidget* item, const std::string& text) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(text.c_str(), &key, &mods);
    // The parser sets the key to 0 when it cannot read the text. The item then simply has no
    // shortcut and still works with the mouse.
    if (key) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  };
  for (const auto& sub : spec.menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.label.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accel);
    for (const auto& entry : sub.entries) {
      GtkWidget* item = nullptr;
      if (entry.kind == MenuEntry::Kind::Separator) {
        item = gtk_separator_menu_item_new();
      } else if (entry.kind == MenuEntry::Kind::Item) {
        item = gtk_menu_item_new_with_label(entry.label.c_str());
        g_object_set_data_full(G_OBJECT(item), "dorv-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&GtkShell::on_menu_item), this);
        if (!entry.accelerator.empty()) add_accel(item, gtk_accelerator(entry.accelerator));
      } else {
        EditItem e = edit_item(entry.kind);
        item = gtk_menu_item_new_with_label(e.label);
        // Stored without a copy or a free function because the command names are string literals.
        // The ids of ordinary items come from the spec and are copied instead.
        g_object_set_data(G_OBJECT(item), "dorv-edit", const_cast<char*>(e.command));
        g_signal_connect(item, "activate", G_CALLBACK(&GtkShell::on_edit_item), this);
        add_accel(item, e.accelerator);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

void GtkShell::on_menu_item(GtkMenuItem* item, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "dorv-id"));
  if (id && self->menu_listener_) self->menu_listener_(id);
}

void GtkShell::on_edit_item(GtkMenuItem* item, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  auto* command = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "dorv-edit"));
  // The view is looked up at the moment of the click, and the command acts on whatever has the
  // focus or selection inside the page.
  if (command && self->webview_) webkit_web_view_execute_editing_command(self->webview_, command);
}

void GtkShell::on_tray_item(GtkMenuItem* item, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "dorv-id"));
  if (id && self->tray_listener_) self->tray_listener_(id);
}

// Returns the folder, not the file, because that is what the indicator's theme path needs, and an
// empty string on failure. A folder left by an earlier run is reused and the icon in it is
// overwritten; mode 0700 applies only when the folder is created.
std::string GtkShell::write_icon_file() {
  gchar* dir = g_build_filename(g_get_user_runtime_dir(), "io.dorv.desktop-icons", nullptr);
  std::string result(dir);
  g_free(dir);
  if (g_mkdir_with_parents(result.c_str(), 0700) != 0) return {};
  std::string file = result + "/" + opts_.application_id + ".png";
  GdkPixbuf* icon = draw_app_icon(64);
  bool saved = gdk_pixbuf_save(icon, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(icon);
  return saved ? result : std::string();
}

// ---- webview and bridge ----

void GtkShell::ensure_web_context() {
  // One context serves the whole run, so a new window after a destroy finds the same cookies and
  // storage. It must exist before create_webview, since a view is tied to its context when it is
  // constructed.
  if (web_context_) return;
  std::string base = (opts_.data_dir / "webview").string();
  std::string data = base + "/data";
  std::string cache = base + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  configure_context_memory(web_context_);
  register_asset_scheme(web_context_, opts_.assets);
  handle_downloads(web_context_, [this] { return window_ ? GTK_WINDOW(window_) : nullptr; });
  // The list is built each time it is asked for and so includes a loopback origin that was fixed
  // after the context was made.
  grant_notifications_to_own_origins(web_context_, [this] {
    std::vector<std::string> own{std::string(kAssetScheme) + "://localhost"};
    if (!loopback_origin_.empty()) own.push_back(loopback_origin_);
    return own;
  });
  if (opts_.allow_automation) {
    log::warn(kTarget, "Automation allowed (--automation): the window can be driven by WebDriver");
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
  }
}

// A WebDriver session drives the main window's own view: the journeys test the window a user sees.
void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Dorv");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) -> WebKitWebView* {
                     // Read when the session asks for a view, not when it starts, so a session
                     // that began early still gets the window's view once there is one.
                     WebKitWebView* view = static_cast<GtkShell*>(shell)->webview_;
                     if (!view) log::warn(kTarget, "Automation asked for a view before the main window exists");
                     return view;
                   }),
                   self);
}

WebKitWebView* GtkShell::create_webview(std::string nonce) {
  // Kept for comparison with later messages, and the same value is written into the script below.
  // A new window brings a new token, so one from an earlier view no longer matches.
  nonce_ = std::move(nonce);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = bridge_user_script(nonce_);
  // Only documents of our two origins get the bridge (and its nonce); any other top-level document
  // the window may come to show gets nothing.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeScriptAllowList, nullptr);
  webkit_user_content_manager_add_script(ucm, user_script);
  webkit_user_script_unref(user_script);
  // The signal is connected before the handler is registered, so there is no moment in which the
  // page could post a message that nobody receives.
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(&GtkShell::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler, nullptr);
  // A borrowed pointer, used only to recognise in on_script_message which view a message came
  // from. The view keeps the object alive and on_destroy clears the pointer.
  content_manager_ = ucm;

  // Context, content manager and automation flag can be given only at construction, so they are
  // passed here and cannot be set on a finished view.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", ucm, "is-controlled-by-automation",
                                            opts_.allow_automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);  // the view holds it
  configure_view_rendering(view, has_gpu_render_node());
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
  return view;
}

// Judges the address the view has at this moment. Without a view or before the first load there is
// none, and the answer is false.
bool GtkShell::shows_our_origin() const {
  const char* uri = webview_ ? webkit_web_view_get_uri(webview_) : nullptr;
  return uri != nullptr && is_our_origin(uri);
}

// Sub-frames may hold data: and blob: documents (the policy check cannot tell frames apart), but the
// main window never shows one: it would stand in for our page under an address of its own. Only the
// main frame reports load changes, so this is where such a load is stopped, or undone once it has
// been committed.
void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
  log::debug(kStartupTarget, "page load event {}", static_cast<int>(event));
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED && event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<GtkShell*>(self_ptr);
  const char* uri = webkit_web_view_get_uri(view);
  std::string scheme = scheme_of(uri ? uri : "");
  if (scheme != "data" && scheme != "blob") return;
  log::warn(kTarget, "Refused a {}: document in the main window", scheme);
  webkit_web_view_stop_loading(view);
  // Before the commit, stopping is enough because the earlier page is still on display. After it
  // the refused document is already the current one, so the view goes back, or loads the app page
  // if there is no history.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (webkit_web_view_can_go_back(view)) {
    webkit_web_view_go_back(view);
  } else {
    auto app = self->loopback_app_url();
    webkit_web_view_load_uri(view, app ? app->c_str() : self->asset_app_url().c_str());
  }
}

bool GtkShell::is_our_origin(std::string_view uri) const {
  // The slash after the host is part of the test: without it a host that merely begins with
  // "localhost" would pass as ours.
  if (uri.starts_with(std::string(kAssetScheme) + "://localhost/")) return true;
  if (loopback_origin_.empty() || !config::remote_origin_matches(uri)) return false;
  auto parsed = boost::urls::parse_absolute_uri(uri);
  std::string origin = "http://127.0.0.1" + (parsed->has_port() ? ":" + std::string(parsed->port()) : "");
  // The full origin is compared, port included. If the window was opened on port 4123, a page of
  // another local server on port 5000 is not ours.
  return origin == loopback_origin_;
}

// Returning FALSE leaves the decision to WebKit, which then loads the page; TRUE means it was
// settled here. Navigation inside our origins and to about:, blob: and data: goes on. A request
// for a new window is refused even for those addresses, as the program shows one view only, but a
// clicked http, https or mailto link among them is opened by the system.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self_ptr) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* self = static_cast<GtkShell*>(self_ptr);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string scheme = scheme_of(uri);
  bool inside = self->is_our_origin(uri) || scheme == "about" || scheme == "blob" || scheme == "data";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && inside) return FALSE;
  webkit_policy_decision_ignore(decision);
  // Only what the user clicked goes to the system browser: a frame of mail HTML cannot open tabs itself.
  if ((scheme == "http" || scheme == "https" || scheme == "mailto") &&
      webkit_navigation_action_is_user_gesture(action)) {
    auto opened = self->open_url(uri);
    if (!opened) log::warn(kTarget, "Failed to open link: {}", opened.error());
  } else {
    // Only the scheme is logged, which keeps the rest of the address out of the log.
    log::debug(kTarget, "Blocked navigation to {}", scheme + ":...");
  }
  return TRUE;
}

// One page call waiting for its answer; answers "command dropped" if nobody did.
struct GtkShell::PendingReply {
  GtkShell* shell;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};

  void answer(const std::string& text) {
    // Several parties may try to answer, possibly from different threads. The exchange lets
    // exactly one through, so the page's call is resolved once. Reply and context are used only in
    // the posted task because JavaScript objects belong to the main thread.
    if (answered.exchange(true)) return;
    shell->run_on_main([reply = reply, context = context, text] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    });
  }
  // Runs when the last closure holding the record is gone, so a command that drops its resolve
  // function still gives the page an answer. The tasks capture the two pointers and not this
  // object, which no longer exists when they run. The queue keeps order, so an answer posted
  // earlier is delivered before the references are released.
  ~PendingReply() {
    if (!answered) answer(bridge_reply(false, "command dropped"));
    shell->run_on_main([reply = reply, context = context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
};

gboolean GtkShell::on_script_message(WebKitUserContentManager* ucm, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  auto pending = std::make_shared<PendingReply>();
  pending->shell = self;
  // Reply and context are kept with references of their own because the answer usually comes after
  // this handler has returned. The destructor of PendingReply gives both back.
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

  // The page learns only "refused" and the log gets the reason. TRUE tells WebKit that the reply
  // is taken care of here.
  auto refuse = [&](std::string_view why) {
    log::warn("dorv_desktop_lib::bridge", "Refused a page message: {}", why);
    pending->answer(bridge_reply(false, "refused"));
    return TRUE;
  };
  if (ucm != self->content_manager_ || !self->webview_) return refuse("not from the main window");
  if (!jsc_value_is_string(value)) return refuse("malformed");
  gchar* raw = jsc_value_to_string(value);
  auto message = parse_bridge_message(raw);
  g_free(raw);
  if (!message) return refuse("malformed");
  // The message must carry the token that was injected into the page's main document, and the
  // window must also still show our origin, since the view may have navigated after the script was
  // injected.
  if (!nonce_matches(message->nonce, self->nonce_)) return refuse("without the window's token");
  const char* uri_c = webkit_web_view_get_uri(self->webview_);
  std::string uri = uri_c ? uri_c : "";
  if (!self->is_our_origin(uri)) return refuse("the window shows another origin");

  if (message->cmd.starts_with("plugin:")) {
    config::PluginCaller caller{"main", uri.starts_with(kAssetScheme), uri};
    // Plug-in commands are checked against the permission tables with the page's address. Other
    // commands skip this check and go to the invoke handler.
    auto allowed = config::check_plugin_command(config::permission_tables(), message->cmd, caller);
    if (!allowed) {
      pending->answer(bridge_reply(false, allowed.error()));
      return TRUE;
    }
    self->run_plugin_command(message->cmd, message->args, [pending](commands::CommandResult r) {
      pending->answer(r ? bridge_reply(true, r.value()) : bridge_reply(false, r.error()));
    });
    return TRUE;
  }

  if (!self->opts_.invoke_handler) {
    pending->answer(bridge_reply(false, "not available yet"));
    return TRUE;
  }
  commands::Invocation invocation;
  invocation.command = message->cmd;
  invocation.payload = std::move(message->args);
  // The closure shares ownership of the pending record, so the record lives exactly as long as
  // somebody can still answer.
  invocation.resolve = [pending](commands::Reply r) { pending->answer(bridge_reply(r)); };
  if (self->hold_invocations_) {
    self->held_invocations_.push_back(std::move(invocation));
    return TRUE;
  }
  self->opts_.invoke_handler(*self, std::move(invocation));
  return TRUE;
}

// The plug-in commands the page uses; the rest of the granted ones answer kNotSupported.
void GtkShell::run_plugin_command(const std::string& key, const nlohmann::json& args,
                                  std::function<void(commands::CommandResult)> done) {
  auto text_arg = [&](const char* name) -> std::optional<std::string> {
    if (args.is_object() && args.contains(name) && args[name].is_string()) return args[name].get<std::string>();
    return std::nullopt;
  };
  // There is nothing to register: deliver_to_page sends events to the page without keeping a list
  // of subscribers, so both calls just succeed.
  if (key == "plugin:event|listen" || key == "plugin:event|unlisten") return done(nlohmann::ordered_json(nullptr));
  if (key == "plugin:event|emit" || key == "plugin:event|emit_to") {
    auto name = text_arg("event");
    if (!name || !platform::is_valid_event_name(*name)) return done(make_err("invalid event name: " + name.value_or("")));
    nlohmann::json payload = args.contains("payload") ? args["payload"] : nlohmann::json(nullptr);
    // An event from the page goes back to the page as well as into the dispatcher, marked there
    // with its origin. The name is checked first; a missing one is reported as an invalid empty
    // name.
    deliver_to_page(*name, payload);
    events().dispatch(*name, payload, platform::EventOrigin::Page);  // never reaches native listeners
    return done(nlohmann::ordered_json(nullptr));
  }
  if (key == "plugin:shell|open") {
    auto url = text_arg("path");
    if (!url) return done(make_err(std::string("missing address")));
    auto opened = open_url(*url);
    if (!opened) return done(make_err(opened.error()));
    return done(nlohmann::ordered_json(nullptr));
  }
  if (key == "plugin:deep-link|get_current") {
    // Gives the links this process was started with, and the same list on each call. Links
    // forwarded by a later start are not in it; they arrive as events.
    if (cold_start_links_.empty()) return done(nlohmann::ordered_json(nullptr));
    return done(nlohmann::ordered_json(cold_start_links_));
  }
  if (key == "plugin:notification|is_permission_granted") return done(nlohmann::ordered_json(true));
  if (key == "plugin:notification|request_permission" || key == "plugin:notification|permission_state")
    return done(nlohmann::ordered_json("granted"));
  if (key == "plugin:notification|notify" || key == "plugin:notification|show") {
    // Accepts both shapes of the call: the fields inside an "options" object, or directly in the
    // arguments. A missing title becomes "Dorv" and a missing body an empty text.
    const nlohmann::json& o = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    std::string title = o.value("title", std::string("Dorv"));
    // The notification server reads the body as markup: the page's text is escaped as ours is.
    std::string body = platform::escape_markup(o.value("body", std::string()));
    auto shown = show_notification(title, body);
    if (!shown) return done(make_err(shown.error()));
    return done(nlohmann::ordered_json(nullptr));
  }
  if (key == "plugin:updater|check" || key == "plugin:updater|download_and_install") {
    // The page's updater calls map onto the program's own update commands.
    if (!opts_.invoke_handler) return done(make_err(std::string("not available yet")));
    commands::Invocation invocation;
    invocation.command = key == "plugin:updater|check" ? "check_for_update" : "install_update";
    invocation.payload = nlohmann::json::object();
    // done moves into the closure and must not be used afterwards in this function, which is why
    // the branch returns right after handing the invocation over.
    invocation.resolve = [done = std::move(done)](commands::Reply r) { done(std::move(r).to_value()); };
    opts_.invoke_handler(*this, std::move(invocation));
    return;
  }
  if (key == "plugin:app|version") return done(nlohmann::ordered_json(kAppVersion));
  if (key == "plugin:app|name") return done(nlohmann::ordered_json("Dorv"));
  if (key == "plugin:app|identifier") return done(nlohmann::ordered_json(opts_.application_id));
  if (key == "plugin:window|title") return done(nlohmann::ordered_json("Dorv"));
  done(make_err(std::string(kNotSupported)));
}

std::unique_ptr<DesktopApp> make_gtk_shell(GtkShellOptions options) {
  return std::make_unique<GtkShell>(std::move(options));
}

}  // namespace dorv::desktop::gtk
