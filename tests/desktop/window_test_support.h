// What the real-window tests share: a page server on 127.0.0.1, a logging notification daemon on the
// session bus, the page's reports through the bridge, main-loop spinning, and input events delivered as
// the window system would.
#pragma once

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace dorv::desktop::gtk::window_test {

// Serves fixed HTML documents by path on a free port of 127.0.0.1.
class PageServer {
 public:
  explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    for (const auto& [path, html] : pages_) {
      server_.Get(path, [&html](const httplib::Request&, httplib::Response& res) { res.set_content(html, "text/html"); });
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::map<std::string, std::string> pages_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A notification daemon on the session bus that logs every call (python3-dbusmock).
class NotificationDaemon {
 public:
  explicit NotificationDaemon(std::filesystem::path log) : log_(std::move(log)) {
    const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
                          "-l", log_.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~NotificationDaemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  NotificationDaemon(const NotificationDaemon&) = delete;
  NotificationDaemon& operator=(const NotificationDaemon&) = delete;

  bool wait_ready() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    gboolean owned = FALSE;
    for (int i = 0; i < 100 && !owned; ++i) {
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.Notifications"),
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
  std::string log_text() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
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

// What the page reported through the bridge's "report" command, by topic.
class Reports {
 public:
  void add(const std::string& what, nlohmann::json value) {
    std::lock_guard lock(mu_);
    reports_[what].push_back(std::move(value));
  }
  // The first report of a topic; none is not the same as a report of null.
  std::optional<nlohmann::json> first(const std::string& what) const {
    std::lock_guard lock(mu_);
    auto it = reports_.find(what);
    if (it == reports_.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
  }
  std::size_t count(const std::string& what) const {
    std::lock_guard lock(mu_);
    auto it = reports_.find(what);
    return it == reports_.end() ? 0 : it->second.size();
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<nlohmann::json>> reports_;
};

// Skips the test without a display and a session bus; otherwise gives it a private runtime folder
// (the single-instance socket lives there) and the software renderer.
inline bool prepare_window_environment(const dorv::testing::TempDir& runtime_dir) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return false;
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  chmod(runtime_dir.path().c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
  return true;
}

inline constexpr const char* kNeedsDisplay =
    "needs a display and a session bus (scripts/run-tests runs this tier under xvfb-run)";

// Runs the main loop (nested inside the set-up step) until `done` or the deadline.
inline bool spin_until(const std::function<bool()>& done, int ms = 15000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void spin_for(int ms) {
  spin_until([] { return false; }, ms);
}

// A key press and release as the window system would deliver them to the window.
inline void press_key(GtkWidget* window, guint keyval, GdkModifierType mods) {
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    ev->key.send_event = FALSE;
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

// A primary-button click at (x, y) of the widget.
inline void click(GtkWidget* widget, double x, double y) {
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    ev->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    ev->button.time = GDK_CURRENT_TIME;
    ev->button.x = x;
    ev->button.y = y;
    ev->button.button = 1;
    ev->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    gdk_event_set_device(ev, pointer);
    gtk_widget_event(widget, ev);
    gdk_event_free(ev);
    spin_for(50);
  }
}

}  // namespace dorv::desktop::gtk::window_test
