#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dorv::platform {
class Shell;
class CancellationToken;
}  // namespace dorv::platform

// The main window's life (close hides it to the tray, focus wakes the poller, re-creation from the
// saved geometry) and the tray icon with its menu. Log target "dorv_desktop_lib::tray".
namespace dorv::desktop {

// The main window's geometry in physical pixels, stored as compact JSON under the sync_kv key
// "window_state".
struct WindowState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

// {"x":..,"y":..,"width":..,"height":..,"maximized":..} with the members in this order.
std::string window_state_json(const WindowState& state);
// Accepts the object form (members in any order, unknown ones ignored, each of the five exactly once)
// or an array of the five values in order; integers must fit their types. Anything else is nullopt.
std::optional<WindowState> parse_window_state(std::string_view text);

// One entry of a menu. Kind::Item carries an id, a label and an optional accelerator text such as
// "CmdOrCtrl+N"; the edit kinds are the toolkit's own items, which drive the webview's editing.
struct MenuEntry {
  enum class Kind { Item, Separator, Undo, Redo, Cut, Copy, Paste, SelectAll };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  std::string accelerator;
};
struct Submenu {
  std::string label;
  std::vector<MenuEntry> entries;
};
using MenuListener = std::function<void(const std::string& item_id)>;

// What a main window is built with. Sizes and positions are logical pixels.
struct MainWindowSpec {
  std::string url;
  std::string title = "Dorv";
  int width = 1200;
  int height = 800;
  int min_width = 900;
  int min_height = 600;
  std::optional<std::pair<int, int>> position;  // none: centred on the screen
  std::vector<Submenu> menu;                    // empty: no menu bar and no shortcuts
  MenuListener on_menu_item;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<MenuEntry> entries;
  MenuListener on_menu_item;
};

// The desktop's window, menu and tray as the handlers drive them. GtkShell implements it; tests use a
// recording fake. Every member runs on the main thread (window work is main-thread work).
// Failures of the window operations are ignored by design, so most answer nothing.
class DesktopHost {
 public:
  virtual ~DesktopHost() = default;

  virtual bool main_window_exists() = 0;
  // Outer position and size in physical pixels, and whether it is maximized; nullopt when the window
  // does not exist or its geometry cannot be read.
  virtual std::optional<WindowState> main_window_geometry() = 0;
  // Physical pixels per logical pixel on the screen the window would open on (1 on a plain screen).
  virtual double scale_factor() = 0;
  virtual void hide_main_window() = 0;
  virtual void show_main_window_only() = 0;  // show without unminimizing or focusing
  virtual void unminimize_main_window() = 0;
  virtual void focus_main_window() = 0;
  virtual void maximize_main_window() = 0;
  // Whether this desktop shows tray icons at all (a StatusNotifierWatcher is on the session bus; stock
  // GNOME has none). Without one a window hidden to the tray could not be brought back. A desktop that
  // cannot tell answers true.
  virtual bool tray_is_shown() { return true; }
  virtual void minimize_main_window() { hide_main_window(); }
  virtual Result<void, std::string> create_main_window(const MainWindowSpec& spec) = 0;
  // The loopback address the first main window was opened on, nullopt before that (no server state).
  virtual std::optional<std::string> loopback_app_url() = 0;
  // The page path "/app" on the shell's own asset scheme.
  virtual std::string asset_app_url() = 0;
  virtual Result<void, std::string> create_tray(const TraySpec& spec) = 0;
  // Subscribes the handler of opened dorv: links; links that arrived before it are delivered now, in order.
  virtual void subscribe_deep_links(std::function<void(const std::string& url)> handler) = 0;
  // Returns once `done()` is true (another thread makes it so, then wakes the main thread through
  // Shell::run_on_main). Meanwhile the window keeps being served: its web process starts and the page
  // loads. Page commands that arrive from then on until the set-up step ends wait and then run in order.
  virtual void wait_serving_window(const std::function<bool()>& done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// The notice of the first close, with a tray and without one.
inline constexpr std::string_view kClosedToTrayNotice =
    "Dorv is still running in the background. Right-click the tray icon to quit.";
inline constexpr std::string_view kClosedWithoutTrayNotice =
    "Dorv is still running. This desktop shows no tray icon, so closing the window minimizes it; "
    "choose Quit in the File menu to quit.";

// Emits `text` as one JSON string; fails for an invalid event name.
Result<void, std::string> emit_text_event(platform::Shell& shell, std::string_view name, std::string_view text);

// Window events and the close notice, which is shown once per run (the flag lives as long as the shell).
class WindowEvents {
 public:
  enum class Event { CloseRequested, FocusGained };
  // Close: the caller has already refused the close; saves the geometry, hides the window to the tray
  // (or, on a desktop that shows no tray icons, minimizes it), notifies once with the text that fits.
  // Focus: wakes the poller. Main thread.
  void on_main_window_event(platform::Shell& shell, DesktopHost& host, Event event);

 private:
  std::atomic<bool> close_notice_shown_{false};
};

// Brings the main window forward, or re-creates it from the saved geometry when it no longer exists.
void show_main_window(platform::Shell& shell, DesktopHost& host);
// A second start: shows the existing main window; never re-creates one.
void on_second_instance(DesktopHost& host, const std::vector<std::string>& args, const std::string& cwd);

// The tray icon "main-tray" and its menu: Open Dorv, Mark all read, About Dorv, Quit.
// `cancel` is the poller's token, cancelled by Quit.
Result<void, std::string> build_tray_icon(platform::Shell& shell, DesktopHost& host,
                                          platform::CancellationToken cancel);
void on_tray_menu_event(platform::Shell& shell, DesktopHost& host, std::string_view id,
                        platform::CancellationToken& cancel);

// Tray "Mark all read": on the blocking pool, marks every unread, undeleted stored message read, then
// logs "Marked {} messages as read", resets the tooltip to "Dorv" and emits sync:messages-read {count}
// with the number of messages it changed (0 without a database). A failure is logged and reports nothing.
void mark_all_read_from_tray(platform::Shell& shell);

}  // namespace dorv::desktop
