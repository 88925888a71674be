// The main window's webview additions under a virtual display and a private D-Bus session: the page's
// Notification permission for our own origin, page notifications while shown and hidden, and keys that
// reach the page before the menu's accelerators (which stay as the fallback).

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "desktop/gtk/gtk_shell_internal.h"
#include "desktop/menu.h"
#include "support/temp_dir.h"

extern char** environ;

namespace dorv::desktop::gtk {
namespace {

using nlohmann::json;

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>extras</title></head>
<body><p>Some page text to select.</p><script>
  const B = window.__DORV_BRIDGE__;
  const report = (what, value) => B.invoke('report', { what, value: value === undefined ? null : value });
  for (const name of ['menu:new-message', 'menu:refresh']) B.listen(name, () => report(name));
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey && e.key === 'n') { e.preventDefault(); report('page-ctrl-n'); }
    if (e.ctrlKey && e.key === 'r') report('page-saw-ctrl-r');
  });
  window.notifyNow = () => new Notification('New message', { body: 'Ann: <b>Budget</b>' });
  report('permission', Notification.permission);
</script></body></html>)HTML";

class PageServer {
 public:
  PageServer() {
    server_.Get("/app", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/app"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A notification daemon on the session bus that logs every call (python3-dbusmock).
class NotificationDaemon {
 public:
  explicit NotificationDaemon(const std::filesystem::path& log) : log_(log) {
    const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l", log_.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~NotificationDaemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool wait_ready() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    gboolean owned = FALSE;
    for (int i = 0; i < 100 && !owned; ++i) {
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) {
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
      }
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    g_object_unref(bus);
    return owned;
  }
  int notify_calls() const {
    std::ifstream in(log_);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find(" Notify ") != std::string::npos;
    return n;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

class Reports {
 public:
  void add(const std::string& what, json value) {
    std::lock_guard lock(mu_);
    reports_[what].push_back(std::move(value));
  }
  size_t count(const std::string& what) const {
    std::lock_guard lock(mu_);
    auto it = reports_.find(what);
    return it == reports_.end() ? 0 : it->second.size();
  }
  json first(const std::string& what) const {
    std::lock_guard lock(mu_);
    auto it = reports_.find(what);
    return it == reports_.end() || it->second.empty() ? json() : it->second.front();
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<json>> reports_;
};

bool spin_until(const std::function<bool()>& done, int ms = 15000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void spin_for(int ms) { spin_until([] { return false; }, ms); }

void press_key(GtkWidget* window, guint keyval, GdkModifierType mods) {
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    ev->key.time = GDK_CURRENT_TIME;
    ev->key.state = mods;
    ev->key.keyval = keyval;
    ev->key.hardware_keycode = n > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  }
  g_free(keys);
}

void run_script(WebKitWebView* view, const char* script) {
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(WebviewExtras, NotificationsForOurPageOnlyWhileShownAndKeysReachThePageFirst) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a display and a session bus (scripts/run-tests runs this tier under xvfb-run)";
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  dorv::testing::TempDir runtime_dir;
  chmod(runtime_dir.path().c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
  dorv::testing::TempDir data_dir;
  PageServer server;
  Reports reports;
  NotificationDaemon daemon(data_dir.path() / "notify.log");
  ASSERT_TRUE(daemon.wait_ready()) << "python3-dbusmock's notification daemon did not start";

  GtkShellOptions o;
  o.data_dir = data_dir.path();
  o.on_fatal = [](const std::string& text) { ADD_FAILURE() << text; };
  o.url_opener = [](const std::string&) -> Result<void, std::string> { return {}; };
  o.invoke_handler = [&](platform::Shell&, commands::Invocation inv) {
    const json& args = std::get<json>(inv.payload);
    if (inv.command == "report") reports.add(args.value("what", ""), args.value("value", json()));
    inv.resolve(nlohmann::ordered_json(nullptr));
  };
  GtkShell* gshell = nullptr;
  o.setup = [&](platform::Shell& shell, DesktopHost& host) -> Result<void, std::string> {
    MainWindowSpec spec;
    spec.url = server.url();
    spec.menu = app_menu();
    spec.on_menu_item = [&shell, &host](const std::string& id) { on_menu_event(shell, host, id); };
    auto made = host.create_main_window(spec);
    if (!made) return made;

    EXPECT_TRUE(spin_until([&] { return reports.count("permission") > 0; }));
    EXPECT_EQ(reports.first("permission"), "granted");

    // The page handles Ctrl+N itself: the menu's accelerator does not fire as well.
    gtk_widget_grab_focus(GTK_WIDGET(gshell->webview()));
    press_key(gshell->window_widget(), GDK_KEY_n, GDK_CONTROL_MASK);
    EXPECT_TRUE(spin_until([&] { return reports.count("page-ctrl-n") > 0; }, 5000));
    spin_for(800);
    EXPECT_EQ(reports.count("menu:new-message"), 0u);
    // A key the page leaves alone still reaches the menu.
    press_key(gshell->window_widget(), GDK_KEY_r, GDK_CONTROL_MASK);
    EXPECT_TRUE(spin_until([&] { return reports.count("menu:refresh") > 0; }, 5000));
    EXPECT_EQ(reports.count("page-saw-ctrl-r"), 1u);

    // A page notification is shown while the window is; a hidden window leaves it to the poller.
    run_script(gshell->webview(), "notifyNow()");
    EXPECT_TRUE(spin_until([&] { return daemon.notify_calls() == 1; }, 5000));
    gtk_widget_hide(gshell->window_widget());
    run_script(gshell->webview(), "notifyNow()");
    spin_for(1000);
    EXPECT_EQ(daemon.notify_calls(), 1);

    shell.request_exit(0);
    return {};
  };
  auto app = make_gtk_shell(std::move(o));
  gshell = dynamic_cast<GtkShell*>(app.get());
  EXPECT_EQ(app->run(), 0);
}

}  // namespace
}  // namespace dorv::desktop::gtk
