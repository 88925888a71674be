#pragma once

#include <string_view>
#include <vector>

#include "desktop/tray.h"

// The application menu of the first main window (File, Edit, View, Help) and its listener.
// Log target "dorv_desktop_lib::menu".
namespace dorv::desktop {

std::vector<Submenu> app_menu();

// Turns a menu choice into an event for the page, a window action or the end of the program. Main thread.
void on_menu_event(platform::Shell& shell, DesktopHost& host, std::string_view id);

}  // namespace dorv::desktop
