/*
 * Runs the caller's probe on the blocking pool and, on a negative answer, logs before notifying,
 * so a record remains even where notifications fail.
 */
#include "keyring_notice.h"

#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace dorv {

void announce_missing_keyring(platform::Shell& shell, std::function<bool()> secret_service_reachable) {
  // The task keeps a reference to the shell, which must outlive it.
  shell.runtime().spawn_blocking([&shell, reachable = std::move(secret_service_reachable)] {
    if (reachable()) return;
    log::warn("dorv_desktop_lib", "No Secret Service (org.freedesktop.secrets) on the session bus: sign-ins cannot "
                                  "be kept");
    if (auto shown = shell.show_notification("Dorv", kNoKeyringNotice); !shown)
      log::warn("dorv_desktop_lib", "Failed to show the keyring notice: {}", shown.error());
  });
}

}  // namespace dorv
