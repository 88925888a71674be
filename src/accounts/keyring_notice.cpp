/*
 * Looks for the SecretServiceMissing marker among the shell's shared states and, when it is there,
 * logs and notifies; a notification that fails is only logged, so the answer stays true.
 */
#include "accounts/keyring_notice.h"

#include "platform/log.h"
#include "platform/shell.h"

namespace dorv::accounts {

bool explain_missing_keyring(platform::Shell& shell) {
  if (!shell.states().find<SecretServiceMissing>()) return false;
  log::warn("dorv_desktop_lib",
            "No Secret Service (org.freedesktop.secrets) on the session bus: sign-ins cannot be kept");
  if (auto shown = shell.show_notification("Dorv", kNoKeyringNotice); !shown)
    log::warn("dorv_desktop_lib", "Failed to show notification: {}", shown.error());
  return true;
}

}  // namespace dorv::accounts
