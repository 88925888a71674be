#pragma once

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace dorv::platform {
class Shell;
}

// The desktop half of the set-up step: what follows the loopback server's start.
namespace dorv {

struct SetupInputs;  // lib.h

// Steps 6 to 9 of the set-up step, in order: the application menu and the main window on
// "http://127.0.0.1:{port}/app" (the menu is given to the first window only), the database and the
// accounts, the tray icon. Without a desktop (a headless start) the window, menu and tray are skipped.
// A window that cannot be created is fatal ("failed to create main window"); a tray that cannot be
// built is the step's error. Main thread.
Result<void, std::string> setup_window_accounts_tray(platform::Shell& shell, const SetupInputs& inputs,
                                                     std::uint16_t port);

// Step 13: subscribes the command layer's deep-link handler to the desktop's dorv: links for the rest
// of the process; links that arrived earlier are delivered now. Nothing without a desktop.
void subscribe_deep_link_handler(platform::Shell& shell);

}  // namespace dorv
