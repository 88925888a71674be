/*
 * Keeps the program reachable while its main window is closed. Closing saves the window's geometry
 * as JSON in the key-value table and hides or minimizes the window; showing it later reuses the
 * existing window or builds a new one from the saved record. The tray menu leads into the same
 * show path, and also marks mail as read on a background thread or ends the program. The database
 * is looked up in the shell's states at each use, and the window still works when it is absent.
 */
#include "desktop/tray.h"

#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/db_state.h"
#include "db/mark_read.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "sync/sync_state.h"

namespace dorv::desktop {
namespace {

constexpr std::string_view kTarget = "dorv_desktop_lib::tray";
constexpr std::string_view kWindowStateKey = "window_state";

// Gives the number only if it fits T, so nothing wraps silently. The unsigned test comes first
// because is_number_integer is also true for unsigned values, and a huge one read as int64 would
// change its value. For a uint32 both 4294967296 and -1 give nullopt; a fraction such as 1.5 does
// so for every T.
template <class T>
std::optional<T> integer_member(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return std::nullopt;
    return static_cast<T>(i);
  }
  return std::nullopt;
}

// All or nothing: one member of the wrong type or range rejects the whole record. A maximized of 0
// or 1 is refused too, as it must be a JSON boolean.
std::optional<WindowState> window_state_from(const nlohmann::json& x, const nlohmann::json& y,
                                             const nlohmann::json& w, const nlohmann::json& h,
                                             const nlohmann::json& maximized) {
  auto xi = integer_member<std::int32_t>(x);
  auto yi = integer_member<std::int32_t>(y);
  auto wi = integer_member<std::uint32_t>(w);
  auto hi = integer_member<std::uint32_t>(h);
  if (!xi || !yi || !wi || !hi || !maximized.is_boolean()) return std::nullopt;
  return WindowState{*xi, *yi, *wi, *hi, maximized.get<bool>()};
}

// A scale of zero or below counts as 1, which avoids a division by zero. Halves round away from
// zero: 1281 at scale 2 is 640.5 and gives 641.
int to_logical(double physical, double scale) {
  return static_cast<int>(std::lround(physical / (scale > 0 ? scale : 1.0)));
}

}  // namespace

// The ordered type keeps the members in the order written here, where plain nlohmann::json would
// sort them by name. A result looks like
// {"x":10,"y":20,"width":800,"height":600,"maximized":false}.
std::string window_state_json(const WindowState& s) {
  nlohmann::ordered_json j;
  j["x"] = s.x;
  j["y"] = s.y;
  j["width"] = s.width;
  j["height"] = s.height;
  j["maximized"] = s.maximized;
  return j.dump();
}

// Reads an object with the five named members, ignoring additional ones, or an array of exactly
// five values in the same order, such as [10,20,800,600,false]. Broken JSON, including empty text,
// gives nullopt instead of an exception.
std::optional<WindowState> parse_window_state(std::string_view text) {
  // A member named twice makes the record invalid; nlohmann would silently keep the last one.
  bool repeated = false;
  std::set<std::string> seen;
  auto on_event = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Depth 1 means the members of the outermost object; names repeated inside nested values do
    // not count.
    if (depth == 1 && event == nlohmann::json::parse_event_t::key && !seen.insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  auto j = nlohmann::json::parse(text, on_event, /*allow_exceptions=*/false);
  if (j.is_discarded() || repeated) return std::nullopt;
  if (j.is_array()) {
    if (j.size() != 5) return std::nullopt;
    return window_state_from(j[0], j[1], j[2], j[3], j[4]);
  }
  if (!j.is_object()) return std::nullopt;
  for (const char* member : {"x", "y", "width", "height", "maximized"})
    if (!j.contains(member)) return std::nullopt;
  return window_state_from(j["x"], j["y"], j["width"], j["height"], j["maximized"]);
}

Result<void, std::string> emit_text_event(platform::Shell& shell, std::string_view name, std::string_view text) {
  return shell.emit(name, nlohmann::json(std::string(text)));
}

// Any event other than FocusGained is handled as a close. The geometry is saved before the window
// is hidden or minimized, so the record describes it as the user left it.
void WindowEvents::on_main_window_event(platform::Shell& shell, DesktopHost& host, Event event) {
  if (event == Event::FocusGained) {
    if (auto trigger = shell.states().find<platform::SyncTrigger>()) {
      trigger->notify();
      log::debug(kTarget, "Triggered immediate poll on window focus");
    }
    return;
  }

  if (host.main_window_exists()) {
    if (auto g = host.main_window_geometry()) {
      log::debug(kTarget, "Saved window state: {}x{} at ({}, {}), maximized={}", g->width, g->height, g->x, g->y,
                 g->maximized);
      if (auto db = shell.states().find<db::DbState>()) {
        (void)db::ensure_sync_kv_table(*db);
        (void)sync::kv_set(*db, kWindowStateKey, window_state_json(*g));  // a failed save is silent
      }
    }
  }
  // Read once, so that the notice below matches what was done to the window.
  const bool tray = host.tray_is_shown();
  if (tray) {
    host.hide_main_window();
    log::debug(kTarget, "Window hidden to tray");
  } else {
    host.minimize_main_window();
    log::debug(kTarget, "No tray on this desktop: window minimized instead of hidden");
  }

  // The exchange lets only the first close through to the notice. The flag is set before the
  // notice is tried, so a failed one is not repeated.
  if (close_notice_shown_.exchange(true)) return;
  auto shown = shell.show_notification("Dorv", tray ? kClosedToTrayNotice : kClosedWithoutTrayNotice);
  if (!shown) log::warn(kTarget, "Failed to show tray tooltip: {}", shown.error());
}

void show_main_window(platform::Shell& shell, DesktopHost& host) {
  if (host.main_window_exists()) {
    host.show_main_window_only();
    host.unminimize_main_window();
    host.focus_main_window();
    log::debug(kTarget, "Window shown and focused");
    return;
  }
  log::info(kTarget, "Window destroyed — recreating");

  MainWindowSpec spec;
  if (auto url = host.loopback_app_url()) {
    spec.url = *url;
  } else {
    log::warn(kTarget, "ServerState not available — falling back to asset URL");
    spec.url = host.asset_app_url();
  }

  std::optional<WindowState> saved;
  if (auto db = shell.states().find<db::DbState>()) {
    (void)db::ensure_sync_kv_table(*db);
    auto text = sync::kv_get(*db, kWindowStateKey);
    // The outer test is for a successful read, the inner one for a stored value. If either fails,
    // or the record is invalid, the new window keeps the default size and position of
    // MainWindowSpec.
    if (text && *text) saved = parse_window_state(**text);
  }
  if (saved) {
    // Stored in physical pixels; the window is built in logical ones, so HiDPI screens keep the size.
    double scale = host.scale_factor();
    // A saved width of 2560 at scale 2 becomes 1280 logical pixels.
    spec.width = to_logical(saved->width, scale);
    spec.height = to_logical(saved->height, scale);
    spec.position = std::pair{to_logical(saved->x, scale), to_logical(saved->y, scale)};
  }

  auto created = host.create_main_window(spec);
  if (!created) {
    log::error(kTarget, "Failed to create window: {}", created.error());
    return;
  }
  log::info(kTarget, "Main window recreated");
  // Maximizing needs the created window, so it comes last, after the saved normal size has been
  // applied.
  if (saved && saved->maximized) host.maximize_main_window();
}

// Unlike show_main_window, this does not recreate a missing window.
void on_second_instance(DesktopHost& host, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
  if (!host.main_window_exists()) return;
  host.show_main_window_only();
  host.unminimize_main_window();
  host.focus_main_window();
}

// The task holds the shell by reference, so the shell must outlive it. Without a database the
// count stays 0, and the tooltip and the event are still sent.
void mark_all_read_from_tray(platform::Shell& shell) {
  // Off the main thread: thousands of unread rows (and their triggers) must not freeze the window.
  shell.runtime().spawn_blocking([&shell] {
    std::int64_t count = 0;
    if (auto db = shell.states().find<db::DbState>()) {
      auto marked = db::mark_all_read(*db);
      if (!marked) {
        log::error(kTarget, "Mark all read failed: {}", marked.error());
        return;  // nothing changed, so nothing is reported as read
      }
      count = marked.value();
    }
    log::info("dorv_desktop_lib::sync::background", "Marked {} messages as read", count);
    shell.set_tray_tooltip("Dorv");
    (void)shell.emit("sync:messages-read", nlohmann::json{{"count", count}});
  });
}

Result<void, std::string> build_tray_icon(platform::Shell& shell, DesktopHost& host,
                                          platform::CancellationToken cancel) {
  TraySpec spec;
  spec.id = "main-tray";
  spec.tooltip = "Dorv";
  spec.entries = {
      {MenuEntry::Kind::Item, "open", "Open Dorv", ""},
      {MenuEntry::Kind::Item, "mark_read", "Mark all read", ""},
      {MenuEntry::Kind::Item, "about", "About Dorv", ""},
      {MenuEntry::Kind::Separator, "", "", ""},
      {MenuEntry::Kind::Item, "quit", "Quit", ""},
  };
  // The shell outlives its tray, so the listener may hold it by reference.
  spec.on_menu_item = [&shell, &host, cancel](const std::string& id) mutable {
    // The listener keeps its own copy of the token and is mutable because on_tray_menu_event takes
    // the token by non-const reference. The ids above must match the branches there.
    on_tray_menu_event(shell, host, id, cancel);
  };
  return host.create_tray(spec);
}

void on_tray_menu_event(platform::Shell& shell, DesktopHost& host, std::string_view id,
                        platform::CancellationToken& cancel) {
  if (id == "open") {
    show_main_window(shell, host);
  } else if (id == "mark_read") {
    mark_all_read_from_tray(shell);
  } else if (id == "about") {
    // The window comes first so that a page exists to navigate. A failed creation is only logged,
    // and the event is emitted regardless.
    show_main_window(shell, host);
    (void)emit_text_event(shell, "app:navigate", "/app/about");
    log::debug(kTarget, "About page requested from tray");
  } else if (id == "quit") {
    log::info(kTarget, "Quit requested from tray menu");
    // Cancelled before the exit is requested, so work watching the token is told to stop before
    // shutdown begins.
    cancel.cancel();
    shell.request_exit(0);
  } else {
    log::warn(kTarget, "Unknown tray menu item: {}", id);
  }
}

}  // namespace dorv::desktop
