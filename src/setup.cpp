#include "setup.h"

#include <nlohmann/json.hpp>

#include "commands/deep_link.h"
#include "crash.h"
#include "lib.h"
#include "menu.h"
#include "platform/shell.h"
#include "tray.h"

namespace dorv {

Result<void, std::string> setup_window_accounts_tray(platform::Shell& shell, const SetupInputs& inputs,
                                                     std::uint16_t port) {
  auto desktop = shell.states().find<DesktopHost>();

  // 6-7. The application menu belongs to the first main window only.
  if (desktop) {
    MainWindowSpec spec;
    spec.url = "http://127.0.0.1:" + std::to_string(port) + "/app";
    spec.menu = app_menu();
    spec.on_menu_item = [&shell, host = desktop.get()](const std::string& id) { on_menu_event(shell, *host, id); };
    if (!desktop->create_main_window(spec)) crash::fatal_error("failed to create main window");
  }

  // 9. The tray icon; Quit there cancels the poller's token.
  if (desktop) DORV_TRY(build_tray_icon(shell, *desktop, inputs.cancel));
  return {};
}

void subscribe_deep_link_handler(platform::Shell& shell) {
  if (auto desktop = shell.states().find<DesktopHost>())
    desktop->subscribe_deep_links(
        [&shell](const std::string& url) { commands::deep_link_handler(shell, nlohmann::json::array({url})); });
}

}  // namespace dorv
