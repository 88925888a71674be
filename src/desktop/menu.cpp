/*
 * Describes the application menu as data and acts on the ids chosen from it. The ids tie the two
 * halves together: an entry whose id has no branch in the listener only leaves a debug line. Edit
 * entries carry a kind but no id, label or accelerator, and the listener has no branch for them.
 */
#include "desktop/menu.h"

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/shell.h"

namespace dorv::desktop {

std::vector<Submenu> app_menu() {
  using K = MenuEntry::Kind;
  return {
      {"File",
       {{K::Item, "file_new_message", "New Message", "CmdOrCtrl+N"},
        {K::Separator, "", "", ""},
        {K::Item, "file_quit", "Quit", "CmdOrCtrl+Q"}}},
      {"Edit",
       {{K::Undo, "", "", ""},
        {K::Redo, "", "", ""},
        {K::Separator, "", "", ""},
        {K::Cut, "", "", ""},
        {K::Copy, "", "", ""},
        {K::Paste, "", "", ""},
        {K::Separator, "", "", ""},
        {K::SelectAll, "", "", ""}}},
      {"View",
       {{K::Item, "view_refresh", "Refresh", "CmdOrCtrl+R"},
        {K::Item, "view_settings", "Settings", "CmdOrCtrl+,"}}},
      {"Help", {{K::Item, "help_about", "About Dorv", ""}}},
  };
}

void on_menu_event(platform::Shell& shell, DesktopHost& host, std::string_view id) {
  if (id == "file_new_message") {
    (void)shell.emit("menu:new-message", nullptr);
  } else if (id == "file_quit") {
    shell.request_exit(0);
  } else if (id == "view_refresh") {
    (void)shell.emit("menu:refresh", nullptr);
  } else if (id == "view_settings") {
    (void)shell.emit("menu:open-settings", nullptr);
  } else if (id == "help_about") {
    // The window is brought forward before the event goes out, so the page's response can be seen.
    // Without a window the event is still emitted.
    if (host.main_window_exists()) {
      host.show_main_window_only();
      host.focus_main_window();
    }
    (void)shell.emit("menu:about", nullptr);
  } else {
    log::debug("dorv_desktop_lib::menu", "Unhandled menu event: {}", id);
  }
}

}  // namespace dorv::desktop
